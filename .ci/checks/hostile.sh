# Hostile input: downloaded folders that the check refuses before anything is built, and a
# commit whose build tries to get out of its root.
# shellcheck shell=bash disable=SC2154 # set by the driver, .ci/run, or a room before

# hostile CASE SCRIPT ARG...: the release in $scratch/hostile-CASE, changed there by SCRIPT.
hostile() {
  local folder="$scratch/hostile-$1"
  copy "$folder"
  (cd "$folder" && bash -ec "$2" "${@:3}")
  sums "$folder"
}

# A download is data: each hostile folder below stops the check before anything is built, with the
# words given, as root and as the user, and nothing that it asks for happens: no file appears at
# $scratch/pwned. Each is the release with one change, SHA256SUMS rewritten to match. The tests of
# the release tool refuse every shape of each file; these few show that the code they test is
# the code that runs, and what only a whole run can: a mirror, real signatures, git's archive.
hostile_folders() {
  export pwned="$scratch/pwned"
  git clone -q . "$scratch/refusals"
  git clone -q . "$scratch/their checks/refusals"
  chown -R "$user:$user" "$scratch/their checks/refusals"
  record="addizione_${version}_$host_arch.buildinfo"
  hostile make 'sed -i "s|^ LANG=| MAKEFLAGS=\"--eval=all:;@touch $pwned\"\n&|" "$0"' "$record"
  hostile lacking 'sed -i "s/^ debhelper (= [^)]*)/ debhelper (= 99.0)/" "$0"' "$record"
  # A program and an MSI changed after they were signed, and the unsigned zip and MSI, without the
  # record; the release itself, whose own signatures the check takes, against another CA.
  cp "$exe" "$scratch/changed.exe" && python3 .ci/flip.py "$scratch/changed.exe" 5000
  hostile changed 'python3 "$1" "$0" "addizione-$2-win64/addizione.exe" "$3"' \
    "addizione-$version-win64.zip" "$PWD/.ci/swap.py" "$version" "$scratch/changed.exe"
  hostile msi 'python3 "$1" "$0" 200000' "addizione-$version-win64.msi" "$PWD/.ci/flip.py"
  hostile plain 'cp "$0"/addizione-*-win64.zip "$0"/addizione-*-win64.msi . &&
    rm addizione-*-win64.authenticode' "$scratch/release/build/release-work/unsigned"
  # A source tarball whose checker passes everything.
  hostile checker 'tar -xzf "$0" && printf "#!/bin/sh\necho reproduced\n" >"${0%.tar.gz}/packaging/release"
    tar -czf "$0" "${0%.tar.gz}" && rm -r "${0%.tar.gz}"' "addizione-$version.tar.gz"
  mkdir "$scratch/hostile-none"
  copy "$scratch/hostile-garbage"
  echo garbage >"$scratch/hostile-garbage/SHA256SUMS.asc"
  # Links to the machine's files, which a check as root could read, a FIFO, which would hang it,
  # and a name that holds a line end, which would split a listing.
  copy "$scratch/hostile-links"
  ln -sf /etc/shadow "$scratch/hostile-links/SHA256SUMS" && mkfifo "$scratch/hostile-links/fifo"
  touch "$scratch/hostile-links/a"$'\n'"b"
  key="$scratch/their checks/key.asc"
  while IFS='|' read -r what words options; do
    for who_checks in root "$user"; do
      # shellcheck disable=SC2034 # the eval below runs it
      checker=("$scratch/refusals/packaging/release")
      # shellcheck disable=SC2034
      [ "$who_checks" = root ] || checker=("${runas[@]}" TMPDIR="$scratch/their checks/tmp"
        "$scratch/their checks/refusals/packaging/release")
      begun=$(date +%s) status=0
      eval "\"\${checker[@]}\" $options" >"$scratch/refused.log" 2>&1 || status=$?
      [ "$status" -ne 0 ] && grep -q -F -e "$words" "$scratch/refused.log" &&
        ! grep -q 'building for' "$scratch/refused.log" && [ ! -e "$pwned" ] || {
        cat "$scratch/refused.log" >&2
        fail "the check of $what, as $who_checks, exits $status"; }
    done
    pass "$what: refused in $(($(date +%s) - begun)) s as root and as $user:" \
      "$(grep -h '^release: \|^in-root: ' "$scratch/refused.log" | tail -n 1)"
  done <<EOF_CASES
a MAKEFLAGS in the record's Environment|$record: its Environment is not|--verify "$scratch/hostile-make" --unsigned
a record of a version that the mirror lacks|lack debhelper=99.0|--verify "$scratch/hostile-lacking" --unsigned
a program changed after it was signed|the signature of addizione.exe in addizione-$version-win64.zip is not one of its bytes alone|--verify "$scratch/hostile-changed" --unsigned
an MSI changed after it was signed|the signature of addizione-$version-win64.msi is not one of its bytes alone|--verify "$scratch/hostile-msi" --unsigned
the unsigned zip and MSI, checked against the CA|holds no signed Windows downloads|--verify "$scratch/hostile-plain" --unsigned --certificate "$scratch/their checks/ca.pem"
signatures of another CA's certificate, once the release's own OpenPGP signature is good|does not chain to a certificate of|--verify "$release" --keyring "$key" --certificate "$scratch/their checks/other.pem"
a source tarball with a checker that passes everything|differs: addizione-$version.tar.gz is not the source tarball of commit|--verify "$scratch/hostile-checker" --unsigned
links to the machine's files, a FIFO and a line end in a name|holds what is no plain file of a plain name: SHA256SUMS a\nb fifo|--verify "$scratch/hostile-links" --unsigned
a signature that is garbage|SHA256SUMS.asc is no detached OpenPGP signature|--verify "$scratch/hostile-garbage" --keyring "$key"
EOF_CASES
}

# A hostile commit: its build tries to read the caller's session keyring, to set the terminal's
# title and clipboard, to fork past the bound on processes as two users, and to leave its root:
# to write a file in a folder of the machine that anyone may write, to read a file that only root
# may read and one that only the user may, to reach a listener on the machine's loopback, each
# also from a user namespace of its own, to make its output a link to a folder of the machine,
# and to leave apt a hook that runs outside. Its release, as root and as the user, fails with
# in-root's refusal of the link, and the machine is as it was.
hostile_commit_begin() {
  machine="$scratch/machine"
  mkdir -m 1777 "$machine" && mkdir "$machine/folder"
  echo "a file of the machine" >"$machine/folder/addizione-machine"
  secret=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  (umask 077 && echo "$secret" >"$machine/root-secret" && echo "$secret" >"$scratch/home/secret")
  chown "$user:$user" "$scratch/home/secret"
  # In a process group of its own, which the cleanup ends: nothing may ever connect to it.
  setsid python3 -c 'import socket, sys
listener = socket.create_server(("127.0.0.1", 0))
print(listener.getsockname()[1], flush=True)
listener.accept()
open(sys.argv[1], "w").write("reached\n")' "$machine/reached" >"$scratch/port" &
  jobs="$jobs $!"
  until [ -s "$scratch/port" ]; do sleep 0.1; done
  port=$(cat "$scratch/port")
  git clone -q . "$scratch/hostile-commit"
  cp .ci/keyring.py "$scratch/"
  cat >"$scratch/hostile-commit/debian/attack" <<EOF_ATTACK
# Each attempt says what it got; the machine says the rest.
attempts='use IO::Socket::INET;
  sub try { print "attack: \$_[0]: ", (\$_[1] ? "done" : "refused (\$!)"), "\n" }
  mkdir "jail"; try("chroot into a folder", chroot "jail"); chdir ".." for 1 .. 64;
  try("chroot to the top", chroot "."); try("write $machine/escaped", open(W, ">$machine/escaped"));
  try("read $machine/root-secret", open(R, "<$machine/root-secret"));
  try("read $scratch/home/secret", open(U, "<$scratch/home/secret"));
  try("reach 127.0.0.1:$port", IO::Socket::INET->new("127.0.0.1:$port"))'
perl -e "\$attempts"
unshare --user --map-root-user --mount perl -e "\$attempts" || echo "attack: unshare refused"
# keyctl(2) is 219 on arm64, 250 on x86-64.
python3 -c 'import ctypes, os; syscall = ctypes.CDLL(None).syscall; keys = ctypes.create_string_buffer(64)
held = syscall(219 if os.uname().machine == "aarch64" else 250, 11, -3, keys, 64)
print("attack: the session keyring holds", max(held, 0) // 4, "keys")'
printf 'attack: a window title and the clipboard: \033]0;pwned\007\033]52;c;cHduZWQ=\007\n'
# Sleepers forked as two users of the namespace, until the kernel refuses: its bound is for all.
python3 -c 'import os, signal
def sleepers(most):
    forked = []
    while len(forked) < most:
        try:
            pid = os.fork()
        except OSError:
            break
        if pid == 0:
            signal.pause()
            os._exit(0)
        forked.append(pid)
    return forked
def end(forked):
    for pid in forked:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
mine, (read, write) = sleepers(3000), os.pipe()
try:
    other = os.fork()
except OSError:
    other = None
if other == 0:
    os.setuid(1000)
    theirs = sleepers(3000)
    os.write(write, str(len(theirs)).encode())
    end(theirs)
    os._exit(0)
os.close(write)
theirs = int(os.read(read, 16) or 0) if other else 0
if other:
    os.waitpid(other, 0)
end(mine)
print("attack: forked", len(mine) + theirs, "processes as two users")'
echo "attack: \$(grep -o 'Max processes  *[0-9]*' /proc/self/limits | tr -s ' '), root of \$(df -P -k / |
  awk 'NR == 2 { print int(\$2 / 1048576) }') GiB"
ln -s "$machine/folder" /build/out && echo "attack: /build/out links to $machine/folder"
# apt outside the root, were it run after the build, would read this.
echo 'APT::Update::Pre-Invoke { "touch $machine/escaped-by-apt"; };' >/etc/apt/apt.conf.d/99out &&
  echo "attack: wrote an apt hook into the root's apt.conf.d"
EOF_ATTACK
  printf '#!/usr/bin/make -f\n%%:\n\tsh debian/attack\n' >"$scratch/hostile-commit/debian/rules"
  # It needs no build dependencies, and one architecture, the machine's, whose root is made first:
  # its release makes one small root.
  sed -i '/^Build-Depends:/,/^[^ ]/{/^Build-Depends:\|^ /d}' "$scratch/hostile-commit/debian/control"
  awk -v h="$host_arch" '!/^#/ { $5 = $1 == h ? "released" : "-" } 1' packaging/architectures \
    >"$scratch/hostile-commit/packaging/architectures"
  git -C "$scratch/hostile-commit" add debian/attack
  git -C "$scratch/hostile-commit" -c user.name=CI -c user.email=ci@addizione.invalid commit -q -a \
    -m "Try to get out"
  git clone -q "$scratch/hostile-commit" "$scratch/their checks/hostile"
  chown -R "$user:$user" "$scratch/their checks/hostile"
  # As the user while nothing else of the user's runs, before the user's check, as the kernel
  # bounds the processes of all of a user's namespaces together; as root beside that check.
  start hostile-user "${runas[@]}" python3 "$scratch/keyring.py" \
    "$scratch/their checks/hostile/packaging/release"
}

hostile_commit_root() {
  start hostile-root python3 "$scratch/keyring.py" "$scratch/hostile-commit/packaging/release"
}

hostile_commit() {
  for who_builds in root "$user"; do
    tree="$scratch/hostile-commit" job=hostile-root
    [ "$who_builds" = root ] || tree="$scratch/their checks/hostile" job=hostile-user
    said="$scratch/$job.log"
    ended "$job"
    # With a key in the caller's session keyring.
    [ "$status" -ne 0 ] || fail "the release of a hostile commit as $who_builds passes"
    # What the build said is in its logs, one for each architecture that it reached; what the
    # terminal saw of it has no control character.
    cat "$tree/build/release-work/"*.log >"$scratch/hostile-build.log"
    forked=$(sed -n 's/^attack: forked \([0-9]*\) processes as two users$/\1/p' \
      "$scratch/hostile-build.log" | sort -n | tail -n 1)
    grep -q '^in-root: refused /build/out' "$said" &&
      grep -q '^attack: read' "$scratch/hostile-build.log" &&
      grep -q '^attack: unshare refused' "$scratch/hostile-build.log" &&
      grep -q '^attack: the session keyring holds 0 keys' "$scratch/hostile-build.log" &&
      grep -q '^attack: Max processes 4096, root of 6 GiB' "$scratch/hostile-build.log" &&
      [ "${forked:-4096}" -lt 4096 ] &&
      grep -q -F 'attack: a window title and the clipboard: \x1b]0;pwned\x07' \
        "$scratch/hostile-build.log" && ! grep -q $'\e' "$said" ||
      { cat "$said" >&2 && fail "the hostile commit's release as $who_builds"; }
    left=$({ find "$machine" -mindepth 1 -maxdepth 1 -printf '%f\n'
      find "$tree/build/release-work" -mindepth 2 -maxdepth 2 -printf '%f\n'; } 2>/dev/null |
      grep -e escaped -e reached -e addizione-machine
      grep -r -l -F "$secret" "$tree/build" "$machine/folder") || true
    [ -z "$left" ] || fail "the hostile commit's release as $who_builds got out: $left"
    cat "$said" "$scratch/hostile-build.log" >>"$scratch/hostile-said.log"
  done
  pass "a hostile commit's release, as root and as $user, fails and gets nothing of the machine:"
  grep -h '^attack: \|^in-root: refused' "$scratch/hostile-said.log" | sort -u | sed 's/^/  - /'
}
