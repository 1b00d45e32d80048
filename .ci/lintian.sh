#!/bin/sh
# Debian's own checker finds nothing, at every level it has, in the Debian package of each build:
#     .ci/lintian.sh PRESET...    (default, arm64)
# Packages: lintian
set -eu
. .ci/lib.sh

needs_build "$@"
for preset in "$@"; do
  package=$(sole "build/$preset/addizione_*.deb")
  lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$package" ||
    fail "lintian finds the above in $package"
done
pass "lintian finds nothing in the Debian packages of $*"
