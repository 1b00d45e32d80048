"""Authenticode: the PKCS#12 file and its passphrase, signing the Windows program and MSI,
taking a download's signature and putting it on a rebuild, and checking a signature's chain."""

import os
import sys
import re
import ssl
import subprocess
import termios
import time
from pathlib import Path

from . import sandbox
from .report import Refusal, visible

MAX_PASSPHRASE = 4096
MAX_PROGRAM = 1 << 26


def _shown(path: Path) -> str:
    return visible(str(path))


def _openssl(*words: str, passphrase: bytes, stdin: bytes = b"") -> subprocess.CompletedProcess:
    """openssl with WORDS, the passphrase on a pipe of its own (-passin fd:N), never an argument."""
    reading, writing = os.pipe()
    try:
        os.write(writing, passphrase + b"\n")
    finally:
        os.close(writing)
    try:
        return subprocess.run(["openssl", *words, "-passin", f"fd:{reading}"], input=stdin,
                              capture_output=True, pass_fds=[reading], check=False)
    finally:
        os.close(reading)


def _ask(p12: Path) -> bytes:
    """The passphrase of P12, typed on the terminal without echo."""
    try:
        terminal = os.open("/dev/tty", os.O_RDWR | os.O_NOCTTY)
    except OSError:
        raise Refusal(f"asks for the passphrase of {_shown(p12)} on a terminal, and there is"
                      " none: run it on a terminal, give the passphrase in --passphrase-file"
                      " FILE, or sign with a PKCS#12 file that opens without one") from None
    with open(terminal, "r+b", buffering=0) as tty:
        before = termios.tcgetattr(terminal)
        quiet = termios.tcgetattr(terminal)
        quiet[3] &= ~termios.ECHO
        tty.write(f"release: the passphrase of {_shown(p12)}: ".encode())
        try:
            termios.tcsetattr(terminal, termios.TCSAFLUSH, quiet)
            line = tty.readline(MAX_PASSPHRASE)
        finally:
            termios.tcsetattr(terminal, termios.TCSAFLUSH, before)
            tty.write(b"\n")
    if not line.endswith(b"\n"):
        raise Refusal(f"asks for the passphrase of {_shown(p12)} on a terminal, and read no line"
                      " there: type it and Enter, or give it in --passphrase-file FILE")
    return line.removesuffix(b"\n")


def passphrase(p12: Path, passphrase_file: Path | None) -> bytes:
    """The passphrase of P12: from PASSPHRASE_FILE, none where P12 opens without, or asked."""
    if passphrase_file is not None:
        try:
            with open(passphrase_file, "rb") as file:
                return file.read(MAX_PASSPHRASE).rstrip(b"\n")
        except OSError:
            raise Refusal(f"cannot read {_shown(passphrase_file)}") from None
    if _openssl("pkcs12", "-in", str(p12), "-noout", passphrase=b"").returncode == 0:
        return b""
    if not os.access(p12, os.R_OK):
        raise Refusal(f"cannot read {_shown(p12)}")
    return _ask(p12)


def check_certificate(p12: Path, secret: bytes) -> str:
    """P12 opens with SECRET, and its certificate is valid now and for signing code; the words
    that say when it expires."""
    leaf = _openssl("pkcs12", "-in", str(p12), "-nokeys", "-clcerts", passphrase=secret)
    if leaf.returncode != 0:
        raise Refusal(f"cannot read {_shown(p12)} as a PKCS#12 file with that passphrase")
    said = subprocess.run(["openssl", "x509", "-noout", "-startdate", "-enddate", "-ext",
                           "extendedKeyUsage", "-checkend", "0"], input=leaf.stdout,
                          capture_output=True, check=False)
    text = said.stdout.decode("utf-8", "replace")
    words = " ".join(text.split())
    # -checkend looks at the end alone: a certificate not valid yet would sign nothing valid.
    begun = re.search(r"^notBefore=(.+)$", text, re.M)
    try:
        started = begun is not None and ssl.cert_time_to_seconds(begun[1]) <= time.time()
    except ValueError:
        started = False
    if said.returncode != 0 or not started or "Code Signing" not in words:
        raise Refusal(f"{_shown(p12)}: expired, or not to sign code: {visible(words)}")
    ended = re.search(r"^notAfter=(.+)$", text, re.M)
    try:
        end = ssl.cert_time_to_seconds(ended[1]) if ended else None
    except ValueError:
        end = None
    if end is None:
        return "on a date that openssl does not say"
    return f"on {time.strftime('%Y-%m-%d at %H:%M UTC', time.gmtime(end))}"


def sign(p12: Path, secret: bytes, timestamp: str | None, unsigned: Path, signed: Path,
         log: Path) -> None:
    """SIGNED, UNSIGNED signed by the key of P12; osslsigncode's words in LOG, shown if it fails.
    A passphrase crosses on a pipe; a file without one opens as it is."""
    command = ["osslsigncode", "sign", "-pkcs12", str(p12), "-h", "sha256", "-n", "addizione"]
    command += ["-ts", timestamp] if timestamp else []
    command += ["-in", str(unsigned), "-out", str(signed)]
    signed.unlink(missing_ok=True)
    reading = None
    if secret:
        reading, writing = os.pipe()
        os.write(writing, secret)
        os.close(writing)
        command[4:4] = ["-readpass", f"/dev/fd/{reading}"]
    try:
        with open(log, "wb") as said:
            status = subprocess.run(command, stdout=said, stderr=subprocess.STDOUT,
                                    pass_fds=[reading] if reading is not None else [],
                                    check=False).returncode
    finally:
        if reading is not None:
            os.close(reading)
    if status != 0:
        print(log.read_text(errors="replace"), end="", file=sys.stderr)
        raise Refusal(f"osslsigncode cannot sign {unsigned.name} (above)")


# Run held in on the stranger's zip, within a bound of memory: a zip of a million entries takes
# gigabytes to list, and one of another method or encrypted fails in ways of its own.
PROGRAM = """import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as archive, archive.open(sys.argv[2]) as packed:
    data = packed.read(int(sys.argv[4]))
with open(sys.argv[3], "xb") as out:
    out.write(data)
"""
MAX_MEMORY = 1 << 30


def fresh(folder: Path) -> Path:
    """FOLDER made anew and empty, for a held-in tool to write into and nothing else."""
    subprocess.run(["rm", "-rf", "--one-file-system", "--", str(folder)], check=True)
    folder.mkdir(mode=0o700)
    return folder


def program(zip_path: Path, member: str, out: Path) -> None:
    """OUT, the program MEMBER of the Windows zip at ZIP_PATH, up to 64 MiB of it."""
    held = fresh(out.with_name(out.name + ".held"))
    done = sandbox.run(["prlimit", f"--as={MAX_MEMORY}", "--", "python3", "-I", "-c", PROGRAM,
                        "/in/zip", member, "/out/program", str(MAX_PROGRAM)],
                       {"zip": zip_path}, writes=held)
    if done.returncode != 0 or not (held / "program").is_file():
        raise Refusal(f"{zip_path.name} holds no program")
    (held / "program").replace(out)


# The certificate authorities that a signature is checked against, as the held-in tools see them.
CA = ["-CAfile", "/in/ca.pem", "-TSA-CAfile", "/in/ca.pem"]


def _authorities(certificate: Path | None, work: Path) -> Path:
    """CERTIFICATE, or where none is given a certificate of its own that signs nothing: no chain
    then holds, and osslsigncode still says what it finds. (An empty file it cannot load.)"""
    if certificate is not None:
        return certificate
    none = work / "no-authority.pem"
    if not none.is_file():
        made = subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                               "ec_paramgen_curve:P-256", "-nodes", "-keyout", "/dev/null",
                               "-subj", "/CN=no authority", "-days", "1", "-out", str(none)],
                              capture_output=True, check=False)
        if made.returncode != 0:
            raise Refusal("openssl cannot make a certificate to check the Windows signatures")
    return none


def take(file: Path, what: str, kind: str, certificate: Path | None, work: Path) -> None:
    """FILE's one signature, of its bytes, with no data beside it, chained to CERTIFICATE's, if
    given, kept as WORK/KIND.sig. osslsigncode takes any one of several that verifies; it reads
    the stranger's file held in."""
    reads = {"file": file, "ca.pem": _authorities(certificate, work)}
    done = sandbox.run(["osslsigncode", "verify", *CA, "-in", "/in/file"], reads)
    said = (done.stdout + done.stderr).decode("utf-8", "replace")
    if (len(re.findall(r"^Signature Index: ", said, re.M)) != 1 or "MISMATCH" in said
            or re.search(r"^Unauthenticated Data Blob", said, re.M)):
        raise Refusal(f"the signature of {what} is not one of its bytes alone, or it has none")
    if certificate is not None and done.returncode != 0:
        error = re.search(r"Verify error: .*", said)
        raise Refusal(f"the signature of {what} does not chain to a certificate of"
                      f" {_shown(certificate)}: {visible(error[0]) if error else ''}")
    # Into a folder of its own: the work folder holds the checked copy of the download.
    held = fresh(work / f"taken-{kind}")
    done = sandbox.run(["osslsigncode", "extract-signature", "-in", "/in/file", "-out",
                        "/out/signature"], reads, writes=held)
    if done.returncode != 0 or not (held / "signature").is_file():
        raise Refusal(f"osslsigncode cannot take the signature of {what}")
    (held / "signature").replace(work / f"{kind}.sig")


def attach(work: Path, kind: str, unsigned: Path, signed: Path,
           certificate: Path | None) -> None:
    """SIGNED, UNSIGNED with the download's signature WORK/KIND.sig, held in. osslsigncode then
    checks the chain: against CERTIFICATE if given, and otherwise a chain that this machine does
    not know is the one failure it may report."""
    reads = {"signature": work / f"{kind}.sig", "unsigned": unsigned,
             "ca.pem": _authorities(certificate, work)}
    command = ["osslsigncode", "attach-signature", "-sigin", "/in/signature", *CA]
    out = fresh(work / f"attached-{kind}")
    done = sandbox.run(command + ["-in", "/in/unsigned", "-out", "/out/signed"], reads, out)
    said = (done.stdout + done.stderr).decode("utf-8", "replace")
    if done.returncode == 0:
        attached = "Signature successfully attached" in said
    else:
        # The one failure that a sound signature of a CA unknown here gives: the chain's alone,
        # with no digest MISMATCH (osslsigncode's "Signature mismatch" comes with either).
        attached = certificate is None and bool(re.search(
            r"^Signature verification: failed$", said, re.M)) and "MISMATCH" not in said
    if not attached or not (out / "signed").is_file():
        raise Refusal(f"osslsigncode cannot put the download's {kind} signature on its rebuild")
    (out / "signed").replace(signed)
