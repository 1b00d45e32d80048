#!/bin/sh
# Each package is built twice by reprotest from a clean clone of the commit, varying everything it
# can vary as root (all but the user): environment, build path, kernel, address randomisation, CPU
# count, time, file order, host name, home, locales, PATH, time zone and umask. Both builds must
# give the same bytes:
#     .ci/reprotest.sh [PRESET...]    (default, windows and arm64 when none is named)
# Packages: reprotest disorderfs faketime git
set -eu
. .ci/lib.sh

[ $# -gt 0 ] || set -- default windows arm64
git clone --quiet . "$scratch/source"
for preset in "$@"; do
  case $preset in
    windows) formats=zip ;;
    *) formats="deb tar.gz" ;;
  esac
  artefacts="build/$preset/*.buildinfo"
  for format in $formats; do
    artefacts="$artefacts build/$preset/*.$format build/$preset/*.$format.sha256"
  done
  (
    cd "$scratch/source"
    reprotest --no-diffoscope --variations=+all,-user_group \
      "cmake --preset $preset && cmake --build --preset $preset && cpack --preset $preset" \
      "$artefacts"
  ) >"$scratch/$preset.log" 2>&1 || {
    cat "$scratch/$preset.log" >&2
    fail "reprotest finds that two builds of $preset differ"
  }
done
pass "reprotest finds the packages of $* reproducible"
