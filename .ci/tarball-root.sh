#!/bin/sh
# A Linux tarball holds one folder with the stripped program, its documents and the notices of
# the code of others it carries, and the program
# needs no file of the system: it passes the dialogue tests in a root that holds nothing else.
#     .ci/tarball-root.sh BUILD    (default, the workflow's tarball, or debian-arm64, the native
#                                   arm64 build's, under a static qemu started inside the root;
#                                   both are the release's)
# Packages: python3 binutils binutils-aarch64-linux-gnu qemu-user-static gcc
set -eu
. .ci/lib.sh

[ $# -eq 1 ] || fail "usage: .ci/tarball-root.sh BUILD"
needs_build "$1"
unpack "$(sole "$(folder "$1")/addizione-*-linux-*.tar.gz")" "$scratch/tar"
unpacked=$(sole "$scratch/tar/addizione-*-linux-*")
listing=$(LC_ALL=C ls -A "$unpacked" | tr '\n' ' ')
[ "$listing" = "NOTICES.txt README.md addizione addizione.1 changelog copyright " ] ||
  fail "the tarball holds $listing"
cmp "$unpacked/README.md" README.md || fail "the tarball's README.md differs"
cmp "$unpacked/addizione.1" doc/addizione.1 || fail "the tarball's manual page differs"
for document in changelog copyright; do
  cmp "$unpacked/$document" "debian/$document" || fail "the tarball's $document differs"
done
mkdir "$scratch/empty"
cp "$unpacked/addizione" "$scratch/empty/"
if [ "${1#*arm64}" != "$1" ]; then
  stripped aarch64-linux-gnu-nm "$scratch/empty/addizione" || fail "the program is not stripped"
  cc -O2 -o "$scratch/qemu-in-root" .ci/qemu-in-root.c
  dialogue_tests --line-end lf -- "$scratch/qemu-in-root" "$(command -v qemu-aarch64-static)" \
    "$scratch/empty" /addizione
else
  stripped nm "$scratch/empty/addizione" || fail "the program is not stripped"
  dialogue_tests --line-end lf -- chroot "$scratch/empty" /addizione
fi
pass "the $1 tarball's program is stripped and passes the dialogue tests alone in an empty root"
