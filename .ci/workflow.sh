#!/bin/sh
# One workflow preset of this machine's processor or of Windows, configured, built, tested and,
# where it packs, packed:
#     .ci/workflow.sh PRESET    (default, sanitize, clang or windows)
# The packages that those presets need:
# Packages: cmake ninja-build g++ libgtest-dev python3 locales
# Packages: clang clang-tidy cppcheck
# Packages: g++-mingw-w64-x86-64-win32 wine64 wine wixl msitools
set -eu
. .ci/lib.sh

[ $# -eq 1 ] || fail "usage: .ci/workflow.sh PRESET"
workflow "$1"
