#!/bin/sh
# Each package is built twice by reprotest from a clean clone of the commit, varying everything it
# can vary as root (all but the user): environment, build path, kernel, address randomisation, CPU
# count, time, file order, host name, home, locales, PATH, time zone and umask. Both builds must
# give the same bytes:
#     .ci/reprotest.sh [PRESET...]    (default, windows, arm64, or dist, the source tarball;
#                                      all four when none is named)
# Packages: reprotest disorderfs faketime git
set -eu
. .ci/lib.sh

[ $# -gt 0 ] || set -- default windows arm64 dist
git clone --quiet . "$scratch/source"
for preset in "$@"; do
  build="cmake --preset $preset && cmake --build --preset $preset && cpack --preset $preset"
  case $preset in
    windows) artefacts="build/windows/*.buildinfo build/windows/*.zip build/windows/*.zip.sha256" ;;
    dist)
      build="cmake --preset default && cmake --build --preset default --target dist"
      artefacts="build/default/addizione-$version.tar.gz"
      artefacts="$artefacts $artefacts.sha256" ;;
    *)
      artefacts="build/$preset/*.buildinfo"
      for format in deb tar.gz; do
        artefacts="$artefacts build/$preset/*.$format build/$preset/*.$format.sha256"
      done ;;
  esac
  (
    cd "$scratch/source"
    reprotest --no-diffoscope --variations=+all,-user_group "$build" "$artefacts"
  ) >"$scratch/$preset.log" 2>&1 || {
    cat "$scratch/$preset.log" >&2
    fail "reprotest finds that two builds of $preset differ"
  }
done
pass "reprotest finds the packages of $* reproducible"
