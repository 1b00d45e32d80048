#!/bin/sh
# The Debian package, made by Debian's own tools: dpkg-buildpackage builds the source package and,
# from it, the .deb, its dbgsym package and the Linux tarball, with Debian's .buildinfo and
# .changes, into build/debian (or, cross-built without its tests, build/debian-ARCH):
#     .ci/debian.sh [ARCH]    (this machine's architecture, or arm64 with the cross compiler that
#                              .ci/cross.sh names)
# Every file the build leaves is kept there, with the linker's list of the program's inputs.
# Packages: build-essential debhelper dpkg-dev cmake ninja-build libgtest-dev python3 git
set -eu
. .ci/lib.sh

out="$PWD/build/debian${1:+-$1}"
git clone --quiet . "$scratch/addizione"
rm -rf "$out" && mkdir -p "$out"
(
  cd "$scratch/addizione"
  if [ $# -eq 0 ]; then
    dpkg-buildpackage --unsigned-source --unsigned-changes
  else
    # No tests: they would need the target's GoogleTest and an emulator for the build's own runs.
    DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage --host-arch="$1" --build-profiles=nocheck \
      --build=any --unsigned-source --unsigned-changes
  fi && cp obj-*/addizione.link.d "$out/"
) >"$scratch/build.log" 2>&1 || {
  cat "$scratch/build.log" >&2
  fail "dpkg-buildpackage failed"
}
find "$scratch" -maxdepth 1 -type f ! -name build.log -exec cp -t "$out" {} +
changes=$(sole "$out/*.changes")
pass "dpkg-buildpackage makes $(sed -n '/^Files:/,$s/^ [^ ]* [0-9]* [^ ]* [^ ]* //p' "$changes" |
  tr '\n' ' ')"
