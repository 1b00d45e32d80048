#!/bin/sh
# The Debian package alone, as dpkg-buildpackage builds it natively with its tests on this
# machine's Debian, into build/release-work/debian, where packaging/release keeps its own Debian
# build: for the roots of newer Debian releases, which check the package (lintian.sh, records.sh,
# deb-install.sh) but do not make the whole release.
# Packages: build-essential debhelper dpkg-dev cmake ninja-build libgtest-dev python3 git
set -eu
. .ci/lib.sh

out=build/release-work/debian
rm -rf --one-file-system "$out" && mkdir -p "$out"
git archive --prefix=addizione/ HEAD | tar -x -C "$out"
(cd "$out/addizione" && dpkg-buildpackage --unsigned-source --unsigned-changes &&
  cp obj-*/addizione.link.d ..) >"$scratch/build.log" 2>&1 || {
  cat "$scratch/build.log" >&2
  fail "dpkg-buildpackage failed"
}
pass "dpkg-buildpackage makes $(cd "$out" && ls addizione*_*.deb | tr '\n' ' ')"
