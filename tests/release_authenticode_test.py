"""The release tool's Authenticode steps on a small Windows program and a throwaway PKI of its own:
the PKCS#12 file and its passphrase, signing, taking a download's signature and putting it on a
rebuild, and what the held-in tool sees of the machine."""

import contextlib
import datetime
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

sys.dont_write_bytecode = True
PACKAGING = Path(__file__).resolve().parents[1] / "packaging"
sys.path.insert(0, str(PACKAGING))

from release_tool import authenticode, sandbox  # noqa: E402
from release_tool.report import Refusal  # noqa: E402

WHAT = "addizione.exe of the download"
PASSPHRASE = b"correct horse"
NOT_ALONE = f"the signature of {WHAT} is not one of its bytes alone, or it has none"
NOT_ATTACHED = "osslsigncode cannot put the download's exe signature on its rebuild"
TEXT = 0x200  # the file offset of the program's one section
NO_TERMINAL = ("asks for the passphrase of {} on a terminal, and there is none: run it on a "
               "terminal, give the passphrase in --passphrase-file FILE, or sign with a PKCS#12 "
               "file that opens without one")


def held_in() -> bool:
    """Whether the tools are here and bubblewrap may make the namespaces sandbox.run asks for."""
    if not all(shutil.which(tool) for tool in ("osslsigncode", "openssl", "bwrap")):
        return False
    try:
        return subprocess.run(["bwrap", "--ro-bind", "/usr", "/usr", "--symlink", "usr/lib", "/lib",
                               "--symlink", "usr/lib64", "/lib64", "--unshare-user",
                               "--disable-userns", "true"],
                              capture_output=True, timeout=30, check=False).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def amd64() -> bool:
    """Whether this is an x86-64 Debian, where alone the release runs."""
    done = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=False) if shutil.which("dpkg") else None
    return done is not None and done.stdout.strip() == "amd64"


HELD_IN = held_in()
needs = unittest.skipUnless(HELD_IN, "needs osslsigncode, openssl and a bubblewrap that runs here")


def windows_program() -> bytes:
    """A PE32+ program of one .text section that returns 0: headers, then the code, each one
    file alignment long."""
    code = b"\x31\xc0\xc3"  # xor eax, eax; ret
    dos = b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40)
    coff = struct.pack("<HHIIIHH", 0x8664, 1, 0, 0, 0, 240, 0x22)
    optional = struct.pack(
        "<HBBIIIIIQIIHHHHHHIIIIHHQQQQII", 0x20B, 14, 0, 0x200, 0, 0, 0x1000, 0x1000,
        0x140000000, 0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0, 0x2000, 0x200, 0, 3, 0x8160,
        0x100000, 0x1000, 0x100000, 0x1000, 0, 16) + bytes(16 * 8)
    section = struct.pack("<8sIIIIIIHHI", b".text", len(code), 0x1000, 0x200, TEXT, 0, 0, 0, 0,
                          0x60000020)
    headers = dos + b"PE\0\0" + coff + optional + section
    return headers.ljust(TEXT, b"\0") + code.ljust(0x200, b"\0")


def changed(data: bytes) -> bytes:
    """DATA with a byte of the code changed."""
    return data[:TEXT + 1] + bytes([data[TEXT + 1] ^ 1]) + data[TEXT + 2:]


CONFIG = """\
[req]
distinguished_name = name
[name]
[authority]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
[code]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
[stamp]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
"""
NEW_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-config", "x.cnf"]


class Made:
    """The PKI and the programs, made once for the whole file."""


made = Made()


def run(*words: str, cwd: Path) -> None:
    subprocess.run(words, cwd=cwd, capture_output=True, check=True)


def dated(start: str, end: str) -> list[str] | None:
    """The words before `openssl x509 -req` and after it that date a certificate from START to
    END (YYYYmmddHHMMSSZ, a day apart), or None where neither openssl nor faketime can."""
    told = subprocess.run(["openssl", "x509", "-help"], capture_output=True, check=False)
    if b"-not_before" in told.stdout + told.stderr:
        return [], ["-not_before", start, "-not_after", end]
    then = f"{start[0:4]}-{start[4:6]}-{start[6:8]} {start[8:10]}:{start[10:12]}:00"
    # faketime keeps its clock in /dev/shm: where that is not writable, it runs nothing.
    if shutil.which("faketime") and subprocess.run(["faketime", then, "true"],
                                                   capture_output=True).returncode == 0:
        return ["faketime", then], ["-days", "1"]
    return None


def issue(top: Path, name: str, extensions: str, serial: int,
          dates=([], ["-days", "30"])) -> Path | None:
    """NAME.p12 without a passphrase: a new key and its certificate from the CA, with the CA's;
    None where DATES cannot be had."""
    if dates is None:
        return None
    before, after = dates
    run("openssl", "req", "-new", *NEW_KEY, "-keyout", f"{name}.key", "-subj", f"/CN={name}",
        "-out", f"{name}.csr", cwd=top)
    run(*before, "openssl", "x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey",
        "ca.key", "-set_serial", str(serial), *after, "-extfile", "x.cnf",
        "-extensions", extensions, "-out", f"{name}.pem", cwd=top)
    return pack(top, name, "")


def pack(top: Path, name: str, passphrase: str, p12: str | None = None) -> Path:
    run("openssl", "pkcs12", "-export", "-inkey", f"{name}.key", "-in", f"{name}.pem",
        "-certfile", "ca.pem", "-passout", f"pass:{passphrase}", "-out", f"{p12 or name}.p12",
        cwd=top)
    return top / f"{p12 or name}.p12"


def setUpModule():
    if not HELD_IN:
        return
    made.scratch = tempfile.TemporaryDirectory()
    top = made.top = Path(made.scratch.name)
    (top / "x.cnf").write_text(CONFIG)
    for name in ("ca", "other"):
        run("openssl", "req", "-x509", *NEW_KEY, "-keyout", f"{name}.key", "-subj", f"/CN={name}",
            "-days", "30", "-extensions", "authority", "-out", f"{name}.pem", cwd=top)
    made.ca, made.other = top / "ca.pem", top / "other.pem"
    made.plain = issue(top, "code", "code", 1)
    made.locked = pack(top, "code", PASSPHRASE.decode(), "locked")
    made.stamp = issue(top, "stamp", "stamp", 2)
    made.expired = issue(top, "expired", "code", 3, dated("20200101000000Z", "20200102000000Z"))
    soon = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=10)
    made.not_yet = issue(top, "not-yet", "code", 4, dated(
        *(f"{day:%Y%m%d%H%M%S}Z" for day in (soon, soon + datetime.timedelta(days=1)))))
    # Valid now, until a known minute: a day from an hour ago.
    made.begun = (datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(hours=1)
                  ).replace(second=0, microsecond=0)
    made.dated = issue(top, "dated", "code", 5, dated(
        *(f"{day:%Y%m%d%H%M%S}Z" for day in (made.begun, made.begun + datetime.timedelta(days=1)))))
    made.unsigned = top / "unsigned.exe"
    made.unsigned.write_bytes(windows_program())
    made.changed = top / "changed.exe"
    made.changed.write_bytes(changed(windows_program()))
    made.signed = {}
    for p12, secret in ((made.plain, b""), (made.locked, PASSPHRASE)):
        made.signed[p12.name] = top / f"signed-by-{p12.stem}.exe"
        authenticode.sign(p12, secret, None, made.unsigned, made.signed[p12.name],
                          top / "sign.log")


def tearDownModule():
    if hasattr(made, "scratch"):
        made.scratch.cleanup()


class Work(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.work = Path(scratch.name)

    def refused(self, call, *arguments) -> str:
        with self.assertRaises(Refusal) as refusal:
            call(*arguments)
        return str(refusal.exception)


# A child with no controlling terminal and no standard input: /dev/tty cannot open, and a fault
# that asks cannot wait on the terminal of whoever runs the tests.
ASKED = """\
import sys
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[1])
from pathlib import Path
from release_tool import authenticode
from release_tool.report import Refusal
try:
    print(repr(authenticode.passphrase(Path(sys.argv[2]), None)))
except Refusal as refusal:
    print(refusal)
"""


@needs
class Passphrase(Work):
    def test_from_its_file_or_none(self):
        cases = {
            "a file with a line end": (made.locked, PASSPHRASE + b"\n", PASSPHRASE),
            "a file without a line end": (made.locked, PASSPHRASE, PASSPHRASE),
            "an empty file, for a P12 of none": (made.plain, b"", b""),
        }
        for what, (p12, content, secret) in cases.items():
            with self.subTest(what):
                (self.work / "passphrase").write_bytes(content)
                self.assertEqual(authenticode.passphrase(p12, self.work / "passphrase"), secret)
                authenticode.check_certificate(p12, secret)

    def test_without_a_file_or_a_terminal(self):
        cases = {
            "a P12 of no passphrase opens as it is": (made.plain, "b''"),
            "one with a passphrase asks": (made.locked, NO_TERMINAL.format(made.locked)),
        }
        for what, (p12, said) in cases.items():
            with self.subTest(what):
                done = subprocess.run([sys.executable, "-c", ASKED, str(PACKAGING), str(p12)],
                                      stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                      start_new_session=True, timeout=60, check=False)
                self.assertEqual((done.stdout, done.stderr, done.returncode),
                                 (said + "\n", "", 0))

    @unittest.skipUnless(shutil.which("git") and shutil.which("dpkg-parsechangelog")
                         and amd64(), "needs git, dpkg-parsechangelog and amd64")
    def test_the_release_without_a_terminal(self):
        # The whole command, in a clone of this tree's packaging, in-root a stand-in that finds
        # all a root needs: no word but its own comes before the refusal.
        clone = self.work / "clone"
        shutil.copytree(PACKAGING, clone / "packaging", symlinks=True,
                        ignore=shutil.ignore_patterns("__pycache__"))
        (clone / "packaging" / "in-root").write_text("#!/bin/sh\nexit 0\n")
        (clone / "debian" / "tests").mkdir(parents=True)
        for name in ("changelog", "tests/control"):
            shutil.copy2(PACKAGING.parent / "debian" / name, clone / "debian" / name)
        git = dict(os.environ, GIT_CONFIG_GLOBAL=os.devnull, GIT_CONFIG_NOSYSTEM="1",
                   PYTHONDONTWRITEBYTECODE="1")
        for words in (["init", "-q"], ["add", "-A"],
                      ["-c", "user.name=t", "-c", "user.email=t@t.invalid", "commit", "-q",
                       "-m", "t"]):
            subprocess.run(["git", "-C", str(clone), *words], env=git, check=True,
                           stdin=subprocess.DEVNULL, capture_output=True)
        done = subprocess.run([str(clone / "packaging" / "release"), "--authenticode",
                               str(made.locked)], cwd=self.work, env=git,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              start_new_session=True, timeout=60, check=False)
        self.assertEqual((done.returncode, done.stderr),
                         (1, f"release: {NO_TERMINAL.format(made.locked)}\n"))
        self.assertRegex(done.stdout, r"\Arelease: addizione [^\n]* from commit [0-9a-f]{40};"
                                      r" the work tree is as committed\n\Z")

    def test_a_wrong_passphrase(self):
        cases = {
            "a wrong one": (made.locked, b"wrong"),
            "none for one that has one": (made.locked, b""),
            "one for a P12 of none": (made.plain, PASSPHRASE),
            "a file that is no PKCS#12": (made.ca, b""),
        }
        for what, (p12, secret) in cases.items():
            with self.subTest(what):
                self.assertEqual(self.refused(authenticode.check_certificate, p12, secret),
                                 f"cannot read {p12} as a PKCS#12 file with that passphrase")

    def test_not_to_sign_code_now(self):
        cases = {"expired": made.expired, "for timestamps only": made.stamp,
                 "not valid yet": made.not_yet}
        for what, p12 in cases.items():
            with self.subTest(what):
                if p12 is None:
                    self.skipTest("neither openssl nor faketime dates a certificate")
                self.assertTrue(self.refused(authenticode.check_certificate, p12, b"").startswith(
                    f"{p12}: expired, or not to sign code: "))

    def test_says_when_it_expires(self):
        """The words of the release's last line, where its signatures carry no timestamp."""
        if made.dated is None:
            self.skipTest("neither openssl nor faketime dates a certificate")
        end = made.begun + datetime.timedelta(days=1)
        self.assertEqual(authenticode.check_certificate(made.dated, b""),
                         f"on {end:%Y-%m-%d at %H:%M} UTC")


@needs
class Take(Work):
    def test_a_signature_taken(self):
        for p12, signed in made.signed.items():
            for authority in (None, made.ca):
                with self.subTest(p12, authority=authority and authority.name):
                    authenticode.take(signed, WHAT, "exe", authority, self.work)
                    self.assertTrue((self.work / "exe.sig").stat().st_size > 0)
                    (self.work / "exe.sig").unlink()

    def test_of_another_authority(self):
        said = self.refused(authenticode.take, made.signed["code.p12"], WHAT, "exe", made.other,
                            self.work)
        self.assertTrue(said.startswith(f"the signature of {WHAT} does not chain to a certificate"
                                        f" of {made.other}: Verify error: "), said)
        self.assertFalse((self.work / "exe.sig").exists())

    def test_not_of_its_bytes_alone(self):
        signed = made.signed["code.p12"]
        nested, blob, touched = (self.work / name for name in ("nested", "blob", "touched"))
        run("osslsigncode", "sign", "-nest", "-pkcs12", str(made.plain), "-h", "sha256", "-in",
            str(signed), "-out", str(nested), cwd=self.work)
        run("osslsigncode", "add", "-addUnauthenticatedBlob", "-in", str(signed), "-out",
            str(blob), cwd=self.work)
        touched.write_bytes(changed(signed.read_bytes()))
        cases = {"unsigned": made.unsigned, "a byte of its code changed": touched,
                 "a second signature nested": nested, "an unauthenticated blob": blob}
        for what, program in cases.items():
            for authority in (None, made.ca):
                with self.subTest(what, authority=authority and authority.name):
                    self.assertEqual(self.refused(authenticode.take, program, WHAT, "exe",
                                                  authority, self.work), NOT_ALONE)
                    self.assertFalse((self.work / "exe.sig").exists())


@needs
class Attach(Work):
    def test_the_download_again(self):
        for p12, signed in made.signed.items():
            authenticode.take(signed, WHAT, "exe", None, self.work)
            for authority in (None, made.ca):
                with self.subTest(p12, authority=authority and authority.name):
                    out = self.work / "rebuild.exe"
                    authenticode.attach(self.work, "exe", made.unsigned, out, authority)
                    self.assertEqual(out.read_bytes(), signed.read_bytes())
                    out.unlink()

    def test_refused(self):
        authenticode.take(made.signed["code.p12"], WHAT, "exe", None, self.work)
        cases = {"a changed rebuild": (made.changed, None),
                 "a changed rebuild, the CA given": (made.changed, made.ca),
                 "another authority": (made.unsigned, made.other)}
        for what, (unsigned, authority) in cases.items():
            with self.subTest(what):
                out = self.work / "rebuild.exe"
                out.unlink(missing_ok=True)
                self.assertEqual(self.refused(authenticode.attach, self.work, "exe", unsigned,
                                              out, authority), NOT_ATTACHED)
                self.assertFalse(out.exists())


@needs
class Sign(Work):
    def test_a_wrong_passphrase(self):
        stderr = io.StringIO()
        with contextlib.redirect_stderr(stderr):
            said = self.refused(authenticode.sign, made.locked, b"wrong", None, made.unsigned,
                                self.work / "signed.exe", self.work / "log")
        self.assertEqual(said, "osslsigncode cannot sign unsigned.exe (above)")
        self.assertEqual(stderr.getvalue(), (self.work / "log").read_text())
        self.assertFalse((self.work / "signed.exe").exists())


@needs
class Program(Work):
    def test_member(self):
        data = windows_program()
        good = self.work / "addizione-win64.zip"
        with zipfile.ZipFile(good, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("addizione-1.0.0/addizione.exe", data)
            archive.writestr("addizione-1.0.0/README", "x")
        out = self.work / "download.exe"
        authenticode.program(good, "addizione-1.0.0/addizione.exe", out)
        self.assertEqual(out.read_bytes(), data)
        stored = self.work / "stored.zip"
        with zipfile.ZipFile(stored, "w", zipfile.ZIP_STORED) as archive:
            archive.writestr("addizione.exe", data)
        spoilt = self.work / "spoilt.zip"
        spoilt.write_bytes(stored.read_bytes().replace(data[TEXT:TEXT + 3], b"\xcc" * 3, 1))
        (self.work / "not.zip").write_bytes(data)
        cases = {"a zip without it": (good, "addizione.exe"),
                 "a file that is no zip": (self.work / "not.zip", "addizione.exe"),
                 "a member of a wrong CRC": (spoilt, "addizione.exe"),
                 "no file": (self.work / "none.zip", "addizione.exe")}
        for what, (archive, member) in cases.items():
            with self.subTest(what):
                out.unlink(missing_ok=True)
                self.assertEqual(self.refused(authenticode.program, archive, member, out),
                                 f"{archive.name} holds no program")
                self.assertFalse(out.exists())


@needs
class HeldIn(Work):
    def test_sees_its_files_alone(self):
        given = self.work / "given"
        given.write_bytes(b"the stranger's bytes\n")
        out = self.work / "out"
        out.mkdir()
        # Nothing listed: absent or empty, the machine's folders and the test's own alike.
        hidden = ["/etc", "/home", "/root", "/var", "/tmp", str(self.work), str(PACKAGING)]
        done = sandbox.run(["sh", "-c", 'for d; do ls -A "$d"; done 2>/dev/null; cat /in/x;'
                            " cp /in/x /out/copy; echo changed >/in/x", "sh", *hidden],
                           {"x": given}, out)
        self.assertEqual(done.stdout, b"the stranger's bytes\n")
        self.assertNotEqual(done.returncode, 0)
        self.assertEqual(given.read_bytes(), (out / "copy").read_bytes())

    def test_no_network(self):
        done = sandbox.run(["cat", "/proc/net/dev"], {})
        interfaces = [line.split(":")[0].strip() for line in done.stdout.decode().splitlines()
                      if ":" in line]
        self.assertEqual(interfaces, ["lo"])

    def test_no_rights_or_environment(self):
        cases = {
            "no environment but PATH (and bubblewrap's PWD)": (["env"],
                                                               b"PATH=/usr/bin\nPWD=/\n"),
            "no capabilities": (["sh", "-c", "grep ^CapEff: /proc/self/status"],
                                b"CapEff:\t0000000000000000\n"),
            "no user namespace of its own": (
                ["sh", "-c", "command -v unshare >/dev/null && ! unshare -U true 2>/dev/null"
                 " && echo no"],
                b"no\n"),
        }
        for what, (command, said) in cases.items():
            with self.subTest(what):
                self.assertEqual(sandbox.run(command, {}).stdout, said)

    def test_a_tool_that_does_not_end(self):
        self.assertEqual(self.refused(sandbox.run, ["sleep", "30"], {}, None, 1),
                         "sleep did not end within 1 s")


if __name__ == "__main__":
    unittest.main()
