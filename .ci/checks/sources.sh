# The sources: the C++ files formatted, every shell file clean to shellcheck, and one version,
# the changelog's, in configure, the manual page and the README.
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
