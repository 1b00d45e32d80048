# The check of a release: the user's, without root, reproduces every download and finds a tampered
# zip by the rebuild alone; a second one in the same clone is refused; a check ended by SIGKILL
# leaves nothing running; and an account without subordinate ids is offered a free range.
# shellcheck shell=bash disable=SC2154 # set by the driver, .ci/run, or a room before

# An account without subordinate ids is told at once how root gives it a range that no account
# holds, such as the one that useradd just gave the user.
check_subids() {
  said=$(runuser -u nobody -- "$sources/packaging/in-root" --check 2>&1) &&
    fail "in-root --check passes for an account without subordinate ids"
  from="" to=""
  read -r from to < <(echo "$said" | sed -n 's/.*--add-subuids \([0-9]*\)-\([0-9]*\) .*/\1 \2/p') ||
    true
  [ -n "$to" ] && cat /etc/subuid /etc/subgid |
    awk -F: -v f="$from" -v t="$to" '$2 <= t && $2 + $3 > f { taken = 1 } END { exit taken }' ||
    fail "in-root offers a range of subordinate ids that an account holds: $said"
  pass "an account without subordinate ids is offered a free range: ${said#in-root: }"
}

# copy FOLDER: the release in FOLDER, unsigned; sums FOLDER: SHA256SUMS to match its files (the
# hostile folders are made so too).
copy() { mkdir "$1" && cp "$release"/* "$1/" && rm "$1/SHA256SUMS.asc"; }
sums() {
  (cd "$1" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort |
    xargs sha256sum >SHA256SUMS)
}

# Anyone can check a release: the user, without root, in a clone of the release's commit in a path
# with a space and a quote, checks SHA256SUMS and its signature, by the maintainers' key as gpg
# --export --armor writes it, the Windows signatures against the CA, and rebuilds every download
# with root's bytes. The release that it checks has one byte of its zip changed, and SHA256SUMS
# rewritten to match and signed again by the key (no record lists the signed zip): only the
# rebuild can tell. Every other download is reproduced, and the zip that it rebuilt is the
# release's own.
check_begin() {
  theirs="$scratch/their checks/l'addizione"
  git clone -q . "$theirs"
  mkdir "$scratch/their checks/tmp"
  gpg --batch --export --armor >"$scratch/their checks/key.asc"
  cp "$scratch/pki/ca.pem" "$scratch/pki/other.pem" "$scratch/their checks/"
  chown -R "$user:$user" "$scratch/their checks"
  copy "$scratch/tampered"
  zip="addizione-$version-win64.zip"
  printf '\377' | dd of="$scratch/tampered/$zip" bs=1 seek=1000 conv=notrunc status=none
  sums "$scratch/tampered"
  gpg --batch --local-user ci@addizione.invalid --armor --detach-sign \
    --output "$scratch/tampered/SHA256SUMS.asc" "$scratch/tampered/SHA256SUMS"
  # The kernel bounds all of the user's processes together: the user's release of a hostile
  # commit, which forks up to that bound, has ended.
  ended hostile-user
  grouped verify "${runas[@]}" TMPDIR="$scratch/their checks/tmp" "$theirs/packaging/release" \
    --verify "$scratch/tampered" --keyring "$scratch/their checks/key.asc" \
    --certificate "$scratch/their checks/ca.pem"
  # It has the machine first once the newer roots, whose tests bound their time, have ended.
  favoured roots
}

# One run at a time in a clone: a second check there, once the first holds the lock, is refused
# at once, naming the first.
check_locked() {
  for _ in $(seq 600); do [ ! -s "$theirs/build/release.lock" ] || break; sleep 0.1; done
  status=0
  "${runas[@]}" "$theirs/packaging/release" --verify "$release" --unsigned >"$scratch/second.log" \
    2>&1 </dev/null || status=$?
  [ "$status" -eq 1 ] && grep -q -x 'release: another release or check runs in this clone (process [0-9]*); wait for it to end' "$scratch/second.log" ||
    { cat "$scratch/second.log" >&2 && fail "a second check in the clone of the first exits $status"; }
  pass "a second check in the clone of the first is refused at once: $(cat "$scratch/second.log")"
}

check_reproduced() {
  ended verify
  # The zip differs, and nothing else: all the other downloads but SHA256SUMS and its signature.
  rebuilt="$theirs/build/release-work/$host_arch/$zip"
  [ "$status" -eq 1 ] &&
    [ "$(grep -c '^release: reproduced: ' "$scratch/verify.log")" -eq "$(($(wc -l <"$scratch/listing") - 3))" ] &&
    [ "$(sed -n 's/^release: differs: \([^ ]*\) .*/\1/p' "$scratch/verify.log" | paste -s -d ' ')" = "$zip" ] &&
    cmp "$rebuilt" "$release/$zip" ||
    { cat "$scratch/verify.log" >&2 && fail "$user's check of the release exits $status"; }
  pass "$user's check of the release reproduces every download, without root; the zip that it" \
    "rebuilt is the release's:"
  sed -n 's/^release: reproduced: /  - /p' "$scratch/verify.log"
  pass "a tampered zip is found by the rebuild alone, though SHA256SUMS is signed again to match," \
    "exit status $status:"
  grep '^release: differs' "$scratch/verify.log" | sed 's/^release: /  - /'
}

# Ending a check ends all that it started: a check, killed once its builds run, leaves no process
# of its account's subordinate ids, which its namespaces' root is; the next run, refused at once
# (the empty folder of the hostile ones), removes its scratch. It is the second account's, beside
# the user's check.
check_ended() {
  first=$(awk -F: -v u="$user2" '$1 == u { print $2; exit }' /etc/subuid)
  ended="$scratch/ended/addizione"
  git clone -q . "$ended" && mkdir "$scratch/ended/tmp" && chown -R "$user2:$user2" "$scratch/ended"
  setsid "${runas2[@]}" TMPDIR="$scratch/ended/tmp" "$ended/packaging/release" --verify "$release" \
    --keyring "$scratch/their checks/key.asc" >"$scratch/ended.log" 2>&1 </dev/null &
  killed=$!
  until ps -eo uid= | awk -v f="$first" '$1 >= f && $1 < f + 65536 { found = 1 } END { exit !found }'
  do
    kill -0 "$killed" 2>/dev/null ||
      { cat "$scratch/ended.log" >&2 && fail "the check ended first"; }
    sleep 1
  done
  sleep 10
  pkill -KILL -u "$user2" -f 'packaging/release --verify'
  status=0 && wait "$killed" || status=$?
  # A killed process is gone once the kernel has reaped it, within moments.
  for _ in $(seq 100); do
    left=$(ps -eo uid=,pid=,args= | awk -v f="$first" '$1 >= f && $1 < f + 65536')
    [ -n "$left" ] || break
    sleep 0.1
  done
  [ "$status" -ne 0 ] && [ -z "$left" ] || fail "the ended check exits $status and leaves: $left"
  # Its scratch is in its work folder, which the next run there removes first, even one refused.
  left=$(find "$scratch/ended/tmp" -mindepth 1)
  [ -z "$left" ] || fail "the ended check left in its caller's TMPDIR: $left"
  "${runas2[@]}" "$ended/packaging/release" --verify "$scratch/hostile-none" --unsigned \
    >"$scratch/next.log" 2>&1 </dev/null && fail "the check of an empty folder passes"
  [ ! -e "$ended/build/release-work/tmp" ] || fail "the next run leaves the ended one's scratch"
  pass "a check killed by SIGKILL exits $status and leaves nothing running; the next run, refused" \
    "at once, removes its scratch"
}
