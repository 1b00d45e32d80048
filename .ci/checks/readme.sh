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

# The README's check of a release is one command, which its guard stops: a source tarball that
# names a commit off main, or no commit (an option, say), checks nothing; one that names main's
# head reaches the check, which refuses a folder with no release in it.
readme_guard() {
  local guard="$scratch/guard" block stamp
  block=$(sed -n '/^dir=~\/Downloads\/addizione /,/^```$/p' README.md | sed '$d')
  git clone -q . "$guard/clone"
  git -C "$guard/clone" -c user.name=ci -c user.email=ci@addizione.invalid commit -q \
    --allow-empty -m "A commit off main"
  for stamp in "$(git -C "$guard/clone" rev-parse HEAD)" --orphan=evil "$(git rev-parse HEAD)"; do
    rm -rf "${guard:?}/home"
    mkdir -p "$guard/home/Downloads/addizione" "$guard/addizione-$version/packaging"
    echo "$stamp" >"$guard/addizione-$version/packaging/source-stamp"
    tar -C "$guard" -czf "$guard/home/Downloads/addizione/addizione-$version.tar.gz" \
      "addizione-$version"
    status=0
    (cd "$guard/clone" && HOME="$guard/home" bash -c "$block") >"$guard/said" 2>&1 </dev/null ||
      status=$?
    case $stamp in
      "$(git rev-parse HEAD)") grep -q '^release: ' "$guard/said" ;;
      *) ! grep -q '^release: ' "$guard/said" && [ -z "$(git -C "$guard/clone" branch --list evil)" ] ;;
    esac && [ "$status" -ne 0 ] || { cat "$guard/said" >&2 && fail "the README's check with $stamp"; }
  done
  pass "the README's check is one command: a tarball naming a commit off main, or an option, checks" \
    "nothing; main's head reaches the check: $(grep '^release: ' "$guard/said")"
}
