#!/bin/sh
# A clone built at umask 077, in a folder of another name and length, packs the same bytes as the
# builds here, with checksum files and build records that match (build/default and
# build/windows), and the same source tarball as the dist target here.
# Packages: git cmake ninja-build
set -eu
. .ci/lib.sh

needs_build default windows
cmake --build --preset default --target dist >/dev/null
second="$scratch/second-clone-of-addizione"
(
  umask 077
  git clone --quiet . "$second"
  cd "$second"
  for preset in default windows; do
    cmake --preset "$preset" && cmake --build --preset "$preset" && cpack --preset "$preset"
  done
  cmake --build --preset default --target dist
) >"$scratch/build.log" 2>&1 || {
  cat "$scratch/build.log" >&2
  fail "the build at umask 077 failed"
}
for f in build/default/*.tar.gz build/windows/*.zip build/windows/*.msi; do
  (cd "$(dirname "$f")" && sha256sum --check --strict --quiet "$(basename "$f").sha256") ||
    fail "$f does not match its checksum file"
  cmp "$f" "$second/$f" && cmp "$f.sha256" "$second/$f.sha256" ||
    fail "$f differs when built at umask 077"
done
for record in build/default/*.buildinfo build/windows/*.buildinfo; do
  cmp "$record" "$second/$record" || fail "$record differs when built at umask 077"
done
pass "packages built at umask 077 in another folder are the same bytes"
