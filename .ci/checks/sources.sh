# The sources: the C++ files formatted, every shell file clean to shellcheck, and one version,
# the changelog's, in configure, the manual page and the README; one that CMake cannot take stops
# configure.
# shellcheck shell=bash disable=SC2154 # set by the driver, .ci/run, or a room before

sources_checked() {
  quiet format sh -c "git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror"
  pass "the C++ files are formatted"
  # Every shell file that git tracks, by its name or its first line, at warning level.
  shells=()
  while IFS= read -r -d '' file; do
    case $file in
      *.sh) shells+=("$file") ;;
      *) head -n 1 -- "$file" | grep -qE '^#!.*\b(ba|da)?sh\b' && shells+=("$file") ;;
    esac
  done < <(git ls-files -z)
  quiet shellcheck shellcheck -S warning -- "${shells[@]}"
  pass "shellcheck finds nothing in ${#shells[@]} shell files: ${shells[*]}"
  grep -q "addizione $version" doc/addizione.1 && grep -q "addizione-$version" README.md ||
    fail "the manual page or the README does not show version $version"
  quiet version cmake -S . -B "$scratch/version" -DBUILD_TESTING=OFF
  grep -qx "CMAKE_PROJECT_VERSION:STATIC=$version" "$scratch/version/CMakeCache.txt" ||
    fail "configure does not read version $version from debian/changelog"
  pass "configure, the manual page and the README take version $version from the changelog"
}

# A Debian revision or a ~ in the newest changelog line stops configure, which shows that line;
# configure stops before it looks for a compiler, so a copy of the two files is enough.
sources_versions_refused() {
  for bad in 1.0.1-1 1.0.0~rc1; do
    local dir="$scratch/version-$bad"
    mkdir -p "$dir/debian" && cp CMakeLists.txt "$dir"
    sed "1s/([^)]*)/($bad)/" debian/changelog >"$dir/debian/changelog"
    ! cmake -S "$dir" -B "$dir/build" >"$dir.log" 2>&1 || fail "configure takes version $bad"
    sed 's/^ *//' "$dir.log" | grep -qxF "$(head -n 1 "$dir/debian/changelog")" ||
      { cat "$dir.log" >&2 && fail "configure with version $bad names not the changelog's line"; }
  done
  pass "configure stops at a version that CMake cannot take, 1.0.1-1 or 1.0.0~rc1, showing its line"
}
