#!/bin/sh
# Each package is built twice by reprotest, from a clean clone of the commit or from the Debian
# source package, varying everything it can vary as root (all but the user): environment, build
# path, kernel, address randomisation, CPU count, time, file order, host name, home, locales, PATH,
# time zone and umask. Both builds must give the same bytes:
#     .ci/reprotest.sh [BUILD...]    (default, windows, dist, the source tarball, or debian,
#                                     packaging/release's source package; all four when none is
#                                     named; the arm64 downloads are built again by
#                                     .ci/arm64-native.sh)
# Packages: reprotest disorderfs faketime git
set -eu
. .ci/lib.sh

[ $# -gt 0 ] || set -- default windows dist debian
git clone --quiet . "$scratch/source"
for preset in "$@"; do
  source=.
  build="cmake --preset $preset && cmake --build --preset $preset && cpack --preset $preset"
  case $preset in
    debian)
      # The form reprotest was made for: the source package, unpacked and built as Debian builds it.
      needs_build debian
      mkdir "$scratch/debian"
      dsc=$(sole "$(folder debian)/addizione_*.dsc")
      dpkg-source --extract "$dsc" "$scratch/debian/addizione" >/dev/null
      source="$scratch/debian/addizione"
      build="dpkg-buildpackage --no-sign --build=binary"
      artefacts="../*.deb" ;;
    windows)
      artefacts="build/windows/*.buildinfo build/windows/*.zip build/windows/*.zip.sha256"
      artefacts="$artefacts build/windows/*.msi build/windows/*.msi.sha256" ;;
    dist)
      build="cmake --preset default && cmake --build --preset default --target dist"
      artefacts="build/default/addizione-$version.tar.gz"
      artefacts="$artefacts $artefacts.sha256" ;;
    *) artefacts="build/$preset/*.tar.gz build/$preset/*.tar.gz.sha256" ;;
  esac
  (
    cd "$scratch/source"
    reprotest --no-diffoscope --variations=+all,-user_group -c "$build" "$source" "$artefacts"
  ) >"$scratch/$preset.log" 2>&1 || {
    cat "$scratch/$preset.log" >&2
    fail "reprotest finds that two builds of $preset differ"
  }
done
pass "reprotest finds the packages of $* reproducible"
