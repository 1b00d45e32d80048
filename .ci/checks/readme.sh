# The README's two commands as a new user types them, in a path with a space and a quote: the
# first must answer 3 4 with 7, byte for byte; the second builds and runs every test.
# shellcheck shell=bash disable=SC2154 # set by the driver, .ci/run, or a room before

readme_commands() {
  readme='cmake --preset default -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >&2
    echo 3 4 | { cmake --preset default >&2 && cmake --build --preset default >&2 &&
      build/default/addizione; } | od -An -tx1 >../answer
    cmake --workflow --preset default'
  answer=$(printf 'Inserisci due numeri da addizionare\nLa loro somma \350 7\n' | od -An -tx1)
  quiet readme as_user "$readme"
  [ "$(cat "$sources/../answer")" = "$answer" ] || fail "the program did not answer 3 4 with 7"
  # Its tarball holds the program built here: the README names it, and no download has its name.
  packed=$(cd "$sources/build/default" && echo *.tar.gz)
  grep -qF "\`build/default/$packed\`" README.md && ! grep -qF "| \`$packed\` |" README.md ||
    fail "the default workflow packs $packed, not the tarball of its own name that the README gives"
  pass "the README's two commands pass as $who in a path with a space and a quote:" \
    "$(summary readme)"
}
