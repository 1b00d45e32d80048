#!/bin/sh
# Each build record lists its packages' checksums and this machine's versions of the toolchain:
# the project's records of the zip with the MSI and of the Linux tarballs, and the .buildinfo of
# each Debian build, which covers its .deb, its dbgsym package and, where it made one, the source
# package:
#     .ci/records.sh BUILD...    (windows, default, debian; the native arm64 build checks its
#                                 records in the root it was made in)
# Packages: python3
set -eu
. .ci/lib.sh

needs_build "$@"
for build in "$@"; do
  dir=$(folder "$build")
  record=$(sole "$dir/addizione*.buildinfo")
  debian="" packages=""
  case $build in debian*) debian=--debian ;; esac
  for package in "$dir"/*.deb "$dir"/*.tar.gz "$dir"/*.dsc "$dir"/*.zip "$dir"/*.msi; do
    if [ -e "$package" ]; then packages="$packages $package"; fi
  done
  # shellcheck disable=SC2086 # one word per package, and no option where there is none
  python3 packaging/buildinfo_check.py $debian "$record" $packages >/dev/null
done
pass "the build records of $* match their packages and this machine's toolchain"
