#!/bin/sh
# A plain copy of the files git tracks, with neither git nor a filled-in stamp: configure says that
# packages store the time of the newest debian/changelog entry and that the build record names no
# commit, the README's two commands pass with no git to be run, a copy in another folder packs the
# same bytes, the zip's record says why it names no commit, and a SOURCE_DATE_EPOCH that the user
# gives still wins.
# Packages: git cmake ninja-build g++ libgtest-dev python3 g++-mingw-w64-x86-64-win32 wine64 wine
set -eu
. .ci/lib.sh

for copy in first second-copy-elsewhere; do
  mkdir "$scratch/$copy"
  git ls-files -z | xargs -0 cp --parents -t "$scratch/$copy"
  (cd "$scratch/$copy" && without git -- sh .ci/readme.sh) >"$scratch/$copy.log" 2>&1 || {
    cat "$scratch/$copy.log" >&2
    fail "the README's commands fail in a plain copy"
  }
done
said=$(grep -- '-- Sources:' "$scratch/first.log" | head -n 1)
case $said in
  *"neither a git checkout nor a source tarball; packages store the time of the newest"*) ;;
  *) fail "configure says: $said" ;;
esac
case $said in
  *"debian/changelog entry, "*", and a build record names no commit, "*) ;;
  *) fail "configure says: $said" ;;
esac
(cd "$scratch/first" && without git -- sh .ci/workflow.sh windows) >"$scratch/zip.log" 2>&1 || {
  cat "$scratch/zip.log" >&2
  fail "the windows workflow fails in a plain copy"
}
grep -qx 'Git-Commit: none: the sources were neither a git checkout nor a source tarball' \
  "$scratch"/first/build/windows/*.buildinfo ||
  fail "the zip's record does not say why it names no commit"
built="$scratch/first/build/default"
for package in "$built"/*.tar.gz; do
  cmp "$package" "$scratch/second-copy-elsewhere/build/default/${package#"$built"/}" ||
    fail "$package differs between two plain copies"
done
given=$(cd "$scratch/first" && SOURCE_DATE_EPOCH=1234567890 without git -- \
  cmake --preset default -B "$scratch/given" | grep -- '-- Sources:')
case $given in
  *"packages store SOURCE_DATE_EPOCH, 1234567890"*) ;;
  *) fail "with SOURCE_DATE_EPOCH given, configure says: $given" ;;
esac
pass "a plain copy builds and packs without git, to the same bytes twice: $said"
