#!/bin/sh
# What a user of the Debian package gets (packaging/release's): a stripped program on the PATH that
# checksec finds Full RELRO, NX and PIE in and that passes the dialogue tests, the manual page, the
# changelog, the copyright file and the notices; and nothing of it left once it is removed.
# Installs the package on this machine, and removes it again whether the check passes or fails.
# Packages: checksec man-db binutils python3
set -eu
. .ci/lib.sh

needs_build debian
installed addizione && fail "addizione is installed already: remove it first (dpkg -r addizione)"
# Removed again whether the check passes or fails.
remove_package() {
  if installed addizione; then dpkg --purge addizione >/dev/null; fi
  remove_scratch
}
trap remove_package EXIT
dpkg -i "$(sole "$(folder debian)/addizione_*.deb")" >/dev/null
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
zcat $docs/changelog.gz | cmp - debian/changelog || fail "the installed changelog differs"
cmp $docs/copyright debian/copyright || fail "the installed copyright file differs"
zcat $docs/NOTICES.gz | grep -q '^The code of others in addizione$' ||
  fail "the installed notices name no code of others"
dpkg -r addizione >/dev/null
for left in /usr/bin/addizione /usr/share/man/man1/addizione.1.gz $docs; do
  [ ! -e "$left" ] || fail "removing the package left $left behind"
done
pass "the Debian package installs, runs, shows its manual page and its changelog, and is removed" \
  "(checksec: $hardening)"
