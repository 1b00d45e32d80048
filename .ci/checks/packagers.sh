# A packager's builds: the packager's flags win over the project's own, a preset keeps them,
# configuring, building and testing need no licence text, and a program linked at a fixed address
# passes autopkgtest's dialogue tests.
# shellcheck shell=bash disable=SC2154 # set by the driver, .ci/run, or a room before

# The flags: the stack protector in every function, and buffer checks at level 2, in Debian's
# form, in the build type's flags, and in Fedora's, passed to the preprocessor in CXXFLAGS. The
# hardening test expects and finds level 2, the sum, which holds no array, gets a canary, and no
# command asks for level 3.
# packager FORM CXXFLAGS LDFLAGS RELEASE: a Release build with those flags, RELEASE the build type's.
packager() {
  local dir="$scratch/packager-$1"
  CXXFLAGS="$2 -fstack-protector-all" LDFLAGS=$3 cmake -S . -B "$dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "-DCMAKE_CXX_FLAGS_RELEASE=$4" &&
    cmake --build "$dir" && ctest --test-dir "$dir" --output-on-failure -V &&
    grep -q 'has what it should: .*buffer checks at level 2' "$scratch/packager-$1.log" &&
    readelf --wide --symbols "$dir/CMakeFiles/add.dir/src/Add.cpp.o" |
    grep __stack_chk_fail >/dev/null &&
    commands=$(ninja -C "$dir" -t commands) &&
    ! grep -e '-D_FORTIFY_SOURCE=3' <<<"$commands"
}

packagers_flags() {
  for form in Debian Fedora; do
    case $form in
      Debian) release="-O2 -DNDEBUG -D_FORTIFY_SOURCE=2"
        cxxflags=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS)
        ldflags=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS) ;;
      # Fedora 37's, but for the -specs files that only Fedora has.
      Fedora) release=-DNDEBUG
        cxxflags="-O2 -flto=auto -ffat-lto-objects -fexceptions -g -grecord-gcc-switches -pipe -Wall \
          -Werror=format-security -Wp,-D_FORTIFY_SOURCE=2 -Wp,-D_GLIBCXX_ASSERTIONS \
          -fstack-protector-strong -m64 -mtune=generic -fasynchronous-unwind-tables \
          -fstack-clash-protection -fcf-protection"
        ldflags="-Wl,-z,relro -Wl,--as-needed -Wl,-z,now -Wl,--build-id=sha1" ;;
    esac
    quiet "packager-$form" packager "$form" "$cxxflags" "$ldflags" "$release"
    pass "$form's flags win: $(grep -o 'has what it should: .*' "$scratch/packager-$form.log")"
  done
}

# preset: the default preset keeps a packager's flags, CXXFLAGS on every compile beside the
# project's warnings, and LDFLAGS on the link; configured only.
preset() {
  local dir="$scratch/preset"
  CXXFLAGS=-DADDIZIONE_PACKAGER_FLAG LDFLAGS=-Wl,--defsym=addizione_packager_flag=1 \
    cmake --preset default -B "$dir" &&
    ninja -C "$dir" -t commands addizione >"$dir/commands" &&
    grep -e ' -c ' "$dir/commands" >"$dir/compiles" &&
    ! grep -v -e ' -DADDIZIONE_PACKAGER_FLAG ' "$dir/compiles" &&
    ! grep -v -e ' -Wshadow ' "$dir/compiles" &&
    grep -e ' -o addizione ' "$dir/commands" | grep -e ' -Wl,--defsym=addizione_packager_flag=1 '
}

packagers_preset() {
  quiet preset preset
  pass "the default preset keeps a packager's CXXFLAGS, on its $(wc -l <"$scratch/preset/compiles")" \
    "compiles beside the project's warnings, and LDFLAGS, on its link"
}

# licences: configure, build and test with /usr/share/common-licenses empty, in a mount namespace
# of the command's own, which ends with it (CI runs as root); packing there fails, naming each text
# and the package that gives it.
licences() {
  local dir="$scratch/licences"
  mkdir -p "$dir/empty"
  # shellcheck disable=SC2016 # expanded by the namespace's shell
  unshare --mount sh -ec 'mount --bind "$1/empty" /usr/share/common-licenses
    cmake --preset default -B "$1/build" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
    cmake --build "$1/build"
    ctest --test-dir "$1/build" --output-on-failure
    if cpack --config "$1/build/CPackConfig.cmake" -B "$1/build"; then exit 1; fi' sh "$dir" &&
    for text in LGPL-2.1 GPL-3; do
      grep -qF "    /usr/share/common-licenses/$text, which Debian's base-files package gives" \
        "$scratch/licences.log" || return 1
    done
}

packagers_licences() {
  quiet licences licences
  pass "configure, build and test pass with no licence texts; packing names the two it lacks:" \
    "$(grep -h 'tests passed' "$scratch/licences.log" | tail -n 1)"
}

# fixed: autopkgtest's dialogue tests pass on a program linked at a fixed address, as on
# processors whose C library has no static PIE: the test of two addresses is skipped there.
fixed() {
  local dir="$scratch/fixed"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_POSITION_INDEPENDENT_CODE=OFF -DBUILD_TESTING=OFF &&
    cmake --build "$dir" &&
    LC_ALL=C readelf --file-header "$dir/addizione" | grep "Type: *EXEC" >/dev/null &&
    python3 tests/dialogue_test.py --line-end lf -v -- "$dir/addizione" &&
    grep -q "addresses .* skipped '.* is linked at a fixed address" "$scratch/fixed.log"
}

packagers_fixed() {
  quiet fixed fixed
  pass "the dialogue tests pass on a program at a fixed address, and skip the test of two addresses"
}
