#!/bin/sh
# A build as a distribution's packager makes it, with plain cmake and no preset, then its tests:
#     .ci/packager.sh debian   dpkg-buildflags, CPPFLAGS merged into CXXFLAGS as debhelper does,
#                              a None build for /usr, and a DESTDIR install whose files are checked
#     .ci/packager.sh fedora   Fedora's flags, _FORTIFY_SOURCE=3 and -flto=auto, a RelWithDebInfo
#                              build
# Either way the program must get buffer checks at level 3: the packager's own or the project's,
# never lowered. The hardening test reads the level off objects compiled with the program's flags.
# Packages: cmake ninja-build g++ libgtest-dev python3 dpkg-dev binutils
set -eu
. .ci/lib.sh

build="$scratch/build" style=${1:-}
case $style in
  debian)
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
    LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
    set -- -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr ;;
  fedora)
    # Fedora's optflags for x86-64, less the GCC specs files that only its redhat-rpm-config has.
    CXXFLAGS="-O2 -flto=auto -ffat-lto-objects -fexceptions -g -grecord-gcc-switches -pipe -Wall
      -Werror=format-security -Wp,-U_FORTIFY_SOURCE,-D_FORTIFY_SOURCE=3 -Wp,-D_GLIBCXX_ASSERTIONS
      -fstack-protector-strong -m64 -march=x86-64 -mtune=generic -fasynchronous-unwind-tables
      -fstack-clash-protection -fcf-protection -fno-omit-frame-pointer"
    LDFLAGS="-Wl,-z,relro -Wl,--as-needed -Wl,-z,pack-relative-relocs -Wl,-z,now -flto=auto"
    set -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr ;;
  *) fail "usage: .ci/packager.sh debian|fedora" ;;
esac
CXXFLAGS=$(echo $CXXFLAGS) && export CXXFLAGS LDFLAGS
{
  cmake -S . -B "$build" -G Ninja "$@" && cmake --build "$build" --verbose &&
    ctest --test-dir "$build" --output-on-failure
} >"$scratch/log" 2>&1 || {
  cat "$scratch/log" >&2
  fail "the $style build failed"
}
level=$(sed -n 's/^ *buffer checks: //p' "$scratch/log")
case $level in
  "yes, level 3"*) ;;
  *) fail "the $style build's buffer checks are: $level" ;;
esac
grep -q 'hardening .*Passed' "$scratch/log" || fail "the hardening test did not pass"
if [ "$style" = debian ]; then
  DESTDIR="$scratch/destdir" cmake --install "$build" >/dev/null
  files=$(cd "$scratch/destdir" && find . -type f | LC_ALL=C sort | tr '\n' ' ')
  docs=./usr/share/doc/addizione
  expected="./usr/bin/addizione $docs/changelog.gz $docs/copyright"
  [ "$files" = "$expected ./usr/share/man/man1/addizione.1.gz " ] || fail "the install holds $files"
fi
pass "the $style packager's build passes its tests, with buffer checks $level"
