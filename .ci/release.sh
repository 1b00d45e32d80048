#!/bin/sh
# The release, as a maintainer makes it: packaging/release --sign, with a throwaway OpenPGP key in
# a GNUPGHOME of the check's own. build/release holds the twelve downloads, SHA256SUMS and its
# signature, which gpgv accepts and rejects once SHA256SUMS is changed; sha256sum --check accepts
# SHA256SUMS; the work tree and the folder above it are as they were; and each file of a
# download's name that the workflows wrote (build/default, build/windows; and build/arm64, the
# cross-built arm64 workflow's, which writes none) has the release's bytes.
# Packages: git gpg gpgv cmake ninja-build g++ libgtest-dev python3 debhelper dpkg-dev
# Packages: g++-mingw-w64-x86-64-win32 wine64 wine wixl msitools qemu-user-static mmdebstrap sbuild
# Packages: uidmap
set -eu
. .ci/lib.sh

needs_build default windows arm64
export GNUPGHOME="$scratch/gnupg"
mkdir -m 700 "$GNUPGHOME"
end_gpg() {
  gpgconf --kill all 2>/dev/null || true
  remove_scratch
}
trap end_gpg EXIT
gpg --batch --passphrase '' --quick-generate-key 'addizione release check <ci@addizione.invalid>' \
  ed25519 sign never 2>"$scratch/gpg.log" || { cat "$scratch/gpg.log" >&2 && fail "no key"; }
key=$(gpg --batch --with-colons --list-secret-keys 2>/dev/null |
  sed -n 's/^fpr:*\([0-9A-F]*\):$/\1/p' | head -n 1)
gpg --batch --export "$key" >"$scratch/key.gpg"

git status --porcelain --ignored=matching >"$scratch/tree.before"
# Others write in the folder above too (a shared /tmp, say): what the release would leave there
# is named after the project, as dpkg-buildpackage's files are.
ls -a .. | grep '^addizione' >"$scratch/parent.before" || true
packaging/release --sign "$key" >"$scratch/release.log" 2>&1 || {
  cat "$scratch/release.log" >&2
  fail "packaging/release failed"
}
git status --porcelain --ignored=matching | cmp -s - "$scratch/tree.before" ||
  fail "packaging/release changed the work tree: $(git status --porcelain --ignored=matching)"
{ ls -a .. | grep '^addizione' || true; } | cmp -s - "$scratch/parent.before" ||
  fail "packaging/release left files in the folder above"

listing=$(cd build/release && LC_ALL=C ls | tr '\n' ' ')
expected="SHA256SUMS SHA256SUMS.asc addizione-$version-linux-aarch64.buildinfo"
expected="$expected addizione-$version-linux-aarch64.tar.gz"
expected="$expected addizione-$version-linux-x86_64.buildinfo"
expected="$expected addizione-$version-linux-x86_64.tar.gz addizione-$version-win64.buildinfo"
expected="$expected addizione-$version-win64.msi addizione-$version-win64.zip"
expected="$expected addizione-$version.tar.gz"
expected="$expected addizione_${version}_amd64.buildinfo addizione_${version}_amd64.deb"
expected="$expected addizione_${version}_arm64.buildinfo addizione_${version}_arm64.deb "
[ "$listing" = "$expected" ] || fail "build/release holds $listing"
(cd build/release && sha256sum --check --strict --quiet SHA256SUMS) ||
  fail "sha256sum --check does not accept build/release/SHA256SUMS"
[ "$(grep -c . build/release/SHA256SUMS)" -eq 12 ] || fail "SHA256SUMS lists no twelve downloads"
gpgv --keyring "$scratch/key.gpg" build/release/SHA256SUMS.asc build/release/SHA256SUMS \
  >"$scratch/gpgv.log" 2>&1 || { cat "$scratch/gpgv.log" >&2 && fail "gpgv rejects SHA256SUMS"; }
sed 's/^./0/' build/release/SHA256SUMS >"$scratch/SHA256SUMS"
if gpgv --keyring "$scratch/key.gpg" build/release/SHA256SUMS.asc "$scratch/SHA256SUMS" \
  >/dev/null 2>&1; then
  fail "gpgv accepts a changed SHA256SUMS"
fi

# One set of bytes for each name: what the README's test command and the other workflows wrote.
same=""
for made in build/default build/windows build/arm64; do
  for file in "$made"/addizione-*; do
    case $file in *.json | "$made/addizione-*") continue ;; esac
    release=build/release/$(basename "$file")
    [ -e "$release" ] || release=build/release/$(basename "$file" .sha256)
    [ -e "$release" ] || fail "$file has a download's name, and the release has no such download"
    if [ "${file%.sha256}" != "$file" ]; then
      (cd build/release && sha256sum --check --strict --quiet "$OLDPWD/$file") ||
        fail "$file does not match the release's $(basename "$release")"
    else
      cmp "$file" "$release" || fail "$file is not the release's $(basename "$release")"
    fi
    same="$same $(basename "$file")"
  done
done
pass "packaging/release makes build/release, signed and checked; the workflows' files of a" \
  "download's name have the release's bytes"
sed -n 's/^release: /  - /p' "$scratch/release.log"
echo "  - ls -l build/release:"
(cd build/release && LC_ALL=C ls -l | sed 's/^/    /')
echo "  - the same bytes in the workflows' builds:$same"
echo "  - gpgv: $(grep 'Good signature' "$scratch/gpgv.log")"
