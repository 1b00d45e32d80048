#!/bin/sh
# What distcheck checks. The source tarball (the dist target of build/default) holds the tree
# that git archive gives for the commit, stamp filled in. Unpacked in a fresh folder, with no git to
# be run, the README's two commands, the windows workflow and dpkg-buildpackage pass there, and
# pack a .deb, Linux tarballs, a zip and an MSI byte-identical to those of build/debian,
# build/default and build/windows, the zip's build record naming the same commit; and a build out
# of tree from a read-only mount of it passes its tests.
# Packages: git cmake ninja-build g++ libgtest-dev python3 g++-mingw-w64-x86-64-win32 wine64 wine
# Packages: wixl msitools
# Packages: debhelper dpkg-dev
set -eu
. .ci/lib.sh

needs_build default windows debian
cmake --build --preset default --target dist >/dev/null
name=addizione-$version
tarball=build/default/$name.tar.gz
(cd build/default && sha256sum --check --strict --quiet "$(basename "$tarball").sha256") ||
  fail "$tarball does not match its checksum file"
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
  sh .ci/readme.sh && sh .ci/workflow.sh windows
  dpkg-buildpackage --unsigned-source --unsigned-changes --build=binary
  mkdir "$1/read-only" && mount --bind . "$1/read-only" && mount -o remount,bind,ro "$1/read-only"
  cmake --preset default -S "$1/read-only" -B "$1/out" && cmake --build "$1/out" &&
    ctest --test-dir "$1/out" --output-on-failure
' sh "$scratch") >"$scratch/log" 2>&1 || {
  cat "$scratch/log" >&2
  fail "the sources from the tarball do not build and pass their tests without git"
}
built="$scratch/tarball/$name/build"
for package in default/addizione-*-linux-*.tar.gz windows/*.zip windows/*.msi; do
  for here in build/$package; do
    cmp "$here" "$built/${here#build/}" || fail "$here differs when built from the source tarball"
  done
done
for here in build/debian/addizione_*.deb build/debian/addizione-*-linux-*.tar.gz; do
  cmp "$here" "$scratch/tarball/${here#build/debian/}" ||
    fail "$here differs when built from the source tarball"
done
for record in build/windows/*.buildinfo "$built"/windows/*.buildinfo; do
  [ "$(grep '^Git-Commit:' "$record")" = "Git-Commit: $commit" ] ||
    fail "the build records do not both name $commit"
done
pass "the source tarball is git archive's tree, and builds, tests and packs without git to the" \
  "same bytes"
