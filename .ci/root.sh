#!/bin/sh
# The checks of one Debian release, in a root of its own made by debootstrap from the mirror that
# this machine's apt sources name, with its own /proc and pseudo-terminals, never this machine's
# /dev. A clone of the commit runs .ci/run SUITE there, which installs what its checks need.
#     .ci/root.sh SUITE    (trixie, the Debian 13 root, or unstable, the newest toolchains)
# Packages: debootstrap git
set -eu
. .ci/lib.sh

[ $# -eq 1 ] || fail "usage: .ci/root.sh SUITE"
suite=$1
root="$scratch/$suite"
pid=""
# in_root: the processes that run inside the root, one PID a line.
in_root() {
  for process in /proc/[0-9]*; do
    [ "$(readlink "$process/root" 2>/dev/null)" != "$root" ] || echo "${process#/proc/}"
  done
}
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  # Whatever still runs inside the root holds its mounts, and is no child of this script to wait
  # for: it is ended, and waited for until it is gone (SIGKILL after 5 s, 10 s at most).
  tries=0
  while [ -n "$(in_root)" ] && [ "$tries" -lt 100 ]; do
    # shellcheck disable=SC2046 # one word per PID
    kill $([ "$tries" -lt 50 ] || echo -KILL) $(in_root) 2>/dev/null || true
    sleep 0.1 && tries=$((tries + 1))
  done
  wait
  # Nothing mounted below the root may be left when it is deleted, debootstrap's own included.
  for mounted in $(findmnt -rn -o TARGET | grep "^$root/" | sort -r); do umount "$mounted"; done
  remove_scratch
}
trap cleanup EXIT
trap 'exit 1' INT TERM

. /etc/os-release
mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' |
  awk -v release="$VERSION_CODENAME" '$2 == release { print $1; exit }')
debootstrap --variant=minbase --include=git,ca-certificates "$suite" "$root" "$mirror" \
  >"$scratch/debootstrap.log" 2>&1 &
pid=$!
wait "$pid" || {
  cat "$scratch/debootstrap.log" >&2
  fail "debootstrap could not make a $suite root"
}
if [ "$suite" = unstable ]; then
  # Unstable's Release file carries a Valid-Until, and a mirror that serves an older copy of the
  # suite, as this machine's may, gives one that has expired: apt takes it, in this root alone,
  # rather than refuse every package of the suite.
  echo 'Acquire::Check-Valid-Until "false";' >"$root/etc/apt/apt.conf.d/99valid-until"
fi
mount -t proc proc "$root/proc"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
git clone --quiet . "$root/addizione"
chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root LANG=C.UTF-8 CI=true sh /addizione/.ci/run "$suite" \
  </dev/null >"$scratch/run.log" 2>&1 &
pid=$!
wait "$pid" || {
  cat "$scratch/run.log" >&2
  fail "the checks fail in the $suite root"
}
pid=""
pass "the $suite root passes its checks:"
sed -n -e 's/^  - /      - /p' -e 's/^ok: /    /p' "$scratch/run.log"
