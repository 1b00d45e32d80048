#!/bin/sh
# The Debian package as a build farm makes and tests it, in a clean Debian that mmdebstrap makes
# from this machine's apt sources: sbuild, in unshare mode, builds packaging/release's source
# package to the same .deb bytes, and autopkgtest runs the package's tests against it,
# installed in a copy of that root that it throws away, so that this machine stays as it was.
# The root gets the versions that the release's .buildinfo names, where the mirror still has
# them, since the toolchain is part of the bytes, and apt-utils, which autopkgtest needs.
# All three make user namespaces, through packaging/with-subids, which gives root its own range of
# subordinate ids first without writing the machine's /etc/subuid and /etc/subgid.
# Packages: sbuild mmdebstrap autopkgtest uidmap
set -eu
. .ci/lib.sh

needs_build debian
subids="$PWD/packaging/with-subids"
built=$(folder debian)
. /etc/os-release
buildinfo=$(sole "$built/addizione_*.buildinfo")
built_with "$buildinfo" >"$scratch/built-with"
# One question to apt for every version the mirror has of those packages, not one per package.
# shellcheck disable=SC2046 # one word per package
apt-cache madison $(sed 's/=.*//' "$scratch/built-with") |
  awk -F' *[|] *' '{ sub(/^ */, "", $1); print $1 "=" $2 }' | sort -u >"$scratch/on-the-mirror"
pins=$(comm -12 "$scratch/built-with" "$scratch/on-the-mirror" | tr '\n' ,)
apt-get indextargets --format 'deb $(REPO_URI) $(RELEASE) $(COMPONENT)' | sort -u |
  "$subids" mmdebstrap --variant=buildd --aptopt='APT::Get::Allow-Downgrades "true"' \
    --include="${pins}apt-utils" "$VERSION_CODENAME" "$scratch/root.tar" - \
  >"$scratch/mmdebstrap.log" 2>&1 || {
  cat "$scratch/mmdebstrap.log" >&2
  fail "mmdebstrap could not make a $VERSION_CODENAME root"
}
dsc=$(realpath "$(sole "$built/addizione_*.dsc")")
mkdir "$scratch/sbuild"
(cd "$scratch/sbuild" && "$subids" sbuild --chroot-mode=unshare --chroot="$scratch/root.tar" \
  --dist="$VERSION_CODENAME" --no-apt-upgrade --no-apt-distupgrade --no-run-lintian \
  --no-run-piuparts --no-run-autopkgtest "$dsc") \
  >"$scratch/sbuild.log" 2>&1 || {
  cat "$scratch/sbuild.log" >&2
  fail "sbuild failed"
}
for deb in "$built"/addizione_*.deb; do
  cmp "$deb" "$scratch/sbuild/$(basename "$deb")" || fail "sbuild's $(basename "$deb") differs"
done
"$subids" autopkgtest "$(sole "$built/addizione_*.changes")" -- \
  unshare --tarball "$scratch/root.tar" \
  >"$scratch/autopkgtest.log" 2>&1 || {
  cat "$scratch/autopkgtest.log" >&2
  fail "autopkgtest failed"
}
deb=$(sole "$built/addizione_*.deb")
pass "sbuild builds $(basename "$deb") in a clean $VERSION_CODENAME to the same SHA-256," \
  "$(sha256sum "$deb" | cut -c1-64), and autopkgtest passes there:" \
  "$(grep -E '^command1 ' "$scratch/autopkgtest.log" | tail -n 1 | tr -s ' ')"
