#!/bin/sh
# A system without dpkg, as any outside Debian's family: from a fresh clone, the README's two
# commands pass in a mount namespace where dpkg, dpkg-deb and dpkg-query are files that cannot be
# run, and they pack the tarball alone, with no Debian package and no build record, and with
# notices that name the libraries linked in by file.
# Packages: git
set -eu
. .ci/lib.sh

git clone --quiet . "$scratch/without-dpkg"
(cd "$scratch/without-dpkg" && without dpkg dpkg-deb dpkg-query -- sh .ci/readme.sh) \
  >"$scratch/log" 2>&1 || {
  cat "$scratch/log" >&2
  fail "the README's commands failed without dpkg"
}
built="$scratch/without-dpkg/build/default"
sole "$built/addizione-*-linux-*.tar.gz" >/dev/null
sole "$built/addizione-*-linux-*.tar.gz.sha256" >/dev/null
unpack "$(sole "$built/addizione-*-linux-*.tar.gz")" "$scratch/unpacked"
tr '\n' ' ' <"$(sole "$scratch/unpacked/*/NOTICES.txt")" |
  grep -q 'this names the files that were linked in: .*libc\.a' ||
  fail "the tarball's notices name no library"
if ls "$built"/*.deb "$built"/*.buildinfo 2>/dev/null; then
  fail "a Debian package or a build record was made without dpkg"
fi
pass "without dpkg, the README's commands pass and make the tarball alone"
