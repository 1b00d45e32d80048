#!/bin/sh
# The version is written once, in project() in CMakeLists.txt (configure fails unless the newest
# debian/changelog entry names it too). Every other place that shows it, the manual page and the
# documents with their download names, must show that one.
# Packages: grep
set -eu
. .ci/lib.sh

project=$(sed -n '/^project(/,/)/s/^ *VERSION \([^ ]*\)$/\1/p' CMakeLists.txt)
[ -n "$project" ] || fail "found no VERSION in project() in CMakeLists.txt"
shown=$(git ls-files -z -- '*.md' 'doc/*.1' | xargs -0 grep -noE \
  'addizione[-_ ][0-9]+\.[0-9]+\.[0-9]+|[Vv]ersion [0-9]+\.[0-9]+\.[0-9]+' || true)
others=$(echo "$shown" | grep -vE "[-_ ]$project\$" || true)
[ -z "$others" ] || fail "these show a version other than project()'s $project: $others"
[ -n "$shown" ] || fail "no document shows the version"
grep -q "^\.TH ADDIZIONE 1 [0-9-]* \"addizione $project\"" doc/addizione.1 ||
  fail "the manual page's title line does not name addizione $project"
pass "the manual page and the documents show project()'s version $project in" \
  "$(echo "$shown" | wc -l) places"
