#!/bin/sh
# What a user of the Debian package gets (build/default): a stripped program on the PATH that
# checksec finds Full RELRO, NX and PIE in and that passes the dialogue tests, the manual page, the
# changelog and the copyright file; and nothing of it left once it is removed. Installs the package
# on this machine, and removes it again.
# Packages: checksec man-db binutils python3
set -eu
. .ci/lib.sh

needs_build default
dpkg -i "$(sole 'build/default/addizione_*.deb')" >/dev/null
[ "$(command -v addizione)" = /usr/bin/addizione ] || fail "addizione is not /usr/bin/addizione"
stripped nm /usr/bin/addizione || fail "/usr/bin/addizione is not stripped"
# What security tooling reads off the installed program: nothing short of these three will do.
hardening=$(checksec --file=/usr/bin/addizione --output=csv)
case "$hardening" in
  "Full RELRO,"*",NX enabled,PIE enabled,"*) ;;
  *) fail "checksec finds no Full RELRO, NX or PIE in /usr/bin/addizione: $hardening" ;;
esac
dialogue_tests --line-end lf -- addizione
[ "$(man -w addizione)" = /usr/share/man/man1/addizione.1.gz ] || fail "man finds no addizione(1)"
man addizione | grep -q 'addizione - add two whole numbers' || fail "the manual page is not shown"
docs=/usr/share/doc/addizione
zcat $docs/changelog.gz | cmp - doc/changelog || fail "the installed changelog differs"
# The project's copyright file, and behind it the code of others that the program carries.
head -c "$(wc -c <doc/copyright)" $docs/copyright | cmp - doc/copyright ||
  fail "the installed copyright file does not start with doc/copyright"
grep -q '^The code of others in addizione$' $docs/copyright ||
  fail "the installed copyright file names no code of others"
dpkg -r addizione >/dev/null
for left in /usr/bin/addizione /usr/share/man/man1/addizione.1.gz $docs; do
  [ ! -e "$left" ] || fail "removing the package left $left behind"
done
pass "the Debian package installs, runs, shows its manual page and its changelog, and is removed" \
  "(checksec: $hardening)"
