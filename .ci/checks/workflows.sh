# The workflows: sanitize, clang and windows here, each other processor's under qemu-user, the
# Clang build's pack, the MSI under Wine, and a workflow interrupted by Ctrl-C.
# shellcheck shell=bash disable=SC2154 # set by the driver, .ci/run, or a room before

# workflow PRESET: the preset's workflow, warnings as errors, which its cache keeps; summary NAME:
# the last count of tests in NAME's log (the README's commands use both too).
workflow() {
  cmake --preset "$1" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON && cmake --workflow --preset "$1"
}
summary() { grep -h 'tests passed' "$scratch/$1.log" | tail -n 1; }

# Every architecture but this machine's has a preset, and no preset builds for another; they run
# in the background, one stream, so that a machine of two cores is not swamped; each preset has a
# log of its own, shown if it fails.
workflows_begin() {
  python3 -c 'import json, sys
print("\n".join(sorted(p["name"] for p in json.load(open(sys.argv[1]))["configurePresets"]
                       if p.get("inherits") == "cross")))' CMakePresets.json >"$scratch/presets"
  echo "$cross" | sort | diff - "$scratch/presets" ||
    fail "the cross presets are not the architectures of packaging/architectures but $host_arch"
  # shellcheck disable=SC2016 # expanded by the stream's shell
  start cross bash -c "$(declare -f workflow)"'
    for preset in $1; do
      workflow "$preset" >"$0/$preset.log" 2>&1 || { cat "$0/$preset.log" && exit 1; }
    done' "$scratch" "$cross"
}

# A workflow leaves no Wine behind when it returns.
wine_left() {
  grep -F -l -s "WINEPREFIX=$1/build/windows/wine" /proc/[0-9]*/environ | tr '\n' ' ' || true
}

workflows_here() {
  for preset in sanitize clang windows; do
    quiet "$preset" workflow "$preset"
    [ -z "$(wine_left "$PWD")" ] || fail "the windows workflow left Wine running: $(wine_left "$PWD")"
    pass "the $preset workflow passes: $(summary "$preset")"
  done
  # A Clang build packs, with notices of the C++ runtime it linked, GCC's.
  quiet clang-pack cpack --config build/clang/CPackConfig.cmake -B "$scratch/clang-pack"
  tar -xzOf "$scratch/clang-pack/addizione-$version-linux-x86_64-local.tar.gz" \
    "addizione-$version-linux-x86_64-local/NOTICES.txt" | grep "^gcc-[0-9]* " >/dev/null ||
    fail "the Clang build's notices name no GCC runtime"
  pass "the Clang build packs, its notices naming GCC's runtime"
  quiet msi sh .ci/msi-wine.sh
  pass "the MSI puts its folder at the end of the PATH and takes just that off, upgrades," \
    "refuses an older version and is removed under Wine"
}

# Ctrl-C during a workflow's dialogue test (SIGINT to its process group) fails the workflow and
# packs nothing; CMake 3.25 goes on to the package step, which refuses. On this machine it is the
# Windows workflow, whose Wine must be gone within seconds and leave nothing in /tmp, and the next
# run passes.
interrupt() {
  local preset=$1 dir="$sources/build/$1" status=0
  rm -f "$dir"/addizione-"$version"-*
  setsid "${runas[@]}" bash -c 'cd "$0" && exec cmake --workflow --preset "$1"' "$sources" \
    "$preset" >"$scratch/interrupted.log" 2>&1 </dev/null &
  local group=$!
  until pgrep -u "$who" -f dialogue_test.py >/dev/null; do
    kill -0 "$group" 2>/dev/null || fail "the $preset workflow ended before its dialogue test"
    sleep 0.2
  done
  sleep 1
  kill -INT -- "-$group" || fail "the $preset workflow could not be interrupted"
  wait "$group" || status=$?
  [ "$status" -ne 0 ] || { cat "$scratch/interrupted.log" >&2 &&
    fail "the interrupted $preset workflow exits 0"; }
  ! ls "$dir"/addizione-"$version"-* 2>/dev/null || fail "the interrupted $preset workflow packed"
  step="stopped the workflow itself"
  # CMake wraps the package step's message where the line fills, which the path's length moves.
  tr -s ' \n' '  ' <"$scratch/interrupted.log" |
    grep -q 'did not end: nothing is packed until the tests have run again' &&
    step="went on to the package step, which refused"
  echo "the $preset workflow interrupted exits $status; $(cmake --version | sed -n 1p) $step"
}

workflows_interrupted() {
  if [ "$suite" = host ]; then
    said=$(interrupt windows)
    sleep 15
    left=$(wine_left "$sources")
    [ -z "$left" ] || fail "Wine still runs 15 s after Ctrl-C: $left"
    left=$(find /tmp -maxdepth 2 -user "$user" ! -path "$scratch/*")
    [ -z "$left" ] || fail "the interrupted run left in /tmp: $left"
    quiet windows-again as_user 'cmake --workflow --preset windows'
    pass "$said; Wine is gone, nothing is left in /tmp, and the next run passes"
  else
    pass "$(interrupt default)"
  fi
}

workflows_cross() {
  finish cross
  for preset in $cross; do
    pass "the $preset workflow passes under qemu-user: $(summary "$preset")"
  done
}
