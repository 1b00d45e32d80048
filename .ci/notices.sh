#!/bin/sh
# The notices of each download, and the Debian package's Built-Using, name exactly the Debian source
# packages whose files the linker read for its program, no more and no fewer, each at the version
# installed here:
#     .ci/notices.sh BUILD...    (debian, windows, default; .ci/arm64-native.sh checks the native
#                                 arm64 build's)
# Packages: dpkg-dev
set -eu
. .ci/lib.sh

# "SOURCE VERSION" of each source package that owns a file the linker read, in name order.
linked() {
  for file in $(tr ' ' '\n' <"$(folder "$1")/addizione.link.d" | grep '^/' | grep -v ':$'); do
    real=$(realpath "$file")
    case $real in "$PWD"/*) continue ;; esac
    # With merged /usr, dpkg may know the file without its /usr.
    dpkg-query --search "$real" 2>/dev/null || dpkg-query --search "${real#/usr}" ||
      fail "no package owns $real"
  done | sed 's/: .*//; s/, /\n/g' | sort -u |
    xargs dpkg-query --show --showformat='${source:Package} ${source:Version}\n' | sort -u
}
needs_build "$@"
for preset in "$@"; do
  expected=$(linked "$preset")
  dir=$(folder "$preset")
  [ -n "$expected" ] || fail "$dir's linker read no file of any package"
  mkdir "$scratch/$preset"
  for archive in "$dir"/addizione-*-linux-*.tar.gz "$dir"/*.zip; do
    [ -e "$archive" ] || continue
    unpack "$archive" "$scratch/$preset/unpacked"
    notices=$(sole "$scratch/$preset/unpacked/*/NOTICES.txt")
    [ "$(headings "$notices")" = "$expected" ] ||
      fail "the notices of $archive name $(headings "$notices" | tr '\n' ';'), not the linked" \
        "$(echo "$expected" | tr '\n' ';')"
  done
  for deb in "$dir"/addizione_*.deb; do
    [ -e "$deb" ] || continue
    built_using=$(echo "$expected" | sed 's/ \(.*\)/ (= \1)/' | paste -sd, | sed 's/,/, /g')
    [ "$(dpkg-deb --field "$deb" Built-Using)" = "$built_using" ] ||
      fail "$deb says Built-Using: $(dpkg-deb --field "$deb" Built-Using), not $built_using"
    dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/addizione/NOTICES.gz | zcat \
      >"$scratch/$preset/NOTICES"
    [ "$(headings "$scratch/$preset/NOTICES")" = "$expected" ] ||
      fail "the notices of $deb name other components than those linked"
  done
done
pass "the notices and Built-Using of $* name exactly the source packages linked in"
