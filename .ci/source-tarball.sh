#!/bin/sh
# What distcheck checks. The release's source tarball holds the tree that git archive gives for
# the commit, stamp filled in. Unpacked in a fresh folder, with no git to be run, the README's two
# commands pass there, packaging/release --source makes the same release, byte for byte but for
# the times Debian's .buildinfo files give their own build, and a build out of tree from a
# read-only mount of it passes its tests.
# Packages: git cmake ninja-build g++ libgtest-dev python3 g++-mingw-w64-x86-64-win32 wine64 wine
# Packages: wixl msitools debhelper dpkg-dev qemu-user-static mmdebstrap sbuild uidmap
set -eu
. .ci/lib.sh

needs_build release
name=addizione-$version
tarball=$(realpath "build/release/$name.tar.gz")
unpack "$tarball" "$scratch/tarball"
mkdir "$scratch/archive"
git archive --prefix="$name/" HEAD | tar -x -C "$scratch/archive"
diff -r "$scratch/archive/$name" "$scratch/tarball/$name" >&2 ||
  fail "the source tarball differs from what git archive gives"
commit=$(git rev-parse HEAD)
grep -qx "$commit" "$scratch/tarball/$name/packaging/source-stamp" ||
  fail "the source tarball's stamp does not name $commit"

# shellcheck disable=SC2016 # expanded by the shell in the namespace
(cd "$scratch/tarball/$name" && without git -- sh -eu -c '
  sh .ci/readme.sh && packaging/release --source "$2"
  mkdir "$1/read-only" && mount --bind . "$1/read-only" && mount -o remount,bind,ro "$1/read-only"
  cmake --preset default -S "$1/read-only" -B "$1/out" && cmake --build "$1/out" &&
    ctest --test-dir "$1/out" --output-on-failure
' sh "$scratch" "$tarball") >"$scratch/log" 2>&1 || {
  cat "$scratch/log" >&2
  fail "the sources from the tarball do not build, pass their tests and release without git"
}
again="$scratch/tarball/$name/build/release"
same_release "$again" "when made from the source tarball"
pass "the source tarball is git archive's tree, and builds, tests and releases without git to" \
  "the same bytes"
