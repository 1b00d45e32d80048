#!/bin/sh
# Debian's own checker finds nothing, at every level it has, in what each Debian build made: the
# source package where there is one, the .deb and its dbgsym package, as their .changes lists them:
#     .ci/lintian.sh BUILD...    (debian, debian-arm64)
# Packages: lintian
set -eu
. .ci/lib.sh

needs_build "$@"
for preset in "$@"; do
  package=$(sole "$(folder "$preset")/addizione_*.changes")
  # The source package follows Debian 12's policy, its Standards-Version, which Debian 13's lintian
  # calls out of date; nothing else is let pass.
  # Its databases go to the scratch folder: lintian leaves some of them behind in TMPDIR.
  TMPDIR="$scratch" lintian --pedantic --display-info --fail-on error,warning,info,pedantic \
    --suppress-tags out-of-date-standards-version "$package" ||
    fail "lintian finds the above in $package"
done
pass "lintian finds nothing in the source and binary packages of $*"
