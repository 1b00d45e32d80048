# Authenticode: the release's Windows downloads, signed and timestamped, verify with the CA and
# pass the dialogue tests and the MSI's checks under Wine; a PKCS#12 file without a passphrase
# signs too.
# shellcheck shell=bash disable=SC2154 # set by the driver, .ci/run, or a room before

# signed_wine: the dialogue tests of the signed program, under Wine as the windows workflow runs it.
signed_wine() (
  export WINEPREFIX="$signed/wine" WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
  unset TMPDIR
  cache=build/windows/CMakeCache.txt
  emulator=$(sed -n 's/^CMAKE_CROSSCOMPILING_EMULATOR:STRING=//p' "$cache" | tr ';' ' ')
  wineserver=$(sed -n 's/^ADDIZIONE_WINESERVER:FILEPATH=//p' "$cache")
  status=0
  # shellcheck disable=SC2086 # the emulator's words
  sh tests/wine_server.sh start "$wineserver" $emulator "$exe" &&
    python3 tests/dialogue_test.py --line-end crlf --windows -- $emulator "$exe" || status=$?
  sh tests/wine_server.sh stop "$wineserver"
  exit "$status"
)

# open_sign: the release's signing step, with a PKCS#12 file that opens without a passphrase: the program
# that it signs verifies with the CA.
open_sign() {
  python3 -c 'import sys
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[1])
from pathlib import Path
from release_tool import authenticode
p12, unsigned, signed = map(Path, sys.argv[2:5])
secret = authenticode.passphrase(p12, None)
authenticode.check_certificate(p12, secret)
authenticode.sign(p12, secret, None, unsigned, signed, signed.with_suffix(".log"))
print("opened with a passphrase of", len(secret), "bytes")' packaging "$scratch/pki/open.p12" \
    "$scratch/release/build/release-work/unsigned.exe" "$signed/open.exe" </dev/null &&
    osslsigncode verify -CAfile "$scratch/pki/ca.pem" -in "$signed/open.exe"
}

# The program in the zip and in the MSI, one file, and the MSI carry signatures of the throwaway
# CA's code-signing certificate, each timestamped by the loopback's server; the signed program
# passes the dialogue tests under Wine, and the signed MSI the MSI's checks. They run beside the
# user's check, in its cgroup, at its share.
signatures_verified() {
  signed="$scratch/signed"
  mkdir -p "$signed/zip"
  (cd "$signed/zip" && cmake -E tar xf "$release/addizione-$version-win64.zip")
  quiet msiextract msiextract -C "$signed/msi" "$release/addizione-$version-win64.msi"
  exe="$signed/zip/addizione-$version-win64/addizione.exe"
  cmp "$exe" "$signed/msi/addizione/addizione.exe" || fail "the zip and the MSI hold other programs"
  for file in "$exe" "$signed/msi/addizione/addizione.exe" "$release/addizione-$version-win64.msi"; do
    said=$(osslsigncode verify -CAfile "$scratch/pki/ca.pem" -TSA-CAfile "$scratch/pki/ca.pem" \
      -in "$file" 2>&1) && grep -q '^Timestamp Server Signature verification: ok$' <<<"$said" &&
      grep -q 'Subject: /CN=addizione CI code$' <<<"$said" ||
      { echo "$said" >&2 && fail "osslsigncode verify with the CA refuses ${file#"$scratch/"}"; }
    # osslsigncode 2.5 names the time as "Timestamp time", older ones as "The signature is
    # timestamped".
    echo "$said" | sed -n -e "s|^[[:space:]]*Timestamp time: |  - ${file#"$scratch/"}: timestamped |p" \
      -e "s|^The signature is timestamped: |  - ${file#"$scratch/"}: timestamped |p" |
      head -n 1 >>"$signed/said"
  done
  quiet signed-wine in_group signed_wine
  quiet open-sign in_group open_sign
  quiet signed-msi in_group sh .ci/msi-wine.sh "$release/addizione-$version-win64.msi" \
    "$release/addizione-$version-win64.zip"
  pass "the signed program and MSI verify with the CA, timestamped, and pass the dialogue tests" \
    "($(grep -o 'Ran [0-9]* tests' "$scratch/signed-wine.log")) and the MSI's checks under Wine;" \
    "a PKCS#12 file without a passphrase signs too:"
  cat "$signed/said"
  echo "  - signed/open.exe: $(head -n 1 "$scratch/open-sign.log")"
}
