# Sourced by every check in .ci/, and by the map: what several of them share. A check runs from the
# repository's root, prints one line when it passes, and when it fails says why and exits
# non-zero. Its "# Packages:" lines name the Debian packages it needs; .ci/run installs those of
# every check it runs, and a check run alone says which are missing.

check=$(basename "$0" .sh)

# pass VERDICT...: the check's one line, which CI's log shows as the list of what passed. Lines
# of detail below it start with "  - ".
pass() {
  echo "ok: $*"
}

# fail REASON...: ends the check, saying why.
fail() {
  echo "$check failed: $*" >&2
  exit 1
}

# The packages that the named check files list on their "# Packages:" lines.
packages_of() {
  sed -n 's/^# Packages: *//p' "$@" | tr -s ' \n' '  '
}

# installed PACKAGE: whether dpkg has the package installed.
installed() {
  dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q '^install ok installed$'
}

# Where dpkg can be asked, a check run alone names what it lacks instead of failing halfway.
if command -v dpkg-query >/dev/null; then
  lacking=""
  for package in $(packages_of "$0"); do
    installed "$package" || lacking="$lacking $package"
  done
  [ -z "$lacking" ] || fail "needs the packages$lacking (apt-get install$lacking)"
fi

# The version being built: the newest changelog entry's.
version=$(sed -n '1s/^addizione (\([^)]*\)).*/\1/p' debian/changelog)

# folder BUILD: the folder of a build's files: build/NAME for a workflow preset's, and for debian
# and debian-arm64, the Debian builds of packaging/release (debian-arm64 the native arm64 build,
# with the arm64 tarball), the folder that it kept them in.
folder() {
  case $1 in
    debian | debian-*) echo "build/release-work/$1" ;;
    release) echo "build/release" ;;
    *) echo "build/$1" ;;
  esac
}

# needs_build BUILD...: fails, naming what to run first, unless each build has been made: a
# workflow preset's, or debian, debian-arm64 or release, packaging/release's.
needs_build() {
  unbuilt=""
  for preset in "$@"; do
    [ -f "build/$preset/CMakeCache.txt" ] || [ -f "$(folder "$preset")/addizione.link.d" ] ||
      [ -f "$(folder "$preset")/SHA256SUMS" ] ||
      [ -f "$(folder "$preset")/addizione_${version}_arm64.changes" ] ||
      unbuilt="$unbuilt $preset"
  done
  [ -z "$unbuilt" ] || fail "needs the builds of$unbuilt: run cmake --workflow --preset NAME," \
    "or for debian, debian-arm64 and release packaging/release, for each first"
}

# A scratch folder of the check's own, deleted when it ends. A check with more to undo sets its
# own trap and calls remove_scratch in it.
scratch=$(mktemp -d)
remove_scratch() {
  rm -rf --one-file-system "$scratch"
}
trap remove_scratch EXIT
# Ended by a signal (a map that stops early), a check still runs its EXIT trap and cleans up.
trap 'exit 1' INT TERM HUP

# same_release FOLDER WHAT: fails unless FOLDER holds build/release's files with the same bytes,
# but for the build time in Debian's .buildinfo files, which record their own build. WHAT says
# how FOLDER's were made.
same_release() {
  for file in build/release/*; do
    name=${file#build/release/}
    case $name in
      SHA256SUMS | SHA256SUMS.asc) ;;
      addizione_*.buildinfo)
        grep -v '^Build-Date:' "$file" >"$scratch/release.buildinfo"
        grep -v '^Build-Date:' "$1/$name" | diff "$scratch/release.buildinfo" - >&2 ||
          fail "$file differs, its build time aside, $2" ;;
      *) cmp "$file" "$1/$name" || fail "$file differs $2" ;;
    esac
  done
}

# wine_stop WINESERVER: ends the Wine server of $WINEPREFIX, and removes its folder, which Debian's
# Wine makes in a folder of its own in TMPDIR (wine-XXXXXX/server-DEVICE-INODE of the prefix) and
# leaves there once the server is ended.
wine_stop() {
  "$1" -k 2>/dev/null || true
  [ -d "$WINEPREFIX" ] || return 0
  server=$(printf 'server-%x-%x' "0x$(stat -c %D "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
  for dir in "${TMPDIR:-/tmp}"/wine-*/"$server"; do
    if [ -d "$dir" ]; then rm -rf --one-file-system "$dir" && rmdir "${dir%/*}" 2>/dev/null; fi
  done
  return 0
}

# headings NOTICES: the headings of a notices file, one line "SOURCE VERSION" per component.
headings() {
  sed -n '/^=====/q; /^[a-z0-9][a-z0-9.+-]* [0-9][^ ]*$/p' "$1"
}

# built_with RECORD: each package that a .buildinfo's Installed-Build-Depends names, as
# NAME=VERSION, sorted for comm.
built_with() {
  sed -n '/^Installed-Build-Depends:/,/^[^ I]/s/^ \([^ ]*\) (= \([^)]*\)),*$/\1=\2/p' "$1" |
    sort -u
}

# stripped NM PROGRAM: whether nm finds no symbol table in PROGRAM.
stripped() {
  "$1" "$2" 2>&1 | grep -q 'no symbols$'
}

# unpack ARCHIVE FOLDER: unpacks a tarball or a zip into FOLDER, made anew.
unpack() {
  archive=$(realpath "$1")
  rm -rf --one-file-system "$2"
  mkdir -p "$2"
  (cd "$2" && cmake -E tar xf "$archive")
}

# sole PATTERN: the one file that matches the glob PATTERN; fails where none or several do.
sole() {
  # shellcheck disable=SC2086 # the pattern is meant to be expanded
  set -- $1
  if [ $# -ne 1 ] || [ ! -e "$1" ]; then fail "expected one file, found: $*"; fi
  echo "$1"
}

# dialogue_tests OPTION... -- COMMAND...: the dialogue tests, quietly, against the program that
# COMMAND starts; their report is shown when they fail.
dialogue_tests() {
  python3 tests/dialogue_test.py "$@" >"$scratch/dialogue.log" 2>&1 || {
    cat "$scratch/dialogue.log" >&2
    fail "the dialogue tests failed: $*"
  }
}

# without TOOL... -- COMMAND...: runs COMMAND in a mount namespace where each TOOL on the PATH is an
# empty file that cannot be run, as on a system that lacks them.
without() {
  : >"$scratch/not-a-program"
  unshare --mount --propagation private sh -eu -c '
    empty=$1 && shift
    while [ "$1" != -- ]; do
      found=$(command -v "$1") && mount --bind "$empty" "$found"
      if command -v "$1" >/dev/null; then echo "$1 is still there" >&2 && exit 1; fi
      shift
    done
    shift && exec "$@"
  ' sh "$scratch/not-a-program" "$@"
}

# strict PRESET: configures the preset's build with warnings as errors, which no user's build has:
# a warning that a new compiler adds must not stop a user, but CI stops on every one. The cache
# keeps the setting for the preset's later configure steps.
strict() {
  cmake --preset "$1" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >"$scratch/$1.log" 2>&1 || {
    cat "$scratch/$1.log" >&2
    fail "the $1 preset does not configure"
  }
}

# workflow PRESET: the workflow preset with warnings as errors, quietly; its log is shown when it
# fails. Prints one line with the test summary, and below it the toolchain, what configure found
# the program gets and which Wine runs it.
workflow() {
  strict "$1"
  cmake --workflow --preset "$1" >"$scratch/$1.log" 2>&1 || {
    cat "$scratch/$1.log" >&2
    fail "the $1 workflow failed"
  }
  pass "the $1 workflow passes: $(grep 'tests passed' "$scratch/$1.log")"
  echo "  - $(cmake --version | head -n 1)"
  sed -n -e '/^-- addizione for /,/^-- [^ ]/s/^  /  - /p' \
    -e 's/^-- \(addizione for .*\):$/  - \1/p' -e 's/^-- \(Tests run.*\)/  - \1/p' "$scratch/$1.log"
  if [ "$1" = windows ]; then echo "  - $(wine --version 2>/dev/null)"; fi
}

# run_plan: the map's plan, read twice: first for the packages that its checks name on their
# "# Packages:" lines, installed at once, then to run them. In the plan, step runs a check, start
# starts one in the background with a log of its own, and await shows that log when it ends: the
# verdict, or all of it if the check failed.
# shellcheck disable=SC2317 # plan calls the functions that run_plan defines
run_plan() {
  needed=""
  step() { needed="$needed $(packages_of ".ci/$1")"; }
  start() { step "$@"; }
  await() { :; }
  plan
  # shellcheck disable=SC2086 # one word per package
  sh .ci/install.sh $needed

  # Each check in the background leads a process group of its own, so that a run that stops early
  # ends it with all it started (cmake, ctest, qemu, Wine) and leaves nothing running.
  started="" passed=0
  end_started() {
    for pid in $started; do kill -- "-$pid" 2>/dev/null || true; done
    wait
    remove_scratch
  }
  trap end_started EXIT
  log() { echo "$scratch/$(echo "$*" | tr ' ' -)"; }
  step() {
    file=$1 && shift
    sh ".ci/$file" "$@"
    passed=$((passed + 1))
  }
  start() {
    file=$1 && shift
    setsid sh ".ci/$file" "$@" >"$(log "$file" "$@")" 2>&1 &
    set -- "$file" "$@"
    echo $! >"$(log "$@").pid"
    started="$started $!"
  }
  await() {
    wait "$(cat "$(log "$@").pid")" || { cat "$(log "$@")" && fail "$* failed"; }
    grep '^ok: \|^  - \|^    ' "$(log "$@")"
    passed=$((passed + 1))
  }
  plan
  echo "checks on $system: $passed passed, 0 failed"
}
