#!/bin/sh
# The release folder: packaging/Release.cmake gathers the source tarball, both Debian packages,
# both Linux tarballs, the zip and their build records into build/release, with no CPack metadata,
# and sha256sum --check accepts its one SHA256SUMS (build/default with its dist target,
# build/windows, build/debian and build/debian-arm64).
# Packages: cmake
set -eu
. .ci/lib.sh

needs_build default windows debian debian-arm64
cmake -P packaging/Release.cmake >/dev/null
listing=$(LC_ALL=C ls build/release | tr '\n' ' ')
expected="SHA256SUMS addizione-$version-linux-aarch64.tar.gz addizione-$version-linux-x86_64.tar.gz"
expected="$expected addizione-$version-win64.buildinfo addizione-$version-win64.zip"
expected="$expected addizione-$version.tar.gz addizione_${version}_amd64.buildinfo"
expected="$expected addizione_${version}_amd64.deb addizione_${version}_arm64.buildinfo"
expected="$expected addizione_${version}_arm64.deb "
[ "$listing" = "$expected" ] || fail "build/release holds $listing"
(cd build/release && sha256sum --check --strict --quiet SHA256SUMS) ||
  fail "sha256sum --check does not accept build/release/SHA256SUMS"
[ "$(grep -c . build/release/SHA256SUMS)" -eq 9 ] || fail "SHA256SUMS does not list nine downloads"
pass "build/release holds the nine downloads, and sha256sum --check accepts their SHA256SUMS"
