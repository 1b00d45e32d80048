"""The release tool's check of SHA256SUMS.asc: what is no small detached signature is refused
before any OpenPGP tool reads it, and a signature counts only from a key valid when it signed."""

import base64
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "packaging"))

from release_tool import openpgp  # noqa: E402
from release_tool.report import Refusal  # noqa: E402

NOT_DETACHED = ("SHA256SUMS.asc is no detached OpenPGP signature of a few signature packets"
                " within 16 KiB; nothing of it is read")


def armoured(body: bytes, crc: bool = True) -> bytes:
    text = base64.b64encode(body).decode()
    lines = [text[i:i + 64] for i in range(0, len(text), 64)]
    return ("-----BEGIN PGP SIGNATURE-----\n\n" + "\n".join(lines) + "\n"
            + ("=AAAA\n" if crc else "") + "-----END PGP SIGNATURE-----\n").encode()


# A signature packet's header and body as an OpenPGP tool would read them, minus the meaning.
SIGNATURE = bytes([0xC2, 5]) + b"\x04\x00\x16\x08\x00"
OLD_SIGNATURE = bytes([0x88, 5]) + b"\x04\x00\x16\x08\x00"


class Detached(unittest.TestCase):
    CASES = {
        "a new-format signature packet": (SIGNATURE, True),
        "an old-format signature packet": (OLD_SIGNATURE, True),
        "two signature packets, armoured": (armoured(SIGNATURE + OLD_SIGNATURE), True),
        "armoured, without a checksum line": (armoured(SIGNATURE, crc=False), True),
        "empty": (b"", False),
        "garbage": (b"garbage\n", False),
        "compressed data, which may expand without end": (bytes([0xC8, 3]) + b"\x01xx", False),
        "compressed data, old format": (bytes([0xA3, 3]) + b"\x01xx", False),
        "a literal data packet": (bytes([0xCB, 2]) + b"bx", False),
        "a signature beside a public key": (SIGNATURE + bytes([0xC6, 1, 4]), False),
        "a packet cut short": (bytes([0xC2, 50]) + b"\x04", False),
        "partial body lengths": (bytes([0xC2, 0xE1]) + b"\x04\x00", False),
        "an old packet of no length": (bytes([0x8B]) + b"\x04\x00", False),
        "five signature packets": (SIGNATURE * 5, False),
        "armour of a public key": (armoured(SIGNATURE).replace(b"SIGNATURE", b"PUBLIC KEY BLOCK"),
                                   False),
        "armour with a line of no base64": (armoured(SIGNATURE).replace(b"\n=", b"\n*\n="),
                                            False),
        "armour with text after its end": (armoured(SIGNATURE) + b"more\n", False),
        "larger than 16 KiB": (armoured(SIGNATURE) + b"\n" * (16 << 10), False),
    }

    def test_cases(self):
        with tempfile.TemporaryDirectory() as scratch:
            path = Path(scratch, "SHA256SUMS.asc")
            for what, (data, good) in self.CASES.items():
                with self.subTest(what):
                    path.write_bytes(data)
                    if good:
                        openpgp.detached(path)
                    else:
                        with self.assertRaises(Refusal) as refused:
                            openpgp.detached(path)
                        self.assertEqual(str(refused.exception), NOT_DETACHED)


@unittest.skipUnless(shutil.which("gpg") and shutil.which("gpg-agent") and shutil.which("sqv"),
                     "needs gpg, its agent and sqv")
class Validity(unittest.TestCase):
    """Real keys: a good one, one revoked, one that expired before it signed."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        top = Path(cls.scratch.name)
        home = top / "gnupg"
        home.mkdir(mode=0o700)
        cls.env = dict(os.environ, GNUPGHOME=str(home))
        cls.sums = top / "SHA256SUMS"
        cls.sums.write_text("0" * 64 + "  addizione-1.0.0.tar.gz\n")
        then = int(time.time()) - 10 * 86400
        cls.gpg("--quick-generate-key", "Good <good@addizione.invalid>", "ed25519", "sign")
        cls.gpg("--quick-generate-key", "Revoked <revoked@addizione.invalid>", "ed25519", "sign")
        cls.gpg(f"--faked-system-time={then}!", "--quick-generate-key",
                "Expired <expired@addizione.invalid>", "ed25519", "sign", "never")
        for who in ("good", "revoked", "expired"):
            cls.gpg("--local-user", f"{who}@addizione.invalid", "--armor", "--detach-sign",
                    "--output", str(top / f"{who}.asc"), str(cls.sums))
        # Since it signed, the key expired a day after it was made, and the other was revoked.
        cls.gpg(f"--faked-system-time={then + 3600}!", "--quick-set-expire",
                cls.fingerprint("expired"), "1d")
        revocation = home / "openpgp-revocs.d" / f"{cls.fingerprint('revoked')}.rev"
        cls.gpg("--import", input=revocation.read_bytes().replace(b"\n:-----", b"\n-----"))
        cls.keyring = top / "maintainers.asc"
        cls.keyring.write_bytes(cls.gpg("--export", "--armor"))

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["gpgconf", "--kill", "all"], env=cls.env, check=False)
        cls.scratch.cleanup()

    @classmethod
    def gpg(cls, *words: str, input: bytes = b"") -> bytes:
        return subprocess.run(["gpg", "--batch", "--yes", "--passphrase", "", *words],
                              input=input, env=cls.env, capture_output=True, check=True).stdout

    @classmethod
    def fingerprint(cls, who: str) -> str:
        listing = cls.gpg("--with-colons", "--list-keys", f"{who}@addizione.invalid").decode()
        return next(line.split(":")[9] for line in listing.splitlines()
                    if line.startswith("fpr:"))

    def verify(self, who: str) -> None:
        with tempfile.TemporaryDirectory() as work:
            openpgp.verify(self.keyring, self.sums, Path(self.scratch.name, f"{who}.asc"),
                           Path(work))

    def test_a_valid_key_counts(self):
        self.verify("good")

    def test_a_key_revoked_or_expired_does_not(self):
        for who in ("revoked", "expired"):
            with self.subTest(who), self.assertRaises(Refusal) as refused:
                self.verify(who)
            self.assertEqual(str(refused.exception),
                             "SHA256SUMS.asc is no good signature of SHA256SUMS by a key of"
                             f" {self.keyring} valid when it signed (above)")

    def test_a_changed_file_does_not(self):
        saved = self.sums.read_bytes()
        try:
            self.sums.write_bytes(saved.replace(b"0", b"1", 1))
            with self.assertRaises(Refusal):
                self.verify("good")
        finally:
            self.sums.write_bytes(saved)


if __name__ == "__main__":
    unittest.main()
