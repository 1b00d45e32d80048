#!/bin/sh
# The README's two commands, as a new user types them: the first builds the program and must answer
# 3 4 with 7, byte for byte; the second builds and runs every test and packs (build/default). CI's
# build has warnings as errors, which the commands keep from the configure before them.
# Packages: cmake ninja-build g++ libgtest-dev python3 locales
set -eu
. .ci/lib.sh

strict default
answer=$(printf 'Inserisci due numeri da addizionare\nLa loro somma \350 7\n' | od -An -tx1)
got=$(echo 3 4 | { cmake --preset default >&2 && cmake --build --preset default >&2 &&
  build/default/addizione; } | od -An -tx1)
[ "$got" = "$answer" ] || fail "the program did not answer 3 4 with 7"
cmake --workflow --preset default
pass "the README's two commands pass"
