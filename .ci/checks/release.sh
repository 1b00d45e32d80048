# The release: packaging/release signs its downloads with a throwaway key and CA, and records
# each build; a key or a certificate that cannot sign fails it at once.
# shellcheck shell=bash disable=SC2154 # set by the driver, .ci/run, or a room before

# pki FOLDER: a throwaway CA in FOLDER, with a code-signing certificate, its key and chain in a
# PKCS#12 file under a passphrase and in one that opens without; a timestamp server's certificate
# and .ci/tsa.py's settings; and what a release must refuse at once: an expired code-signing certificate, one for timestamps, and
# a CA that signs none of them.
pki() {
  cd "$1" || exit
  printf '%s\n' '[code]' 'basicConstraints = critical, CA:false' \
    'keyUsage = critical, digitalSignature' 'extendedKeyUsage = critical, codeSigning' \
    '[tsa]' 'basicConstraints = critical, CA:false' 'keyUsage = critical, digitalSignature' \
    'extendedKeyUsage = critical, timeStamping' >extensions.cnf
  printf '%s\n' '[tsa]' 'default_tsa = ci' '[ci]' 'serial = tsa.serial' 'signer_digest = sha256' \
    'default_policy = 1.3.6.1.4.1.0.1' 'digests = sha256' 'ess_cert_id_alg = sha256' >tsa.cnf
  echo 01 >tsa.serial
  echo 'a passphrase' >passphrase
  for ca in ca other; do
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$ca.key" -out "$ca.pem" -days 2 \
      -subj "/CN=addizione CI $ca" -addext basicConstraints=critical,CA:true \
      -addext keyUsage=critical,keyCertSign
  done
  for cert in code tsa; do
    openssl req -newkey rsa:2048 -nodes -keyout "$cert.key" -out "$cert.csr" \
      -subj "/CN=addizione CI $cert"
    openssl x509 -req -in "$cert.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 \
      -extfile extensions.cnf -extensions "$cert" -out "$cert.pem"
  done
  faketime '2020-01-01 00:00:00' openssl x509 -req -in code.csr -CA ca.pem -CAkey ca.key \
    -CAcreateserial -days 1 -extfile extensions.cnf -extensions code -out expired.pem
  for p12 in code:code expired:code tsa:tsa; do
    openssl pkcs12 -export -in "${p12%:*}.pem" -inkey "${p12#*:}.key" -certfile ca.pem \
      -passout file:passphrase -out "${p12%:*}.p12"
  done
  openssl pkcs12 -export -in code.pem -inkey code.key -certfile ca.pem -passout pass: \
    -out open.p12
}

# The slow one starts first, in the background: the release of a clone of its own, signed with a
# throwaway OpenPGP key, and by Authenticode with a throwaway CA and timestamps from a server on
# the loopback.
release_begin() {
  export GNUPGHOME="$scratch/gnupg"
  mkdir -m 700 "$GNUPGHOME"
  quiet gpg gpg --batch --passphrase '' --quick-generate-key 'CI <ci@addizione.invalid>' ed25519 \
    sign
  git clone -q . "$scratch/release"
  mkdir -m 700 "$scratch/pki"
  (quiet pki pki "$scratch/pki")
  start tsa python3 .ci/tsa.py "$scratch/pki" "$scratch/pki/port"
  for _ in $(seq 100); do [ ! -s "$scratch/pki/port" ] || break; sleep 0.1; done
  timestamps="http://127.0.0.1:$(cat "$scratch/pki/port")"
  start release "$scratch/release/packaging/release" --sign ci@addizione.invalid \
    --authenticode "$scratch/pki/code.p12" --passphrase-file "$scratch/pki/passphrase" \
    --timestamp "$timestamps"
}

# Each download that the README lists, in SHA256SUMS, signed; each binary one in a .buildinfo of
# the build that made it, which names its toolchain; autopkgtest passed for each architecture;
# each architecture's .deb and tarball hold the same program, which runs alone in an empty root;
# and Built-Using names the runtimes' sources at the versions the build had.
release_made() {
  finish release
  release="$scratch/release/build/release"
  (cd "$release" && LC_ALL=C ls) >"$scratch/listing"
  # Every name in the first cell of each row of the README's table of downloads.
  grep '^| `' README.md | cut -d '|' -f 2 | grep -o '`[^`]*`' | tr -d '`' | LC_ALL=C sort |
    diff - "$scratch/listing" ||
    fail "build/release holds other files than the README's downloads"
  (cd "$release" && sha256sum --check --strict --quiet SHA256SUMS) || fail "SHA256SUMS"
  gpg --batch --export >"$scratch/key.gpg"
  quiet gpgv gpgv --keyring "$scratch/key.gpg" "$release/SHA256SUMS.asc" "$release/SHA256SUMS"
  named=""
  for tool in "libc6-dev" "g++-[0-9]*" "g++-mingw-w64-x86-64-win32" "wixl"; do
    found=$(grep "^ $tool (= " "$release/addizione_${version}_$host_arch.buildinfo") ||
      fail "no $tool"
    named="$named${found%,}"
  done
  # A signed file is named in the record of the signing, with the SHA-256 of the unsigned file of
  # its name, which the build's record lists.
  signing="$release/addizione-$version-win64.authenticode"
  for file in "$release"/*; do
    case $file in
      *.buildinfo | *.authenticode | */SHA256SUMS* | */addizione-"$version".tar.gz) continue ;;
      */addizione-"$version"-glibc-source.tar) continue ;;
    esac
    sum=$(sha256sum "$file" | cut -c1-64)
    grep -q "^ $sum [0-9]* ${file##*/}$" "$release"/*.buildinfo && continue
    unsigned=$(sed -n "s/^\([0-9a-f]\{64\}\)  ${file##*/}$/\1/p" "$signing")
    [ -n "$unsigned" ] && grep -q "^ $unsigned [0-9]* ${file##*/}$" "$release"/*.buildinfo ||
      fail "no record lists $file"
  done
  # The source of the C library that the programs link, at the version that the records name.
  glibc=$(sed -n 's/^ libc6-dev\(:[a-z0-9]*\)\{0,1\} (= \(.*\)),\{0,1\}$/\2/p' \
    "$release/addizione_${version}_$host_arch.buildinfo")
  glibc_files=$(tar -tvf "$release/addizione-$version-glibc-source.tar" | awk '{ print $1, $2, $6 }')
  grep -qx "[-]rw-r--r-- 0/0 addizione-$version-glibc-source/glibc_${glibc#*:}.dsc" \
    <<<"$glibc_files" ||
    fail "the glibc source is not that of glibc $glibc: $glibc_files"
  for arch in $released; do
    record="$release/addizione_${version}_$arch.buildinfo"
    grep -q "^Build-Architecture: $arch$" "$record" ||
      fail "the $arch .buildinfo was not made on $arch"
    read -r triplet qemu < <(awk -v a="$arch" '$1 == a { print $2, $3 }' packaging/architectures)
    folder="addizione-$version-linux-${triplet%%-*}"
    mkdir -p "$scratch/empty-$arch"
    dpkg-deb --fsys-tarfile "$release/addizione_${version}_$arch.deb" |
      tar -xOf - ./usr/bin/addizione >"$scratch/deb-$arch"
    tar -xzOf "$release/$folder.tar.gz" "$folder/addizione" >"$scratch/empty-$arch/addizione"
    cmp "$scratch/deb-$arch" "$scratch/empty-$arch/addizione" ||
      fail "the $arch .deb and tarball hold different programs"
    # Its debug symbols are those of its build ID, where gdb looks for them.
    id=$(LC_ALL=C readelf --notes "$scratch/deb-$arch" | sed -n 's/^ *Build ID: //p')
    dpkg-deb -c "$release/addizione-dbgsym_${version}_$arch.deb" |
      grep " ./usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug$" >/dev/null ||
      fail "the $arch debug symbols are not of the program's build ID '$id'"
    chmod 755 "$scratch/empty-$arch/addizione"
    run=(/addizione)
    if [ "$arch" != "$host_arch" ]; then
      cp "/usr/bin/qemu-$qemu-static" "$scratch/empty-$arch/" && run=("/qemu-$qemu-static" /addizione)
    fi
    [ "$(echo 3 4 | chroot "$scratch/empty-$arch" "${run[@]}" | od -An -tx1)" = "$answer" ] ||
      fail "the $arch tarball's program does not answer 3 4 with 7 alone in an empty root"
    libc=$(sed -n 's/^ libc6-dev (= \(.*\)),\{0,1\}$/glibc (= \1)/p' "$record")
    gcc=$(sed -n 's/^ libstdc++-\([0-9]*\)-dev (= \(.*\)),\{0,1\}$/gcc-\1 (= \2)/p' "$record")
    using=$(dpkg-deb -f "$release/addizione_${version}_$arch.deb" Built-Using)
    [ "$using" = "$gcc, $libc" ] || fail "the $arch Built-Using is '$using', not '$gcc, $libc'"
  done
  # The machine's build, before its zip and MSI were signed, is in unsigned/.
  for dir in unsigned $(echo "$released" | grep -v -x "$host_arch"); do
    lint "$scratch/release/build/release-work/$dir"/addizione_*.changes
  done
  pass "packaging/release makes the README's downloads, signed, each in a build record; lintian" \
    "and autopkgtest pass for $(echo $released); each .deb and tarball hold one program, which" \
    "runs alone in an empty root, its debug symbols in the dbgsym package; the glibc that they" \
    "link is there as its source:"
  echo "$glibc_files" | sed 's/^/  - /'
  sed -n 's/^release: /  - /p' "$scratch/release.log"
  echo "  - the $host_arch record names:$named"
  for arch in $released; do
    echo "  - $arch Built-Using: $(dpkg-deb -f "$release/addizione_${version}_$arch.deb" Built-Using)"
    log="$scratch/release/build/release-work/$arch.log"
    echo "  - autopkgtest on $arch: $(grep '^command[0-9]  *[A-Z]*$' "$log" | sort -u | paste -s -d ' ')"
  done
}

# A key or a certificate that cannot sign fails the release within seconds, and the last release
# stays as it was: an expired OpenPGP key, a certificate that cannot sign code, or a file that does
# not open, where no terminal is there to ask for its passphrase.
release_refused() {
  quiet expired gpg --batch --passphrase '' --quick-generate-key 'Old <old@addizione.invalid>' \
    ed25519 sign seconds=1
  sleep 2
  sum=$(sha256sum "$release/SHA256SUMS")
  while IFS='|' read -r what words options; do
    begun=$(date +%s)
    if eval "setsid -w \"\$scratch/release/packaging/release\" $options" >"$scratch/refused.log" 2>&1 \
      </dev/null; then fail "the release signs with $what"; fi
    grep -q -F -e "$words" "$scratch/refused.log" || { cat "$scratch/refused.log" >&2 &&
      fail "the release does not say that it cannot sign with $what"; }
    [ "$(sha256sum "$release/SHA256SUMS")" = "$sum" ] || fail "a failed release changed build/release"
    pass "$what fails the release in $(($(date +%s) - begun)) s and keeps the last release:" \
      "$(tail -n 1 "$scratch/refused.log")"
  done <<EOF_CERTIFICATES
an expired key|gpg cannot sign with the key old@addizione.invalid|--sign old@addizione.invalid
an expired certificate|expired, or not to sign code|--authenticode "$scratch/pki/expired.p12" --passphrase-file "$scratch/pki/passphrase"
a certificate for timestamps|expired, or not to sign code|--authenticode "$scratch/pki/tsa.p12" --passphrase-file "$scratch/pki/passphrase"
a passphrase that does not open the file|cannot read $scratch/pki/code.p12 as a PKCS#12 file with that passphrase|--authenticode "$scratch/pki/code.p12" --passphrase-file "$scratch/pki/ca.pem"
no passphrase, and no terminal|asks for the passphrase of $scratch/pki/code.p12 on a terminal|--authenticode "$scratch/pki/code.p12"
EOF_CERTIFICATES
}
