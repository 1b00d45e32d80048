#!/bin/sh
# The arm64 downloads as Debian's arm64 build machines make them, and made again from their
# record: packaging/release builds them with packaging/arm64-native, natively in a clean arm64
# root under qemu-user (build/release-work/debian-arm64). Their .buildinfo says it was built on
# arm64 and names the arm64 toolchain; the package's Built-Using and the notices of the package
# and the tarball name the same source packages, at versions that the record names. A second,
# fresh root with the versions that the .buildinfo names (where the mirror still has them) then
# builds the same bytes of the .deb, its dbgsym package and the tarball.
# Packages: qemu-user-static mmdebstrap sbuild uidmap dpkg-dev
set -eu
. .ci/lib.sh

needs_build debian-arm64
out=$(folder debian-arm64)
record="$out/addizione_${version}_arm64.buildinfo"
deb="$out/addizione_${version}_arm64.deb"
tarball="addizione-$version-linux-aarch64.tar.gz"
grep -qx 'Build-Architecture: arm64' "$record" || fail "$record names another Build-Architecture"
# The toolchain's packages, named as on the machine that ran them: the arm64 ones.
toolchain=""
for package in 'g++-[0-9]*' 'gcc-[0-9]*' binutils-aarch64-linux-gnu libc6-dev \
  'libstdc++-[0-9]*-dev' 'libgcc-[0-9]*-dev'; do
  line=$(sed -n "s/^ \($package (= [^)]*)\),*\$/\1/p" "$record")
  [ -n "$line" ] || fail "$record names no $package"
  toolchain="$toolchain${toolchain:+, }$line"
done

# The notices follow what was linked, as the package's Built-Using names it, at versions of the
# record: a source package's version is that of the binary packages built from it.
built_using=$(dpkg-deb --field "$deb" Built-Using)
[ -n "$built_using" ] || fail "$deb has no Built-Using"
expected=$(echo "$built_using" | sed 's/ (= \([^)]*\))/ \1/g; s/, /\n/g')
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/addizione/NOTICES.gz | zcat \
  >"$scratch/deb.NOTICES"
[ "$(headings "$scratch/deb.NOTICES")" = "$expected" ] ||
  fail "the notices of $deb name other components than its Built-Using: $built_using"
unpack "$out/$tarball" "$scratch/tar"
[ "$(headings "$(sole "$scratch/tar/*/NOTICES.txt")")" = "$expected" ] ||
  fail "the notices of $tarball name other components than the package's Built-Using"
echo "$expected" | while read -r source pinned; do
  grep -q "^ [^ ]* (= $pinned),*$" "$record" ||
    fail "$record names no package at $source's version $pinned, which Built-Using names"
done

begun=$(date +%s)
packaging/arm64-native --like "$record" "build/release-work/arm64/addizione-$version" \
  "$scratch/second" >"$scratch/second.log" 2>&1 || {
  cat "$scratch/second.log" >&2
  fail "packaging/arm64-native --like $record failed"
}
second=$(($(date +%s) - begun))
for file in "addizione_${version}_arm64.deb" "addizione-dbgsym_${version}_arm64.deb" \
  "$tarball" "$tarball.sha256"; do
  cmp "$out/$file" "$scratch/second/$file" || fail "$file differs when built again"
done
# What the second root held of what the first record names.
built_with "$record" >"$scratch/first.depends"
built_with "$scratch/second/addizione_${version}_arm64.buildinfo" >"$scratch/second.depends"
other=$(comm -23 "$scratch/first.depends" "$scratch/second.depends" | tr '\n' ' ')

pass "the release's arm64 downloads, built natively under qemu-user, are built again with the" \
  "same bytes in a second root from their record"
echo "  - Build-Architecture: arm64; $toolchain"
echo "  - Built-Using: $built_using"
for build in "$out:the release" "$scratch/second:the second root"; do
  (cd "${build%:*}" && sha256sum "addizione_${version}_arm64.deb" "$tarball") |
    sed "s/^/  - /; s/\$/ (${build##*:})/"
done
echo "  - the second build took $second s, its root made included"
echo "  - the second root held every version the record names${other:+ but $other}"
