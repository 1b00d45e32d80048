#!/bin/sh
# The windows workflow's MSI, or MSI with ZIP's files (sh .ci/msi-wine.sh [MSI ZIP]), under Wine in
# a prefix of its own: it puts addizione in Program Files\addizione and that folder at the end of
# the machine's PATH, where addizione run by name adds 3 and 4, and removed takes just that folder
# off; it upgrades an older version (made here with packaging/Msi.cmake) to one copy with one PATH
# entry, refuses the older over it, and removed leaves no file and the PATH as it was.
# Needs the packages wine64 wine wixl msitools faketime.
set -eu
fail() { printf 'msi-wine failed: %s\n' "$*" >&2 && exit 1; }
version=$(dpkg-parsechangelog -S Version)
msi=${1:-build/windows/addizione-$version-win64.msi}
zip=${2:-build/windows/addizione-$version-win64.zip}
[ -f "$msi" ] && [ -f "$zip" ] || fail "no $msi or $zip: run cmake --workflow --preset windows first"
zip=$(realpath "$zip")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' INT TERM HUP
mkdir "$scratch/zip"
(cd "$scratch/zip" && cmake -E tar xf "$zip")
files="$scratch/zip/addizione-$version-win64"
older=0.9.0
mkdir "$scratch/msi" "$scratch/prefix"
cp "$msi" "$scratch/msi/new.msi"
cat >"$scratch/older.cmake" <<'EOF'
include(packaging/Msi.cmake)
addizione_msi("${FOLDER}" "${OUTPUT}" ${VERSION} 0)
EOF
cmake -DFOLDER="$files" -DOUTPUT="$scratch/msi/old.msi" -DVERSION=$older -P "$scratch/older.cmake"

# The Wine that the build's tests run, as they run it.
cache=build/windows/CMakeCache.txt
emulator=$(sed -n 's/^CMAKE_CROSSCOMPILING_EMULATOR:STRING=//p' "$cache" | tr ';' ' ')
wineserver=$(sed -n 's/^ADDIZIONE_WINESERVER:FILEPATH=//p' "$cache")
# No Mono or Gecko to offer, as a dialog would wait for a click; no menus in HOME. Debian 13's
# Wine aborts wherever TMPDIR is set.
unset TMPDIR
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all \
  WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
trap 'sh tests/wine_server.sh stop "$wineserver"; rm -rf "$scratch"' EXIT
# Wine's server and services keep open any pipe they inherit, so every command reads and writes
# files, and reads nothing but where told.
exec </dev/null
"$wineserver" -p >/dev/null 2>&1 || fail "Wine's server does not start"
$emulator wineboot --init >/dev/null 2>&1 || fail "wineboot --init fails"

# run COMMAND...: a Windows command, in the folder of the MSIs, its output in $scratch/out.
run() {
  (cd "$scratch/msi" && $emulator "$@" >"$scratch/out" 2>&1)
}
msiexec() {
  run msiexec "$1" "$2" /qn || fail "msiexec $1 $2 /qn ended with $?: $(cat "$scratch/out")"
}
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
# path: the machine's PATH, without empty entries, which Windows skips: Wine's removal of an entry
# at the end leaves its separator.
path() {
  run reg query "$environment" /v PATH || :
  tr -d '\r' <"$scratch/out" | sed -n 's/^    PATH    REG_[A-Z_]*    //p' |
    sed 's/;;*/;/g; s/;$//'
}
# versions: the version of each installed program named addizione, one a line.
versions() {
  run reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s ||
    { echo "(none: reg fails, $(cat "$scratch/out"))" && return; }
  tr -d '\r' <"$scratch/out" | awk '/^HKEY_/ { key = $0 } $1 == "DisplayName" { name[key] = $3 }
    $1 == "DisplayVersion" { version[key] = $3 }
    END { for (key in name) if (name[key] == "addizione") print version[key] }'
}
installed="$WINEPREFIX/drive_c/Program Files/addizione"
# state WHEN VERSION PATH: after WHEN, VERSION alone is installed, the zip's files, and the PATH
# is PATH; VERSION empty, nothing is, not even the folder.
state() {
  [ "$(versions)" = "$2" ] || fail "$1 leaves installed: $(versions | tr '\n' ' ')"
  [ "$(path)" = "$3" ] || fail "$1 leaves the PATH $(path), not $3"
  [ -n "$2" ] || [ ! -e "$installed" ] || fail "$1 leaves Program Files\\addizione"
  [ -z "$2" ] || diff -r "$files" "$installed" >&2 || fail "$1 leaves other files than the zip's"
}

before=$(path)
after="$before;C:\\Program Files\\addizione\\"
msiexec /i new.msi
state "the install" "$version" "$after"
# A program started from Linux takes the machine's environment as it is now, new PATH and all.
printf '3 4\n' >"$scratch/in"
run cmd /c addizione <"$scratch/in" || :
printf 'Inserisci due numeri da addizionare\r\nLa loro somma \350 7\r\n' >"$scratch/expected"
cmp -s "$scratch/out" "$scratch/expected" ||
  fail "addizione run by name answered $(od -An -c "$scratch/out" | tr -s ' \n' ' ')"
# Another installer adds its folder after addizione's, which the removal keeps.
run reg add "$environment" /v PATH /t REG_EXPAND_SZ /d "$after;C:\\Tools" /f ||
  fail "reg add ends with $?: $(cat "$scratch/out")"
msiexec /x new.msi
state "the removal" "" "$before;C:\\Tools"
before="$before;C:\\Tools"
after="$before;C:\\Program Files\\addizione\\"

msiexec /i old.msi
state "the install of $older" "$older" "$after"
msiexec /i new.msi
state "the upgrade from $older" "$version" "$after"
if run msiexec /i old.msi /qn; then fail "msiexec installs $older over $version"; fi
state "$older over $version" "$version" "$after"
msiexec /x new.msi
state "the removal after the upgrade" "" "$before"

echo "ok: the MSI puts addizione at the end of the PATH under Wine, where it adds 3 and 4 run by \
name, and removed takes just that folder off; it upgrades $older to one copy, refuses $older over \
it and removes it all"
