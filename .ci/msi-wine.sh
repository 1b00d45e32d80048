#!/bin/sh
# The MSI (build/windows) holds the zip's files and the tables that put their folder on the PATH
# and keep one copy installed, and does so under Wine, in a prefix of its own made anew in the
# build tree: a silent install puts the files in Program Files\addizione and the folder on the
# machine's PATH, so that in a new Wine session addizione, run by name, answers 3 4 with the
# 56 bytes; the uninstall entry names it, its version, publisher and size; an MSI of a lower
# version, made here from the same files, is upgraded to one copy of the new version and refused
# over it; and a silent removal leaves no file, no entry, and the PATH as it was.
# Packages: python3 cmake wine64 wine wixl msitools
set -eu
. .ci/lib.sh

needs_build windows
msi=$(sole "build/windows/addizione-$version-win64.msi")
unpack "$(sole "build/windows/addizione-$version-win64.zip")" "$scratch/zip"
files="$scratch/zip/addizione-$version-win64"
older=0.9.0
mkdir "$scratch/msi"
cp "$msi" "$scratch/msi/new.msi"
python3 packaging/msi.py "$scratch/msi/old.msi" --folder "$files" --version "$older" --date 0 \
  --wixl wixl --msibuild msibuild

# table MSI NAME: the rows of the table NAME, without msiinfo's three lines of its layout.
table() {
  msiinfo export "$1" "$2" | tr -d '\r' | tail -n +4
}
property() {
  table "$1" Property | sed -n "s/^$2	//p"
}
new_code=$(property "$msi" ProductCode)
old_code=$(property "$scratch/msi/old.msi" ProductCode)
[ "$(property "$msi" ProductVersion)" = "$version" ] || fail "the MSI is not of version $version"
[ "$(property "$msi" UpgradeCode)" = "$(property "$scratch/msi/old.msi" UpgradeCode)" ] ||
  fail "the MSIs of $older and $version have other upgrade codes"
[ "$new_code" != "$old_code" ] || fail "the MSIs of $older and $version have one product code"
tab=$(printf '\t')
[ "$(table "$msi" Environment)" = "PATH${tab}=-*PATH${tab}[INSTALLDIR];[~]${tab}Program" ] ||
  fail "the Environment table is not the PATH entry of the program's component: " \
    "$(table "$msi" Environment)"
for action in RemoveEnvironmentStrings WriteEnvironmentStrings RemoveExistingProducts; do
  table "$msi" InstallExecuteSequence | grep -q "^$action$tab" ||
    fail "the MSI does not run $action"
done
table "$msi" LaunchCondition | grep -q '^NOT WIX_DOWNGRADE_DETECTED	A newer version' ||
  fail "the MSI does not refuse to go over a newer version"
size=$(property "$msi" ARPSIZE)
bytes=$(cat "$files/addizione.exe" "$files/README.md" "$files/NOTICES.txt" | wc -c)
[ "$size" = $(((bytes + 1023) / 1024)) ] || fail "ARPSIZE is $size KiB, the files $bytes bytes"

emulator=$(sed -n 's/^CMAKE_CROSSCOMPILING_EMULATOR:STRING=//p' build/windows/CMakeCache.txt |
  tr ';' ' ')
wineserver=$(sed -n 's/^ADDIZIONE_WINESERVER:FILEPATH=//p' build/windows/CMakeCache.txt)
prefix="$PWD/build/windows/msi-wine"
rm -rf --one-file-system "$prefix"
# No Mono or Gecko to offer: a dialog would wait for a click.
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wine_stop "$wineserver"; rm -rf --one-file-system "$prefix"; remove_scratch' EXIT
# session: a new Wine session. Its server and background services keep open any pipe they
# inherit, so they start with none, and every command below writes to files.
session() {
  mkdir -p "$prefix"
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w
  "$wineserver" -p </dev/null >/dev/null 2>&1
  # shellcheck disable=SC2086
  $emulator wineboot --init </dev/null >/dev/null 2>&1
}
# run OUTPUT COMMAND...: a Windows command under Wine, from the folder of the MSIs; its output goes
# to OUTPUT and its errors to OUTPUT.err.
run() {
  output=$1 && shift
  # shellcheck disable=SC2086
  (cd "$scratch/msi" && $emulator "$@" <"$scratch/input" >"$output" 2>"$output.err")
}
: >"$scratch/input"
# value KEY NAME: the data of the registry value, or nothing where there is none.
value() {
  run "$scratch/reg" reg query "$1" /v "$2" || return 0
  tr -d '\r' <"$scratch/reg" | sed -n "s/^    $2    REG_[A-Z_]*    //p"
}
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# entries: "CODE VERSION" of each uninstall entry that names addizione.
entries() {
  run "$scratch/entries" reg query "$uninstall" /s || fail "reg cannot list the uninstall entries"
  tr -d '\r' <"$scratch/entries" | awk '
    /^HKEY_/ { key = $0; sub(/.*\\/, "", key); name = "" }
    $1 == "DisplayName" { name = $3 }
    $1 == "DisplayVersion" { print key, $3, name }' | sed -n 's/ addizione$//p'
}
# msiexec OPTION MSI: msiexec silent, with a log to show where it fails.
msiexec() {
  run "$scratch/msiexec" msiexec "$1" "$2" /qn /l*v "$2.log"
}
installed="$prefix/drive_c/Program Files/addizione"
# holds_the_zip: the installed folder holds the zip's files, the same bytes, and no others.
holds_the_zip() {
  # shellcheck disable=SC2012 # names of the MSI's own, to show as they are
  listing=$(LC_ALL=C ls "$installed" 2>&1 | tr '\n' ' ')
  [ "$listing" = "NOTICES.txt README.md addizione.exe " ] ||
    fail "Program Files\\addizione holds $listing"
  for name in addizione.exe README.md NOTICES.txt; do
    cmp -s "$installed/$name" "$files/$name" || fail "the installed $name is not the zip's"
  done
}
# is_clean: no file, no entry, and the PATH as before.
is_clean() {
  [ ! -e "$installed" ] || fail "$1 leaves Program Files\\addizione: $(ls "$installed")"
  [ -z "$(entries)" ] || fail "$1 leaves the uninstall entries $(entries)"
  [ "$(value "$environment" PATH)" = "$before" ] ||
    fail "$1 leaves the PATH $(value "$environment" PATH), not $before"
}

session
before=$(value "$environment" PATH)
[ -n "$before" ] || fail "a new Wine prefix has no PATH"
msiexec /i new.msi || fail "msiexec /i $msi /qn failed"
holds_the_zip
after=$(value "$environment" PATH)
[ "$after" = "C:\\Program Files\\addizione\\;$before" ] ||
  fail "the PATH is $after after the install, with $before before it"
[ "$(entries)" = "$new_code $version" ] || fail "the uninstall entries are $(entries)"
entry="$uninstall\\$new_code"
for pair in "DisplayName=addizione" "DisplayVersion=$version" "Publisher=the addizione authors" \
  "Size=$size" "UninstallString=MsiExec.exe /X$new_code" "NoModify=0x1"; do
  [ "$(value "$entry" "${pair%%=*}")" = "${pair#*=}" ] ||
    fail "the uninstall entry has ${pair%%=*} $(value "$entry" "${pair%%=*}"), not ${pair#*=}"
done
estimated=$(value "$entry" EstimatedSize)

session
printf '3 4\n' >"$scratch/input"
run "$scratch/answer" cmd /c addizione || fail "cmd /c addizione failed"
: >"$scratch/input"
printf 'Inserisci due numeri da addizionare\r\nLa loro somma \350 7\r\n' >"$scratch/expected"
if ! cmp -s "$scratch/answer" "$scratch/expected" || [ -s "$scratch/answer.err" ]; then
  fail "addizione run by name answered $(od -An -c "$scratch/answer" | tr -s ' \n' ' ')" \
    "and $(cat "$scratch/answer.err")"
fi

msiexec /x new.msi || fail "msiexec /x $msi /qn failed"
is_clean "the removal"
session
printf '3 4\n' >"$scratch/input"
if run "$scratch/gone" cmd /c addizione || [ -s "$scratch/gone" ]; then
  fail "addizione still runs by name after the removal"
fi
: >"$scratch/input"

msiexec /i old.msi || fail "msiexec /i of an MSI of $older failed"
[ "$(entries)" = "$old_code $older" ] || fail "the uninstall entries are $(entries)"
msiexec /i new.msi || fail "msiexec /i $msi /qn over $older failed"
upgraded=$(entries)
[ "$upgraded" = "$new_code $version" ] || fail "the upgrade leaves the entries $upgraded"
holds_the_zip
[ "$(value "$environment" PATH)" = "$after" ] ||
  fail "the upgrade leaves the PATH $(value "$environment" PATH)"
# msiexec ends with ERROR_INSTALL_FAILURE, 1603, of which the exit status keeps the low byte.
status=0
msiexec /i old.msi || status=$?
[ "$status" = $((1603 % 256)) ] || fail "msiexec /i of $older over $version ended with $status"
[ "$(entries)" = "$new_code $version" ] || fail "$older over $version leaves $(entries)"
holds_the_zip
[ "$(value "$environment" PATH)" = "$after" ] ||
  fail "$older over $version leaves the PATH $(value "$environment" PATH)"
msiexec /x new.msi || fail "msiexec /x $msi /qn failed after the upgrade"
is_clean "the removal after the upgrade"

pass "the MSI installs addizione on the PATH under Wine, upgrades, refuses an older version and" \
  "removes it all"
# The answer as printf would write it.
answer=$(LC_ALL=C sed -e 's/\r$/\\r/' -e 's/\xe8/\\350/' -e 's/$/\\n/' "$scratch/answer" |
  tr -d '\n')
printf '  - %s\n' "PATH before the install: $before" "PATH after the install:  $after" \
  "PATH after the removal:  $(value "$environment" PATH)" \
  "addizione run by name, fed 3 4, answers $(wc -c <"$scratch/answer") bytes: $answer" \
  "uninstall entry $entry:" \
  "  DisplayName addizione, DisplayVersion $version, Publisher the addizione authors," \
  "  Size $size (KiB, from ARPSIZE), EstimatedSize $estimated (Wine costs nothing)" \
  "upgrade from $older ($old_code): the entries are then $upgraded" \
  "$older over $version: refused, exit status $status (1603), $version stays"
