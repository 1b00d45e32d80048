#!/bin/sh
# The zip's build record names the commit whose files were packed, found each time cpack packs:
# in a clone built once, a new commit and then a change not committed, each packed again without
# configuring, give records that name the new commit, and then that commit with the mark.
# Packages: git cmake ninja-build g++-mingw-w64-x86-64-win32 wine64 wine python3 dpkg-dev
set -eu
. .ci/lib.sh

clone="$scratch/addizione"
git clone --quiet . "$clone"
cd "$clone"
# pack: builds what changed and packs, as a developer does after editing; prints the record's line.
pack() {
  { cmake --build --preset windows && cpack --preset windows; } >"$scratch/pack.log" 2>&1 || {
    cat "$scratch/pack.log" >&2
    fail "the windows build does not pack"
  }
  sed -n 's/^Git-Commit: //p' build/windows/addizione-*-win64.buildinfo
}
cmake --preset windows >"$scratch/configure.log" 2>&1 || {
  cat "$scratch/configure.log" >&2
  fail "the windows preset does not configure"
}
first=$(pack)
[ "$first" = "$(git rev-parse HEAD)" ] || fail "the first record names $first"
echo "// changed" >>src/Add.cpp
git -c user.name=CI -c user.email=ci@addizione.invalid commit --quiet -am "Change the sum's unit"
committed=$(pack)
[ "$committed" = "$(git rev-parse HEAD)" ] || fail "after a new commit the record names $committed"
echo "// changed again" >>src/Add.cpp
edited=$(pack)
[ "$edited" = "$(git rev-parse HEAD) with changes not committed" ] ||
  fail "after a change not committed the record names $edited"
pass "the zip's record follows the commit from one packing to the next"
echo "  - first: $first"
echo "  - after a new commit: $committed"
echo "  - after a change not committed: $edited"
