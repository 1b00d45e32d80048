#!/bin/sh
# An ordinary account, made for the check and removed at its end, with a source folder whose path
# holds a space and an apostrophe: there the README's two commands, packaging/release and
# dpkg-buildpackage pass, and give the release's bytes (build/release, Debian's build times
# aside). Then the checks that make user namespaces as root (debian-chroot.sh) run where the
# account's subordinate ids, which useradd gave it, stand first in /etc/subuid and /etc/subgid,
# as on a machine whose first account was made before root had any. Whether it passes or fails,
# the account is removed and /etc/subuid and /etc/subgid end as they were.
# Packages: passwd util-linux git cmake ninja-build g++ libgtest-dev python3 debhelper dpkg-dev
# Packages: g++-mingw-w64-x86-64-win32 wine64 wine wixl msitools qemu-user-static mmdebstrap sbuild
# Packages: uidmap autopkgtest
set -eu
. .ci/lib.sh

needs_build release debian
user=addizione-check
getent passwd "$user" >/dev/null && fail "the account $user exists already: remove it first"
for file in subuid subgid; do cp -p "/etc/$file" "$scratch/$file.before"; done
home=$(mktemp -d)
chmod 755 "$home"
made=""
end_account() {
  if [ -n "$made" ]; then
    # What the account still runs (a Wine server, say) keeps userdel from removing it.
    pkill -KILL -u "$user" 2>/dev/null || true
    tries=0
    while pgrep -u "$user" >/dev/null && [ "$tries" -lt 100 ]; do
      sleep 0.1 && tries=$((tries + 1))
    done
    userdel --remove "$user" 2>/dev/null || {
      echo "other-account: could not remove the account $user" >&2
      status=1
    }
  fi
  rm -rf --one-file-system "$home"
  for file in subuid subgid; do
    cmp -s "/etc/$file" "$scratch/$file.before" || {
      cp -p "$scratch/$file.before" "/etc/$file"
      echo "other-account: /etc/$file changed, and was put back" >&2
      status=1
    }
  done
  remove_scratch
}
status=0
trap 'code=$?; end_account; [ "$status" -eq 0 ] || code=1; exit "$code"' EXIT
useradd --create-home --home-dir "$home/$user" --shell /bin/sh --user-group "$user"
made=yes
sources="$home/$user/my projects/l'addizione"
git clone --quiet . "$sources"
chown -R "$user:$user" "$home/$user"

# as_user COMMAND...: COMMAND in the sources, as the account, in a login environment of its own.
as_user() {
  runuser -u "$user" -- env -i HOME="$home/$user" USER="$user" LOGNAME="$user" \
    PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 sh -euc 'cd "$0" && exec "$@"' "$sources" "$@"
}
as_user sh .ci/readme.sh >"$scratch/readme.log" 2>&1 || {
  cat "$scratch/readme.log" >&2
  fail "the README's commands fail for $user in '$sources'"
}
as_user packaging/release >"$scratch/release.log" 2>&1 || {
  cat "$scratch/release.log" >&2
  fail "packaging/release fails for $user in '$sources'"
}
as_user dpkg-buildpackage --unsigned-source --unsigned-changes >"$scratch/dpkg.log" 2>&1 || {
  cat "$scratch/dpkg.log" >&2
  fail "dpkg-buildpackage fails for $user in '$sources'"
}
theirs="$sources/build/release"
same_release "$theirs" "when $user makes it"
for deb in build/release/*_amd64.deb; do
  cmp "$deb" "$home/$user/my projects/$(basename "$deb")" ||
    fail "dpkg-buildpackage in '$sources' gives another $(basename "$deb")"
done

# The account's ids first, whatever order this machine lists them in, in a mount namespace.
for file in subuid subgid; do
  grep "^$user:" "/etc/$file" >"$scratch/$file" || fail "useradd gave $user no range in /etc/$file"
  grep -v "^$user:" "/etc/$file" >>"$scratch/$file" || true
done
first=$(head -n 1 "$scratch/subuid")
unshare --mount --propagation private sh -euc '
  mount --bind "$0/subuid" /etc/subuid && mount --bind "$0/subgid" /etc/subgid
  exec sh .ci/debian-chroot.sh
' "$scratch" >"$scratch/chroot.log" 2>&1 || {
  cat "$scratch/chroot.log" >&2
  fail "with $user's ids first, the checks in user namespaces fail"
}
pass "as $user, in a folder with a space and an apostrophe, the README's commands," \
  "packaging/release and dpkg-buildpackage pass and give the release's bytes; with its ids" \
  "first ($first), so does debian-chroot"
sed -n 's/^ok: /  - /p' "$scratch/chroot.log"
