#!/bin/sh
# Each build record lists its packages' checksums and this machine's versions of the toolchain:
#     .ci/records.sh PRESET...    (default, arm64, windows)
# Packages: python3
set -eu
. .ci/lib.sh

needs_build "$@"
for preset in "$@"; do
  record=$(sole "build/$preset/addizione*.buildinfo")
  # shellcheck disable=SC2046 # one word per package
  python3 packaging/buildinfo_check.py "$record" $(ls build/"$preset"/*.deb \
    build/"$preset"/addizione-*-linux-*.tar.gz build/"$preset"/*.zip 2>/dev/null) >/dev/null
done
pass "the build records of $* match their packages and this machine's toolchain"
