#!/bin/sh
# Every C++ file that git tracks is formatted as .clang-format says.
# Packages: clang-format git
set -eu
. .ci/lib.sh

git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror ||
  fail "clang-format would change the files above"
pass "the C++ files are formatted"
