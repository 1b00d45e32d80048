#!/bin/sh
# The package's own test command, debian/tests/control's Test-Command, as autopkgtest runs it on a
# processor whose program is linked at a fixed address (armhf, ppc64el, s390x, mips64el, riscv64):
# against a build with position-independent code turned off, found by name on the PATH. The
# dialogue tests must tell from the program itself that its runs all lie at one address.
# Packages: cmake ninja-build g++ python3 binutils
set -eu
. .ci/lib.sh

build="$scratch/build"
{
  cmake -S . -B "$build" -G Ninja -DCMAKE_POSITION_INDEPENDENT_CODE=OFF -DBUILD_TESTING=OFF &&
    cmake --build "$build"
} >"$scratch/build.log" 2>&1 || {
  cat "$scratch/build.log" >&2
  fail "a build at a fixed address fails"
}
readelf --file-header "$build/addizione" | grep -q 'Type: *EXEC ' ||
  fail "the build with position-independent code turned off is not at a fixed address"
command=$(sed -n 's/^Test-Command: //p' debian/tests/control)
PATH="$build:$PATH" sh -c "$command" >"$scratch/test.log" 2>&1 || {
  cat "$scratch/test.log" >&2
  fail "the package's test command fails against a program at a fixed address"
}
grep -q "skipped '.* is linked at a fixed address" "$scratch/test.log" ||
  fail "the test of two runs at two addresses was not skipped for its fixed address"
pass "the package's test command passes against a program at a fixed address: $command"
