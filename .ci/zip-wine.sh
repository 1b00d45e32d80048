#!/bin/sh
# The zip's program (build/windows) is stripped, carries the project's version and passes the
# dialogue tests under Wine, started as the build's tests start it.
# Packages: python3 wine64 wine binutils-mingw-w64-x86-64
set -eu
. .ci/lib.sh

needs_build windows
unpack "$(sole 'build/windows/addizione-*-win64.zip')" "$scratch/zip"
exe=$(sole "$scratch/zip/addizione-*-win64/addizione.exe")
stripped x86_64-w64-mingw32-nm "$exe" || fail "the .exe is not stripped"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)
cmake -DWINDRES=x86_64-w64-mingw32-windres -DPROGRAM="$exe" -DVERSION="$version" \
  -P tests/windows_version.cmake >/dev/null
# One word per argument, as the build's tests run it.
emulator=$(sed -n 's/^CMAKE_CROSSCOMPILING_EMULATOR:STRING=//p' build/windows/CMakeCache.txt |
  tr ';' ' ')
wineserver=$(sed -n 's/^ADDIZIONE_WINESERVER:FILEPATH=//p' build/windows/CMakeCache.txt)
export WINEPREFIX="$PWD/build/windows/wine" WINEDEBUG=-all
trap 'wine_stop "$wineserver"; remove_scratch' EXIT
# Wine's server and background services keep open any pipe they inherit: start them with none.
"$wineserver" -p </dev/null >/dev/null 2>&1
# shellcheck disable=SC2086
$emulator "$exe" </dev/null >/dev/null 2>&1
# shellcheck disable=SC2086
dialogue_tests --line-end crlf --windows -- $emulator "$exe"
pass "the zip's program is stripped, carries version $version and passes the dialogue tests under" \
  "Wine"
