"""OpenPGP: the maintainers' key, armoured or not; the signature of SHA256SUMS, which must be a
small detached signature before any OpenPGP tool reads it, checked by sqv (in Rust) against a
key valid when it signed; at release, the signing key tried first and SHA256SUMS signed."""

import base64
import sys
import re
import subprocess
from pathlib import Path

from .report import Refusal, visible

# A detached signature is a few hundred bytes: one signature packet, or a few.
MAX_SIGNATURE = 16 << 10
MAX_PACKETS = 4
SIGNATURE_TAG = 2
ARMOUR = re.compile(rb"-----BEGIN PGP SIGNATURE-----\r?\n(?:[!-9;-~]+: [ -~]*\r?\n)*\r?\n"
                    rb"([A-Za-z0-9+/=\r\n]+?)(?:=[A-Za-z0-9+/]{4}\r?\n)?"
                    rb"-----END PGP SIGNATURE-----\r?\n?")
# The verifier's time: a signature takes milliseconds.
TIMEOUT = 60


def packets(data: bytes) -> list[int]:
    """The tags of DATA's OpenPGP packets, each of a definite length, or ValueError."""
    tags, at = [], 0
    while at < len(data):
        if len(tags) == MAX_PACKETS:
            raise ValueError("too many packets")
        header = data[at]
        if not header & 0x80:
            raise ValueError("no packet")
        if header & 0x40:
            tag, first = header & 0x3F, data[at + 1] if at + 1 < len(data) else 255
            if first < 192:
                length, at = first, at + 2
            elif first < 224:
                if at + 2 >= len(data):
                    raise ValueError("cut")
                length, at = ((first - 192) << 8) + data[at + 2] + 192, at + 3
            elif first == 255:
                length, at = int.from_bytes(data[at + 2:at + 6], "big"), at + 6
            else:
                raise ValueError("a packet of partial lengths")
        else:
            tag, kind = (header >> 2) & 0x0F, header & 0x03
            if kind == 3:
                raise ValueError("a packet of no length")
            size = 1 << kind
            length, at = int.from_bytes(data[at + 1:at + 1 + size], "big"), at + 1 + size
        if at + length > len(data):
            raise ValueError("cut")
        tags.append(tag)
        at += length
    return tags


def detached(path: Path) -> None:
    """PATH holds a small detached signature, armoured or not, and nothing else: no compressed
    data, which could expand without end, and no other packet for a parser to read."""
    refused = Refusal("SHA256SUMS.asc is no detached OpenPGP signature of a few signature"
                      f" packets within {MAX_SIGNATURE >> 10} KiB; nothing of it is read")
    try:
        with open(path, "rb") as file:
            data = file.read(MAX_SIGNATURE + 1)
    except OSError:
        raise refused from None
    if len(data) > MAX_SIGNATURE:
        raise refused
    armour = ARMOUR.fullmatch(data)
    try:
        body = base64.b64decode(re.sub(rb"\s", b"", armour[1]), validate=True) if armour else data
        tags = packets(body)
    except ValueError:
        raise refused from None
    if not tags or any(tag != SIGNATURE_TAG for tag in tags):
        raise refused


def verify(keyring: Path, sums: Path, signature: Path, work: Path) -> None:
    """SIGNATURE is a good one of SUMS by a key of KEYRING that was valid when it signed: not
    revoked, not expired, and made to sign; sqv says why if not."""
    if not (keyring.is_file() and _readable(keyring)):
        raise Refusal(f"cannot read the key {visible(str(keyring))}")
    # gpg --dearmor unwraps a key armoured and keeps one not: the key is the caller's own.
    key = work / "keyring.gpg"
    with open(keyring, "rb") as armoured, open(key, "wb") as plain:
        if subprocess.run(["gpg", "--dearmor"], stdin=armoured, stdout=plain,
                          check=False).returncode != 0:
            raise Refusal(f"{visible(str(keyring))} holds no OpenPGP key")
    detached(signature)
    try:
        done = subprocess.run(["sqv", "--keyring", str(key), "--", str(signature), str(sums)],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT,
                              check=False)
    except FileNotFoundError:
        raise Refusal("needs sqv to check the signature: apt-get install sqv") from None
    except subprocess.TimeoutExpired:
        raise Refusal(f"sqv did not check SHA256SUMS.asc within {TIMEOUT} s") from None
    if done.returncode != 0:
        said = done.stderr[-4096:].decode("utf-8", "replace").splitlines()
        for line in said[-10:]:
            print("sqv: " + visible(line), file=sys.stderr)
        raise Refusal("SHA256SUMS.asc is no good signature of SHA256SUMS by a key of"
                      f" {visible(str(keyring))} valid when it signed (above)")


def _readable(path: Path) -> bool:
    try:
        with open(path, "rb"):
            return True
    except OSError:
        return False


def try_key(key: str, some_file: Path) -> None:
    """KEY signs, so that an expired, revoked or unusable key fails now, and gpg's agent asks
    for its passphrase while someone is there."""
    done = subprocess.run(["gpg", "--batch", "--yes", f"--local-user={key}", "--detach-sign",
                           "--output", "/dev/null", "--", str(some_file)],
                          capture_output=True, text=True, errors="replace", check=False)
    if done.returncode != 0:
        said = done.stdout + done.stderr
        first = next((line for line in said.splitlines() if line.startswith("gpg: ")), said)
        raise Refusal(f"gpg cannot sign with the key {visible(key)}: {visible(first)}")


def sign(key: str, sums: Path, signature: Path) -> None:
    """SIGNATURE, KEY's armoured signature of SUMS."""
    if subprocess.run(["gpg", "--batch", "--yes", f"--local-user={key}", "--armor",
                       "--detach-sign", "--output", str(signature), "--", str(sums)],
                      check=False).returncode != 0:
        raise Refusal(f"gpg cannot sign {sums.name} with the key {visible(key)} (above)")
