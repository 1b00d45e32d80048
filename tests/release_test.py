"""The release tool's checks of a downloaded folder, in seconds, with no build, root or network:
each hostile folder, SHA256SUMS line, build record and command line is refused with its exact
words, what the tool shows from outside has its control characters made visible, and a few whole
runs of packaging/release --verify in a throwaway clone stop before anything is built. And the
run's frame: its lock, the swap of build/release, the builds' time bound and failures with stand-in
commands, and the table of architectures."""

import contextlib
import dataclasses
import fcntl
import functools
import hashlib
import io
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

sys.dont_write_bytecode = True
TREE = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TREE / "packaging"))

from release_tool import (builds, downloads, folder, inroot, main, options,  # noqa: E402
                          records, report)
from release_tool.report import Refusal  # noqa: E402

COMMIT, ZEROS = "0" * 40, "0" * 64
RELEASE = downloads.Release("1.0.0", COMMIT, "amd64",
                            {"amd64": "x86_64-linux-gnu", "arm64": "aarch64-linux-gnu"})
SIGNED = dataclasses.replace(RELEASE, signed=True)
# How the command names the folder; every message names it so.
SHOWN = "the downloads"
NOT_PLAIN = f"{SHOWN} holds what is no plain file of a plain name: "
NOT_RELEASE = f"{SHOWN} is not the release of addizione 1.0.0, commit {COMMIT}: "
BAD_SUMS = "SHA256SUMS has lines that are not one SHA-256 and one file's name, each once"
DEB, RECORD = "addizione_1.0.0_amd64.deb", "addizione_1.0.0_amd64.buildinfo"
DATE = "Wed, 31 Dec 2025 17:43:00 +0000"
OPTIONS, LANG, EPOCH = 'DEB_BUILD_OPTIONS="parallel=1"', 'LANG="C.UTF-8"', \
    'SOURCE_DATE_EPOCH="1767202980"'
ENVIRONMENT = "".join("\n " + line for line in (OPTIONS, LANG, EPOCH))
MAKEFLAGS = 'MAKEFLAGS="--eval=all:;@touch x"'
PINS = ["autoconf (= 2.71-3)", "g++ (= 4:12.2.0-3)", "libc6-dev:amd64 (= 2.36-9+deb12u10)"]


def sha256(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


def listing(files, width: int, line: str = "{digest} {size} {name}") -> str:
    """A Checksums field's lines for FILES, digests WIDTH hex digits long, each as LINE has it."""
    def digest(name):
        return (sha256(name.encode()) * 2)[:width]
    return "".join("\n " + line.format(digest=digest(name), upper=digest(name).upper(),
                                       nohex="z" + digest(name)[1:], size=len(name), name=name)
                   for name in files)


def record_fields(release=RELEASE, arch="amd64", files=None) -> dict[str, str]:
    """ARCH's record as the build writes it, each field's text after its colon."""
    files = records.listed_files(release, arch) if files is None else files
    return {"Format": " 1.0", "Source": " addizione", "Binary": " addizione addizione-dbgsym",
            "Architecture": f" {arch}" + " source" * (arch == release.host),
            "Version": f" {release.version}", "Checksums-Md5": listing(files, 32),
            "Checksums-Sha1": listing(files, 40), "Checksums-Sha256": listing(files, 64),
            "Build-Origin": " Debian", "Build-Architecture": f" {arch}",
            "Build-Date": " " + DATE,
            "Build-Path": f" /build/addizione-{release.version}",
            "Build-Tainted-By": "\n merged-usr-via-aliased-dirs",
            "Installed-Build-Depends": ",".join("\n " + pin for pin in PINS),
            "Environment": ENVIRONMENT}


def record_text(fields: dict[str, str]) -> bytes:
    return "".join(f"{name}:{value}\n" for name, value in fields.items()).encode()


class Download:
    """A release's folder as the release writes it, which a case then changes: its files, and
    the digests that its SHA256SUMS lists, written last."""

    def __init__(self, release=RELEASE):
        self.files = {name: f"{name}\n".encode() for name in release.expected()}
        for arch in release.arches:
            self.files[release.record(arch)] = record_text(record_fields(release, arch))
        self.sums = {name: sha256(data) for name, data in self.files.items()}
        self.edit = lambda text: text

    def replace(self, name: str, data: bytes) -> None:
        self.files[name], self.sums[name] = data, sha256(data)

    def drop(self, *names: str) -> None:
        for name in names:
            del self.files[name]

    def unlist(self, *names: str) -> None:
        for name in names:
            del self.sums[name]

    def write(self, path: Path) -> Path:
        path.mkdir()
        for name, data in self.files.items():
            (path / name).write_bytes(data)
        lines = [f"{self.sums[name]}  {name}\n" for name in sorted(self.sums, key=str.encode)]
        (path / "SHA256SUMS").write_bytes(self.edit("".join(lines).encode()))
        return path


class Scratch(unittest.TestCase):
    """Each test in a folder of its own; none may wait on a FIFO for long."""

    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.scratch, self.made = Path(scratch.name), 0
        signal.signal(signal.SIGALRM, self._hung)
        signal.alarm(10)
        self.addCleanup(signal.alarm, 0)

    @staticmethod
    def _hung(signum, frame):
        raise TimeoutError("hung on the folder")

    def fresh(self) -> Path:
        self.made += 1
        return self.scratch / str(self.made)

    def checked(self, download: Path, release=RELEASE) -> Path:
        """DOWNLOAD taken as the check takes it: copied, then each file's presence and digest."""
        copy = self.fresh()
        folder.copy(download, SHOWN, copy)
        folder.exists(copy, SHOWN)
        folder.check(copy, SHOWN, release)
        return copy

    def refused(self, words: str, run, *args) -> None:
        with self.assertRaises(Refusal) as raised:
            run(*args)
        self.assertEqual(str(raised.exception), words)


def link(name: str, target: str):
    def make(path: Path) -> None:
        (path / name).unlink(missing_ok=True)
        os.symlink(target, path / name)
    return make


def touch(*names: str | bytes):
    def make(path: Path) -> None:
        for name in names:
            with open(os.path.join(os.fsencode(path), os.fsencode(name)), "wb"):
                pass
    return make


def fifo(path: Path) -> None:
    os.mkfifo(path / "fifo")


def subfolder(path: Path) -> None:
    (path / "sub").mkdir()
    (path / "sub" / DEB).write_bytes(b"x")


def unix_socket(path: Path) -> None:
    with socket.socket(socket.AF_UNIX) as listening:
        listening.bind(str(path / "sock"))


def several(path: Path) -> None:
    for make in (subfolder, touch("a b", "-x", ".x", "\x1b"), link("Link", DEB)):
        make(path)


class Listing:
    """os.scandir's listing, which counts the entries taken from it, each with its type as listed,
    and runs THEN at its end: the folder may change between its listing and its copy."""
    scandir, taken = os.scandir, 0

    def __init__(self, path, then=lambda: None):
        self.listing, self.then = Listing.scandir(path), then
        Listing.taken = 0

    def __iter__(self):
        return self

    def __next__(self):
        try:
            entry = next(self.listing)
        except StopIteration:
            self.then()
            raise
        entry.is_file(follow_symlinks=False)
        Listing.taken += 1
        return entry

    def __enter__(self):
        return self

    def __exit__(self, *error):
        self.listing.close()


class HostileEntries(Scratch):
    # Each kind of entry that is no plain file of a plain name, and how the refusal shows it.
    CASES = {
        "a link to a download": (link("link", DEB), "link"),
        "SHA256SUMS a link to the machine's secrets": (link("SHA256SUMS", "/etc/shadow"),
                                                       "SHA256SUMS"),
        "a link to a folder": (link("root", "/"), "root"),
        "a link to nothing": (link("dangling", "nowhere"), "dangling"),
        "a FIFO, which would hang a reader": (fifo, "fifo"),
        "a subfolder": (subfolder, "sub"),
        "a socket": (unix_socket, "sock"),
        "a space": (touch("a b"), "a b"),
        "a line end": (touch("a\nb"), "a\\nb"),
        "a leading dot": (touch(".hidden"), ".hidden"),
        "a leading dash": (touch("-rf"), "-rf"),
        "an escape that sets the title": (touch("\x1b]0;title\x07"), "\\x1b]0;title\\x07"),
        "a carriage return and a tab": (touch("a\rb\tc"), "a\\rb\\tc"),
        "a backslash, doubled so as not to read as an escape": (touch("a\\x07"), "a\\\\x07"),
        "a byte of no UTF-8": (touch(b"a\xff"), "a\\xff"),
        "a letter that is no ASCII": (touch("caff\u00e8"), "caff\u00e8"),
        "a right-to-left override": (touch("\u202eexe.txt"), "\\u202eexe.txt"),
        "a colon": (touch("a:b"), "a:b"),
        "several, in byte order": (several, "\\x1b -x .x Link a b sub"),
    }

    def test_cases(self):
        for what, (make, shown) in self.CASES.items():
            with self.subTest(what):
                download = Download().write(self.fresh())
                make(download)
                self.refused(NOT_PLAIN + shown, folder.copy, download, SHOWN, self.fresh())

    def test_release_copies_whole(self):
        download = Download(SIGNED).write(self.fresh())
        (download / "SHA256SUMS.asc").write_bytes(b"signature")
        copy = self.checked(download, SIGNED)
        self.assertEqual({path.name: path.read_bytes() for path in copy.iterdir()},
                         {path.name: path.read_bytes() for path in download.iterdir()})

    def test_entries_changed_after_the_listing(self):
        # Each replaces a download between the folder's listing and its copy.
        cases = {"by a link": (link(DEB, RECORD), f"cannot copy {SHOWN}: {DEB}"),
                 "by a FIFO": (lambda path: ((path / DEB).unlink(), os.mkfifo(path / DEB)),
                               NOT_PLAIN + DEB),
                 "by a folder": (lambda path: ((path / DEB).unlink(), (path / DEB).mkdir()),
                                 NOT_PLAIN + DEB)}
        for what, (make, words) in cases.items():
            with self.subTest(what):
                download = Download().write(self.fresh())
                listing = functools.partial(Listing, then=functools.partial(make, download))
                with mock.patch.object(folder.os, "scandir", listing):
                    self.refused(words, folder.copy, download, SHOWN, self.fresh())

    def test_entry_bound(self):
        download = self.fresh()
        download.mkdir()
        touch(*(f"f{number:03}" for number in range(256)))(download)
        folder.copy(download, SHOWN, self.fresh())
        touch("f256")(download)
        self.refused(f"{SHOWN} holds more than 256 entries: it is no release",
                     folder.copy, download, SHOWN, self.fresh())
        touch(*(f"f{number}" for number in range(257, 1000)))(download)
        with mock.patch.object(folder.os, "scandir", Listing):
            self.refused(f"{SHOWN} holds more than 256 entries: it is no release",
                         folder.copy, download, SHOWN, self.fresh())
        self.assertLessEqual(Listing.taken, 257)

    def test_file_bound(self):
        with mock.patch.object(folder, "MAX_FILE", 1 << 20):
            download = Download()
            download.replace(DEB, bytes(1 << 20))
            folder.copy(download.write(self.fresh()), SHOWN, self.fresh())
            download.replace(DEB, bytes((1 << 20) + 1))
            self.refused(f"{SHOWN}: {DEB} is larger than 1 MiB: it is no download",
                         folder.copy, download.write(self.fresh()), SHOWN, self.fresh())

    def test_total_bound(self):
        # Each file within its bound, all of them past the folder's: a sparse file costs its
        # maker nothing, and the copy writes it whole.
        with mock.patch.object(folder, "MAX_TOTAL", 2 << 20):
            download = Download()
            download.replace(DEB, bytes(1 << 20))
            folder.copy(download.write(self.fresh()), SHOWN, self.fresh())
            download.replace(DEB, bytes(2 << 20))
            self.refused(f"{SHOWN} holds more than 2 MiB: it is no release",
                         folder.copy, download.write(self.fresh()), SHOWN, self.fresh())

    def test_swapped_for_a_link(self):
        # The folder is opened once: swapped for a link to another after the listing, the
        # copy still reads the first.
        first, other = self.fresh(), self.fresh()
        first.mkdir()
        other.mkdir()
        (first / "a").write_bytes(b"the folder's")
        (other / "a").write_bytes(b"another's")
        real = os.scandir

        def swapping(where):
            listing = real(where)
            first.rename(first.with_name(first.name + ".moved"))
            first.symlink_to(other)
            return listing

        into = self.fresh()
        with mock.patch.object(folder.os, "scandir", swapping):
            folder.copy(first, SHOWN, into)
        self.assertEqual((into / "a").read_bytes(), b"the folder's")
        self.assertEqual(into.stat().st_mode & 0o777, 0o700)

    def test_no_folder(self):
        a_file = self.scratch / "a file"
        a_file.write_bytes(b"")
        cases = {"missing": (self.scratch / "missing", SHOWN, f"finds no folder {SHOWN}"),
                 "a file": (a_file, SHOWN, f"finds no folder {SHOWN}"),
                 "named with an escape": (self.scratch / "missing", "dl\x1b[2J",
                                          "finds no folder dl\\x1b[2J")}
        for what, (path, shown, words) in cases.items():
            with self.subTest(what):
                self.refused(words, folder.copy, path, shown, self.fresh())

    def test_no_sums(self):
        cases = {"an empty folder": Path.mkdir,
                 "all but SHA256SUMS": lambda path: (Download().write(path),
                                                     (path / "SHA256SUMS").unlink())}
        for what, make in cases.items():
            with self.subTest(what):
                path = self.fresh()
                make(path)
                copy = self.fresh()
                folder.copy(path, SHOWN, copy)
                self.refused(f"{SHOWN} holds no SHA256SUMS: it is no release",
                             folder.exists, copy, SHOWN)


WINDOWS = "addizione-1.0.0-win64.msi addizione-1.0.0-win64.zip"


class Presence(Scratch):
    # What the folder lacks, holds or lists that the release does not, in the order of the message.
    CASES = {
        "a download missing": (lambda d: d.drop(DEB), RELEASE, f"it lacks {DEB}"),
        "a download missing, and unlisted": (lambda d: (d.drop(DEB), d.unlist(DEB)), RELEASE,
                                             f"it lacks {DEB}; SHA256SUMS does not list {DEB}"),
        "the Windows downloads missing": (lambda d: d.drop(*WINDOWS.split()), RELEASE,
                                          f"it lacks {WINDOWS}"),
        "an extra file, listed": (lambda d: d.replace("extra", b"x"), RELEASE,
                                  "no release has extra; SHA256SUMS lists extra"),
        "an extra file, not listed": (lambda d: d.files.update(extra=b"x"), RELEASE,
                                      "no release has extra"),
        "another version's record": (
            lambda d: d.replace("addizione_9.9.9_amd64.buildinfo", b"x"), RELEASE,
            "no release has addizione_9.9.9_amd64.buildinfo;"
            " SHA256SUMS lists addizione_9.9.9_amd64.buildinfo"),
        "a file listed but absent": (lambda d: d.sums.update(ghost=ZEROS), RELEASE,
                                     "SHA256SUMS lists ghost"),
        "a download present but unlisted": (lambda d: d.unlist(DEB), RELEASE,
                                            f"SHA256SUMS does not list {DEB}"),
        "SHA256SUMS.asc listed": (lambda d: d.replace("SHA256SUMS.asc", b"x"), RELEASE,
                                  "SHA256SUMS lists SHA256SUMS.asc"),
        "the signing's record in an unsigned release": (
            lambda d: d.replace("addizione-1.0.0-win64.authenticode", b"x"), RELEASE,
            "no release has addizione-1.0.0-win64.authenticode;"
            " SHA256SUMS lists addizione-1.0.0-win64.authenticode"),
        "a signed release without the signing's record": (
            lambda d: d.drop("addizione-1.0.0-win64.authenticode"), SIGNED,
            "it lacks addizione-1.0.0-win64.authenticode"),
        "each at once": (
            lambda d: (d.drop("addizione_1.0.0_arm64.deb", DEB), d.files.update(zz=b"x", aa=b"x"),
                       d.unlist("addizione-1.0.0.tar.gz"), d.sums.update(ghost=ZEROS)),
            RELEASE, f"it lacks {DEB} addizione_1.0.0_arm64.deb; no release has aa zz;"
                     " SHA256SUMS does not list addizione-1.0.0.tar.gz; SHA256SUMS lists ghost"),
        "an empty SHA256SUMS": (
            lambda d: d.sums.clear(), RELEASE,
            "SHA256SUMS does not list " + " ".join(RELEASE.expected())),
    }

    def test_cases(self):
        for what, (change, release, words) in self.CASES.items():
            with self.subTest(what):
                download = Download(release)
                change(download)
                self.refused(NOT_RELEASE + words, self.checked, download.write(self.fresh()),
                             release)

    def test_names(self):
        # The downloads that a release has, in byte order, and those that each record lists.
        tarballs = ["addizione-1.0.0-linux-aarch64.tar.gz", "addizione-1.0.0-linux-x86_64.tar.gz"]
        windows = ["addizione-1.0.0-win64.msi", "addizione-1.0.0-win64.zip"]
        symbols = ["addizione-dbgsym_1.0.0_amd64.deb", "addizione-dbgsym_1.0.0_arm64.deb"]
        rest = ["addizione-1.0.0.tar.gz"] + symbols + [RECORD, DEB,
                "addizione_1.0.0_arm64.buildinfo", "addizione_1.0.0_arm64.deb"]
        glibc = ["addizione-1.0.0-glibc-source.tar"]
        cases = {
            "unsigned": (RELEASE.expected(), glibc + tarballs + windows + rest),
            "signed": (SIGNED.expected(), glibc + tarballs +
                       ["addizione-1.0.0-win64.authenticode"] + windows + rest),
            "the amd64 record's": (
                records.listed_files(SIGNED, "amd64"),
                [DEB, symbols[0], tarballs[1], windows[1], windows[0], "addizione_1.0.0.dsc"]),
            "the arm64 record's": (
                records.listed_files(SIGNED, "arm64"),
                ["addizione_1.0.0_arm64.deb", symbols[1], tarballs[0]]),
        }
        for what, (found, names) in cases.items():
            with self.subTest(what):
                self.assertEqual(found, names)


class SumsLines(Scratch):
    # Every shape of a line that is not a SHA-256, two spaces and a plain name, once each.
    FIRST = b"addizione-1.0.0-linux-aarch64.tar.gz"
    CASES = {
        "an upper-case digest": lambda s: s[:64].upper() + s[64:],
        "a digest of 63 digits": lambda s: s[1:],
        "a digest of 65 digits": lambda s: b"0" + s,
        "a digest that is no hex": lambda s: b"g" + s[1:],
        "one space": lambda s: s.replace(b"  ", b" ", 1),
        "three spaces": lambda s: s.replace(b"  ", b"   ", 1),
        "a tab": lambda s: s.replace(b"  ", b"\t", 1),
        "sha256sum's binary mode": lambda s: s.replace(b"  ", b" *", 1),
        "CR LF": lambda s: s.replace(b"\n", b"\r\n"),
        "a CR LF on the last line": lambda s: s[:-1] + b"\r\n",
        "a duplicate line": lambda s: s + s.split(b"\n")[0] + b"\n",
        "a duplicate name of another digest": lambda s: s + f"{ZEROS}  {DEB}\n".encode(),
        "a name with a slash": lambda s: s.replace(SumsLines.FIRST, b"sub/" + SumsLines.FIRST),
        "a name of a folder above": lambda s: s.replace(SumsLines.FIRST, b"../" + SumsLines.FIRST),
        "an empty line": lambda s: s.replace(b"\n", b"\n\n", 1),
        "an empty line at the end": lambda s: s + b"\n",
        "a line end alone": lambda s: b"\n",
        "a name that is no ASCII": lambda s: s + ZEROS.encode() + b"  caff\xc3\xa8\n",
        "a NUL": lambda s: s.replace(b"\n", b"\x00\n", 1),
        "a trailing space": lambda s: s.replace(b"\n", b" \n", 1),
        "a leading space": lambda s: b" " + s,
        "a comment": lambda s: b"# SHA-256\n" + s,
        "BSD's form": lambda s: s + f"SHA256 ({DEB}) = {ZEROS}\n".encode(),
        "sha256sum's escape of a name": lambda s: b"\\" + s,
    }

    def test_cases(self):
        for what, edit in self.CASES.items():
            with self.subTest(what):
                download = Download()
                download.edit = edit
                self.refused(BAD_SUMS, self.checked, download.write(self.fresh()))

    def test_too_large(self):
        download = Download()
        download.edit = lambda s: s + b"\n" * (64 << 10)
        self.refused("SHA256SUMS is larger than 64 KiB: it is no release's", self.checked,
                     download.write(self.fresh()))


class Digests(Scratch):
    CASES = {
        "a download changed": (lambda d: d.files.update({DEB: b"changed"}), [DEB]),
        "a digest changed": (lambda d: d.sums.update({RECORD: ZEROS}), [RECORD]),
        "two, in the order listed": (
            lambda d: d.files.update({DEB: b"", "addizione-1.0.0.tar.gz": b""}),
            ["addizione-1.0.0.tar.gz", DEB]),
    }

    def test_cases(self):
        for what, (change, failed) in self.CASES.items():
            with self.subTest(what):
                download = Download()
                change(download)
                said = io.StringIO()
                with contextlib.redirect_stderr(said):
                    self.refused(f"the files in {SHOWN} do not match its SHA256SUMS (above)",
                                 self.checked, download.write(self.fresh()))
                self.assertEqual(said.getvalue(),
                                 "".join(f"release: {name}: FAILED\n" for name in failed))


def setting(name: str, value: str):
    return lambda fields: record_text({**fields, name: value})


def without(*names: str):
    return lambda fields: record_text({k: v for k, v in fields.items() if k not in names})


def edited(old: bytes, new: bytes, count: int = 1):
    def change(fields):
        text = record_text(fields)
        assert old in text, old
        return text.replace(old, new, count)
    return change


def padded(size: int):
    """The record grown to SIZE bytes by a pin of a long name, which the grammar takes."""
    def change(fields):
        pin = "\n a{} (= 1),"
        grown = len(record_text(fields)) + len(pin.format(""))
        return setting("Installed-Build-Depends",
                       pin.format("0" * (size - grown)) + fields["Installed-Build-Depends"])(fields)
    return change


def field(name: str, value: str):
    return name, setting(name, value)


def pins(*lines: str) -> str:
    return ",".join("\n " + line for line in lines)


def pinned(*lines: str):
    return field("Installed-Build-Depends", pins(*lines))


def environment(*lines: str):
    return field("Environment", "".join("\n " + line for line in lines))


AMD64 = records.listed_files(RELEASE, "amd64")
WITH_MAKEFLAGS = environment(OPTIONS, LANG, MAKEFLAGS, EPOCH)


def checksum_cases() -> dict:
    """Each way that each Checksums field's grammar refuses."""
    cases = {}
    for kind, width in (("Md5", 32), ("Sha1", 40), ("Sha256", 64)):
        name = "Checksums-" + kind
        for what, value in {
            "a digest a digit short": listing(AMD64, width - 1),
            "a digest a digit long": listing(AMD64, width + 1),
            "an upper-case digest": listing(AMD64, width, "{upper} {size} {name}"),
            "a digest of no hex": listing(AMD64, width, "{nohex} {size} {name}"),
            "a size of no digits": listing(AMD64, width, "{digest} 1k {name}"),
            "two spaces": listing(AMD64, width, "{digest}  {size} {name}"),
            "no files": "",
            "its first file on the field's line": listing(AMD64, width)[1:],
            "another file too": listing(AMD64 + ["addizione_1.0.0_amd64.changes"], width),
            "a file lacking": listing(AMD64[:-1], width),
            "a file twice": listing(AMD64 + AMD64[:1], width),
            "a name with a slash": listing(AMD64[:-1] + ["../" + AMD64[-1]], width),
            "the signing's record": listing(AMD64 + ["addizione-1.0.0-win64.authenticode"], width),
        }.items():
            cases[f"{name}: {what}"] = field(name, value)
    return cases


class Records(Scratch):
    # Each row changes the record in one way, and names the field that the refusal names.
    CASES = {
        "Format 1.1": field("Format", " 1.1"),
        "Format with a trailing space": field("Format", " 1.0 "),
        "Format after two spaces": field("Format", "  1.0"),
        "Format on a line of its own": field("Format", "\n 1.0"),
        "Source another": field("Source", " addizione-evil"),
        "Source in upper case": field("Source", " Addizione"),
        "Binary without the debug symbols": field("Binary", " addizione"),
        "Binary in another order": field("Binary", " addizione-dbgsym addizione"),
        "Binary with another": field("Binary", " addizione addizione-dbgsym evil"),
        "Architecture without source": field("Architecture", " amd64"),
        "Architecture of another": field("Architecture", " arm64 source"),
        "Architecture with all": field("Architecture", " amd64 source all"),
        "Architecture source first": field("Architecture", " source amd64"),
        "Version another": field("Version", " 1.0.1"),
        "Version with a letter for a dot": field("Version", " 1x0.0"),
        "Build-Origin another": field("Build-Origin", " Ubuntu"),
        "Build-Architecture a path": field("Build-Architecture", " ../../.."),
        "Build-Architecture another": field("Build-Architecture", " arm64"),
        "Build-Path out of /build": field("Build-Path", " /tmp/addizione-1.0.0"),
        "Build-Path climbing out": field("Build-Path", " /build/addizione-1.0.0/../../etc"),
        "Build-Path with letters for dots": field("Build-Path", " /build/addizione-1x0x0"),
        "Build-Tainted-By on its line": field("Build-Tainted-By", " merged-usr-via-aliased-dirs"),
        "Build-Tainted-By by more": field(
            "Build-Tainted-By", "\n merged-usr-via-aliased-dirs\n usr-local-has-programs"),
        "Build-Tainted-By by nothing": field("Build-Tainted-By", ""),
        "Build-Date without a zone": field("Build-Date", " " + DATE[:-6]),
        "Build-Date in lower case": field("Build-Date", " w" + DATE[1:]),
        "Build-Date of a one-digit day": field("Build-Date", " Wed, 1 Dec 2025 17:43:00 +0000"),
        "Build-Date of a two-digit year": field("Build-Date", " Wed, 31 Dec 25 17:43:00 +0000"),
        "Build-Date without seconds": field("Build-Date", " Wed, 31 Dec 2025 17:43 +0000"),
        "Build-Date in UTC": field("Build-Date", " " + DATE[:-5] + "UTC"),
        "Build-Date with a command after it": field("Build-Date", f" {DATE} $(touch x)"),
        "Build-Date empty": field("Build-Date", ""),
        "Build-Date on a line of its own": field("Build-Date", "\n " + DATE),
        "an apt option that runs a command, as a package": pinned(
            "-oDPkg::Pre-Invoke::=touch x (= 1)", *PINS),
        "an apt option that writes a log, as a package": pinned("-oDir::Log=x (= 1)", *PINS),
        "a package in upper case": pinned("Autoconf (= 2.71-3)", *PINS[1:]),
        "a package of one letter": pinned("a (= 1)", *PINS),
        "a package with an equals sign": pinned("a=b (= 1)", *PINS),
        "a version of a letter first": pinned("autoconf (= v2.71)", *PINS[1:]),
        "a version with a space": pinned("autoconf (= 2.71 3)", *PINS[1:]),
        "a version at least": pinned("autoconf (>= 2.71-3)", *PINS[1:]),
        "no version": pinned("autoconf", *PINS[1:]),
        "an architecture in upper case": pinned(*PINS[:2], "libc6-dev:AMD64 (= 2.36-9)"),
        "two architectures": pinned(*PINS[:2], "libc6-dev:amd64:arm64 (= 2.36-9)"),
        "a pin indented twice": pinned(" " + PINS[0]),
        "no comma between pins": field("Installed-Build-Depends",
                                       "".join("\n " + pin for pin in PINS)),
        "a comma after the last pin": field("Installed-Build-Depends", pins(*PINS) + ","),
        "a pin on the field's line": field("Installed-Build-Depends", pins(*PINS)[1:]),
        "no pins": field("Installed-Build-Depends", ""),
        "a MAKEFLAGS": WITH_MAKEFLAGS,
        "an LD_PRELOAD at the end": environment(OPTIONS, LANG, EPOCH, 'LD_PRELOAD="/tmp/x.so"'),
        "other build options": environment('DEB_BUILD_OPTIONS="parallel=8 nocheck"', LANG, EPOCH),
        "a LANG with a letter for its dot": environment(OPTIONS, 'LANG="CxUTF-8"', EPOCH),
        "an epoch of 13 digits": environment(OPTIONS, LANG, 'SOURCE_DATE_EPOCH="1767202980000"'),
        "an empty epoch": environment(OPTIONS, LANG, 'SOURCE_DATE_EPOCH=""'),
        "an epoch that runs a command": environment(OPTIONS, LANG, 'SOURCE_DATE_EPOCH="$(id)"'),
        "an epoch unquoted": environment(OPTIONS, LANG, "SOURCE_DATE_EPOCH=1767202980"),
        "the variables in another order": environment(LANG, OPTIONS, EPOCH),
        "a variable lacking": environment(OPTIONS, EPOCH),
        "a duplicate field": ("Source", edited(b"Source: addizione\n",
                                               b"Source: addizione\nSource: addizione\n")),
        "a duplicate Environment": ("Environment", lambda f: record_text(f) + b"Environment:"
                                    + ENVIRONMENT.encode() + b"\n"),
        "an unknown field": ("Build-Kernel-Version",
                             lambda f: record_text(f) + b"Build-Kernel-Version: 6.1.0\n"),
        "a line of no field, after Binary": ("Binary", edited(b"dbgsym\n", b"dbgsym\ngarbage\n")),
        "a field in lower case, after Format": ("Format", edited(b"Source:", b"source:")),
        "a blank line after Version": ("Version", edited(b"1.0.0\n", b"1.0.0\n\n")),
        "a line end first": ("Format", lambda f: b"\n" + record_text(f)),
        "bytes of no ASCII": ("Source", edited(b"addizione\n", b"addizion\xc3\xa9\n")),
        "a byte of no UTF-8 in a version": ("Installed-Build-Depends",
                                            edited(b"2.71-3", b"2.71-3\xff")),
        "CR LF line ends": ("Architecture", edited(b"\n", b"\r\n", -1)),
        "a CR LF after Build-Origin": ("Build-Origin", edited(b"Debian\n", b"Debian\r\n")),
        "a NUL in a variable": ("Environment", edited(b'C.UTF-8"', b'C.UTF-8"\x00')),
        "a NUL at the end": ("Environment", lambda f: record_text(f) + b"\x00"),
        "checksums of other files": ("Checksums-Md5", lambda f: record_text(
            record_fields(files=["addizione_1.0.0_amd64.changes", "evil.deb"]))),
        "no checksums": ("Checksums-Md5",
                         without("Checksums-Md5", "Checksums-Sha1", "Checksums-Sha256")),
        "an empty record": ("Format", lambda f: b""),
        "arm64's record": ("Architecture", lambda f: record_text(record_fields(arch="arm64"))),
        "over the size bound": ("record", padded(records.MAX_RECORD + 1)),
        **{f"no {name}": (name, without(name)) for name in record_fields()},
        **checksum_cases(),
    }
    # arm64's record, which has no source package and no Windows downloads.
    ARM64 = {
        "Architecture with source": ("Architecture", setting("Architecture", " arm64 source")),
        "Architecture of the machine": ("Architecture", setting("Architecture", " amd64")),
        "the source package listed": ("Checksums-Md5", lambda f: record_text(record_fields(
            arch="arm64", files=records.listed_files(RELEASE, "arm64") + ["addizione_1.0.0.dsc"]))),
    }

    def read(self, data: bytes, release=RELEASE, arch="amd64"):
        path = self.fresh()
        path.mkdir()
        (path / release.record(arch)).write_bytes(data)
        return records.read(path / release.record(arch), release, arch)

    def test_good(self):
        pins = ["autoconf=2.71-3\n", "g++=4:12.2.0-3\n", "libc6-dev:amd64=2.36-9+deb12u10\n"]
        for release, arch in ((RELEASE, "amd64"), (RELEASE, "arm64"), (SIGNED, "amd64")):
            with self.subTest(arch=arch, signed=release.signed):
                record = record_text(record_fields(release, arch))
                self.assertEqual(self.read(record, release, arch), (pins, "1767202980"))
        with self.subTest("as large as the bound"):
            found, epoch = self.read(padded(records.MAX_RECORD)(record_fields()))
            self.assertEqual((len(found), found[1:], epoch), (4, pins, "1767202980"))

    def test_cases(self):
        for arch, cases in (("amd64", self.CASES), ("arm64", self.ARM64)):
            for what, (named, change) in cases.items():
                with self.subTest(what, arch=arch):
                    record = RELEASE.record(arch)
                    self.refused(f"{record}: its {named} is not what this checker's build"
                                 " writes; nothing is built",
                                 self.read, change(record_fields(arch=arch)), RELEASE, arch)

    def test_no_record(self):
        self.refused(f"{RECORD}: its record is not what this checker's build writes; nothing is"
                     " built", records.read, self.scratch / RECORD, RELEASE, "amd64")

    def test_one_glibc(self):
        # The release holds one C library's source: every build must have linked that one.
        good = ["g++=4:12.2.0-3\n", "libc6-dev:amd64=2.36-9+deb12u10\n"]
        other = ["libc6-dev=2.36-9+deb12u9\n"]
        cases = {
            "one version, with and without an architecture":
                ({"amd64": good, "arm64": ["libc6-dev=2.36-9+deb12u10\n"]}, None),
            "another version": ({"amd64": good, "arm64": other},
                                "amd64 2.36-9+deb12u10, arm64 2.36-9+deb12u9"),
            "none in one": ({"amd64": good, "arm64": good[:1]},
                            "amd64 2.36-9+deb12u10, arm64 none"),
            "two in one": ({"amd64": good + other}, "amd64 2.36-9+deb12u10 2.36-9+deb12u9"),
            "a longer name is another package":
                ({"amd64": ["libc6-dev-x32=2.36-9\n"]}, "amd64 none"),
        }
        for what, (pins, named) in cases.items():
            with self.subTest(what):
                if named is None:
                    records.one_glibc(pins, "libc6-dev")
                    continue
                self.refused(f"the builds' records name other versions of libc6-dev ({named}):"
                             " a release holds the source of one C library",
                             records.one_glibc, pins, "libc6-dev")

    def test_same(self):
        # A download's record and its rebuild's are the same but for Build-Date.
        good = record_text(record_fields())
        cases = {"another date": (good.replace(b"Wed, 31", b"Thu, 01"), True),
                 "another pin": (good.replace(b"2.71-3", b"2.71-4"), False),
                 "a line end more": (good + b"\n", False),
                 "no rebuild": (None, False)}
        download = self.scratch / "download"
        download.write_bytes(good)
        for what, (rebuilt, same) in cases.items():
            with self.subTest(what):
                path = self.fresh()
                if rebuilt is not None:
                    path.write_bytes(rebuilt)
                self.assertIs(records.same(download, path), same)
        self.assertFalse(records.same(self.scratch / "none", download))


def command(argv: list[str]) -> tuple[int, str, str]:
    """The command's status, standard output and error for ARGV, refused before it starts."""
    out, err = io.StringIO(), io.StringIO()
    # A command line that got past its options would release: that fails the test instead.
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err), \
            mock.patch("os.chdir", side_effect=AssertionError("past the options")):
        status = main.main(argv)
    return status, out.getvalue(), err.getvalue()


NO_KEY = ("checks nothing without the maintainers' public key: give it with --keyring FILE"
          " (gpg --export KEY >FILE), or check without a signature with --unsigned")


class Options(unittest.TestCase):
    USAGE = (2, "", options.USAGE)
    NOT_URL = (1, "", "release: --timestamp takes an http(s):// URL\n")
    VALUES = ("sign", "authenticode", "passphrase-file", "timestamp", "verify", "keyring",
              "certificate", "sources")
    CASES = {
        **{f"--{name} last": ([f"--{name}"], (2, "", f"release: --{name} needs a value\n"))
           for name in VALUES},
        **{f"--{name} empty": ([f"--{name}="], (2, "", f"release: --{name} needs a value\n"))
           for name in VALUES},
        "--verify before an option": (["--verify", "--unsigned"],
                                      (2, "", "release: --verify needs a value\n")),
        "--keyring last after --verify": (["--verify", "dl", "--keyring"],
                                          (2, "", "release: --keyring needs a value\n")),
        "--unsigned without --verify": (["--unsigned"], USAGE),
        "--keyring without --verify": (["--keyring", "k"], USAGE),
        "--certificate without --verify": (["--certificate", "ca.pem"], USAGE),
        "--sources without --verify": (["--sources", "s.list"], USAGE),
        "--sign with --verify": (["--verify", "dl", "--unsigned", "--sign", "K"], USAGE),
        "--keyring with --unsigned": (["--verify", "dl", "--keyring", "k", "--unsigned"], USAGE),
        "--authenticode with --verify": (["--verify", "dl", "--unsigned", "--authenticode", "c"],
                                         USAGE),
        "--passphrase-file without --authenticode": (["--passphrase-file", "f"], USAGE),
        "--timestamp without --authenticode": (["--timestamp", "https://t.invalid"], USAGE),
        "--timestamp with --sign alone": (["--sign", "K", "--timestamp", "https://t.invalid"],
                                          USAGE),
        "an unknown option": (["--frobnicate"], USAGE),
        "an unknown short option": (["-x"], USAGE),
        "a word that is no option": (["dl"], USAGE),
        "an abbreviation": (["--verif", "dl", "--unsigned"], USAGE),
        "a value for --unsigned": (["--verify", "dl", "--unsigned=yes"], USAGE),
        "--timestamp by ftp": (["--authenticode", "c", "--timestamp", "ftp://t.invalid"], NOT_URL),
        "--timestamp of no host": (["--authenticode", "c", "--timestamp", "http://"], NOT_URL),
        "--timestamp with a space": (["--authenticode", "c", "--timestamp", "http://t .invalid"],
                                     NOT_URL),
        "--verify alone": (["--verify", "dl"], (1, "", f"release: {NO_KEY}\n")),
        "--verify with a certificate alone": (["--verify", "dl", "--certificate", "c"],
                                              (1, "", f"release: {NO_KEY}\n")),
        "--help": (["--help"], (0, options.USAGE, "")),
        "-h": (["-h"], (0, options.USAGE, "")),
        "--help after a check's option": (["--unsigned", "--help"], (0, options.USAGE, "")),
    }

    def test_cases(self):
        self.assertTrue(options.USAGE.startswith("Usage: packaging/release [--sign KEYID]\n"))
        for what, (argv, said) in self.CASES.items():
            with self.subTest(what):
                self.assertEqual(command(argv), said)

    def test_values(self):
        def here(name):
            return os.path.realpath(os.path.join(os.getcwd(), name))
        cases = {
            "a check": (["--verify", "dl", "--unsigned"], dict(verify=here("dl"), unsigned=True)),
            "a check with each option": (
                ["--verify=dl", "--keyring", "k.gpg", "--certificate", "ca.pem", "--sources", "s"],
                dict(verify=here("dl"), keyring=here("k.gpg"), certificate=here("ca.pem"),
                     sources=here("s"), unsigned=False)),
            "a signed release": (
                ["--sign", "K", "--authenticode", "c.p12", "--passphrase-file", "pw",
                 "--timestamp", "http://t.invalid/"],
                dict(sign="K", authenticode=here("c.p12"), passphrase_file=here("pw"),
                     timestamp="http://t.invalid/", verify=None)),
        }
        for what, (argv, values) in cases.items():
            with self.subTest(what):
                parsed = vars(options.parse(argv))
                self.assertEqual({name: parsed[name] for name in values}, values)


class Visible(unittest.TestCase):
    CASES = {
        "plain": ("addizione_1.0.0_amd64.deb", "addizione_1.0.0_amd64.deb"),
        "a space": ("a b", "a b"),
        "a line end, a tab, a carriage return": ("a\nb\tc\rd", "a\\nb\\tc\\rd"),
        "a title set": ("\x1b]0;title\x07", "\\x1b]0;title\\x07"),
        "a screen cleared": ("\x1b[2J", "\\x1b[2J"),
        "a NUL and a DEL": ("\x00\x7f", "\\x00\\x7f"),
        "C1's CSI": ("\x9b2J", "\\x9b2J"),
        "a backslash": ("a\\nb", "a\\\\nb"),
        "letters that are no ASCII": ("caff\u00e8 \u65e5\u672c \U0001f600",
                                      "caff\u00e8 \u65e5\u672c \U0001f600"),
        "a soft hyphen and a no-break space": ("\u00ad\u00a0", "\\xad\\xa0"),
        "bidi overrides and marks": ("\u202e\u200f\u2066", "\\u202e\\u200f\\u2066"),
        "a line separator": ("a\u2028b", "a\\u2028b"),
        "a byte-order mark": ("\ufeffa", "\\ufeffa"),
        "a code past 16 bits, told from a shorter one": ("\U000e0001 \ue0001",
                                                         "\\U000e0001 \\ue0001"),
        "bytes of no UTF-8": (b"a\xff\xfeb", "a\\xff\\xfeb"),
        "a sequence cut short": (b"caff\xc3", "caff\\xc3"),
        "UTF-8 bytes": (b"caff\xc3\xa8", "caff\u00e8"),
        "control bytes": (b"\x1b[31m\x07", "\\x1b[31m\\x07"),
        "a name decoded as the file system does": (os.fsdecode(b"a\xff"), "a\\xff"),
    }

    def test_cases(self):
        for what, (text, shown) in self.CASES.items():
            with self.subTest(what):
                self.assertEqual(report.visible(text), shown)


class Tail(Scratch):
    LINES = b"".join(b"line %d\n" % number for number in range(100))
    CASES = {
        "the last 30 lines": (LINES, {}, "\n".join(f"line {n}" for n in range(70, 100))),
        "the last 3 lines": (LINES, dict(lines=3), "line 97\nline 98\nline 99"),
        "no line end at the end": (b"a\nb", {}, "a\nb"),
        "an empty line at the end": (b"a\n\n", {}, "a\n"),
        "the whole lines within the bound": (b"aaaa\nbbbb\ncccc\n", dict(limit=10), "bbbb\ncccc"),
        "a cut line left out": (b"aaaa\nbbbb\ncccc\n", dict(limit=9), "cccc"),
        "the end of one long line, within the bound": (b"x" * 40000, {}, "x" * (16 << 10)),
        "controls and bytes of no UTF-8": (b"ok\n\x1b]0;title\x07\xff\r\n", {},
                                           "ok\n\\x1b]0;title\\x07\\xff\\r"),
        "an empty log": (b"", {}, ""),
    }

    def test_cases(self):
        for what, (data, bounds, shown) in self.CASES.items():
            with self.subTest(what):
                log = self.fresh()
                log.write_bytes(data)
                self.assertEqual(report.tail(log, **bounds), shown)
        with self.subTest("no log"):
            self.assertEqual(report.tail(self.scratch / "none"), "")

    def test_long_lines(self):
        log = self.scratch / "log"
        log.write_bytes(b"".join(b"%03d" % n + b"y" * 996 + b"\n" for n in range(100)))
        shown = report.tail(log).split("\n")
        # 16 whole lines of 1000 bytes fit in 16 KiB, and none cut.
        self.assertEqual(shown, [f"{n:03}" + "y" * 996 for n in range(84, 100)])


class Swap(Scratch):
    """build/release's folders as a run leaves them, each named by what its file says."""

    def make(self, folders: dict[str, str]) -> Path:
        for name, which in folders.items():
            (self.scratch / name).mkdir()
            (self.scratch / name / "which").write_text(which)
        return self.scratch / "release"

    def state(self) -> dict[str, str]:
        return {path.name: (path / "which").read_text() for path in self.scratch.iterdir()}

    def test_cases(self):
        def swap(out):
            main.swap(out.with_name("release.new"), out)
        cases = {
            "the old release replaced": (swap, {"release": "old", "release.new": "new"},
                                         {"release": "new"}),
            "the first release": (swap, {"release.new": "new"}, {"release": "new"}),
            # The run that made new was ended after it moved the old release aside; make
            # removes the .new that it finds.
            "ended between the moves": (main.recover, {"release.old": "old", "release.new": "new"},
                                        {"release": "old", "release.new": "new"}),
            "a whole release beside a stale .old": (main.recover,
                                                    {"release": "new", "release.old": "old"},
                                                    {"release": "new"}),
            "a whole release alone": (main.recover, {"release": "new"}, {"release": "new"}),
            "nothing yet": (main.recover, {}, {}),
        }
        for what, (run, before, after) in cases.items():
            with self.subTest(what):
                for path in self.scratch.iterdir():
                    shutil.rmtree(path)
                run(self.make(before))
                self.assertEqual(self.state(), after)


class WorkFolder(Scratch):
    """The work folder and in-root's scratch in it, under the strictest umask: other ids (the
    namespaces' own, which mmdebstrap's dry run chdirs into its folder as) pass through them, and
    list neither; the copy of a download is the user's alone."""

    def test_modes(self):
        umask = os.umask(0o077)
        self.addCleanup(os.umask, umask)
        work = self.scratch / "work"
        main.work_folder(work)
        environment = builds.scratch(work)
        self.assertEqual(environment["TMPDIR"], str(work / "tmp"))
        folder.copy(Download().write(self.fresh()), SHOWN, work / "download")
        modes = {path.name: oct(path.stat().st_mode & 0o7777)
                 for path in (work, work / "tmp", work / "download")}
        self.assertEqual(modes, {"work": "0o711", "tmp": "0o711", "download": "0o700"})

    def test_removes_what_a_namespace_left(self):
        """A run killed in a namespace of the user's subordinate ids leaves a folder of theirs,
        which the next run removes first."""
        try:
            uids, gids = inroot.subordinate_ids()
        except Refusal:
            self.skipTest("needs a user with subordinate ids")
        if os.geteuid() == 0 or not shutil.which("newuidmap"):
            self.skipTest("needs a user other than root, and newuidmap")
        work = self.scratch / "work"
        main.work_folder(work)
        subprocess.run(["unshare", "--map-root-user", f"--map-users={uids},1,65536",
                        f"--map-groups={gids},1,65536", "sh", "-ec",
                        'mkdir "$0/left" && echo x >"$0/left/f" && chown -R 1:1 "$0/left"',
                        str(work)], check=True)
        self.assertNotEqual(subprocess.run(["rm", "-rf", str(work)],
                                           stderr=subprocess.DEVNULL).returncode, 0)
        main.remove(work)
        self.assertFalse(work.exists())


class Builds(Scratch):
    """build_all with a stand-in for in-root: each architecture's build a short shell command,
    to which the words that build_all appends come as positional parameters, unused."""

    def build(self, scripts: dict[str, str]):
        work = self.fresh()
        (work / "src").mkdir(parents=True)
        jobs, built, said = [], [], io.StringIO()
        start = subprocess.Popen

        def started(*args, **kwargs):
            jobs.append(start(*args, **kwargs))
            return jobs[-1]

        def in_root(top, arch, *rest):
            return ["sh", "-c", scripts[arch], "sh"]

        with mock.patch.object(builds, "in_root", in_root), \
                mock.patch.object(builds, "BUILD_TIME", 1), \
                mock.patch.object(builds.subprocess, "Popen", started), \
                contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(said), \
                self.assertRaises(Refusal) as raised:
            builds.build_all(TREE, RELEASE, work, {}, {}, None, None,
                             lambda arch, progress: built.append(arch))
        return str(raised.exception), said.getvalue(), built, jobs

    def test_cases(self):
        cases = {
            # A bound of 1 s reads as 0 minutes.
            "one late": ({"amd64": "echo waiting; exec sleep 30", "arm64": "exit 0"},
                         "the amd64 build ran for more than 0 minutes, and was ended; its log's"
                         " end is above", "waiting\n", ["arm64"]),
            "one failed, its log's end made visible": (
                {"amd64": "exec sleep 30",
                 "arm64": r"printf 'compiling\n\033]0;x\007\033[2Jfailed\r\n'; exit 3"},
                "the arm64 build failed; its log's end is above",
                "compiling\n\\x1b]0;x\\x07\\x1b[2Jfailed\\r\n", []),
        }
        for what, (scripts, words, shown, done) in cases.items():
            with self.subTest(what):
                refusal, said, built, jobs = self.build(scripts)
                self.assertEqual((refusal, said, built), (words, shown, done))
                # The sleeper was ended and every job reaped: none is left running or a zombie.
                self.assertEqual(jobs[0].returncode, -signal.SIGTERM)
                with self.assertRaises(ProcessLookupError):
                    os.kill(jobs[0].pid, 0)
                with self.assertRaises(ChildProcessError):
                    os.waitpid(-1, os.WNOHANG)


    def test_check_keeps_its_scratch_in_work(self):
        """A run killed while in-root --check runs leaves mmdebstrap's scratch, which its dry run
        makes in TMPDIR, where the next run removes it: in the work folder, not the caller's."""
        work, theirs, made = self.fresh(), self.fresh(), self.scratch / "made"
        work.mkdir()
        theirs.mkdir()

        def in_root(top, arch, *rest):
            return ["sh", "-c", 'mktemp -d >>"$0"', str(made)]

        with mock.patch.object(builds, "in_root", in_root), \
                mock.patch.dict(os.environ, {"TMPDIR": str(theirs)}):
            builds.check_roots(TREE, RELEASE, work, {}, None)
        folders = made.read_text().split()
        self.assertEqual(len(folders), len(RELEASE.arches))
        for path in folders:
            self.assertEqual(Path(path).parent, work / "tmp")

    def test_steps_said_as_they_end(self):
        """Each build's steps, from its log, each prefixed by its architecture, said as they
        come while the other build goes on; each build waits for what the release has said."""
        work = self.fresh()
        (work / "src").mkdir(parents=True)
        # The steps on standard error, as the hook and the build write them, among noise.
        wait = 'until grep -q -F "$1" "$0/said"; do sleep 0.05; done\n'
        scripts = {
            "amd64": wait.replace("$1", "arm64: installed") +
                     'echo "in-root: made a clean bookworm amd64 root of at most 6 GiB (3 s)" >&2\n'
                     'echo "dpkg-buildpackage: info: source package addizione"\n'
                     'echo "release: built the packages (200 s)" >&2\n'
                     'echo "in-root: the command exited 0 (9 s)" >&2',
            "arm64": 'echo "in-root: made a clean bookworm arm64 root of at most 6 GiB (3 s)" >&2\n'
                     'echo "in-root: installed the build dependencies (4 s)" >&2\n' +
                     wait.replace("$1", "built for amd64"),
        }
        said, built = io.StringIO(), []
        (work / "said").write_text("")

        def in_root(top, arch, *rest):
            return ["sh", "-c", scripts[arch], str(work)]

        def say(text):
            with open(work / "said", "a") as told:
                told.write(text + "\n")
            said.write(text + "\n")

        with mock.patch.object(builds, "in_root", in_root), mock.patch.object(builds, "say", say):
            builds.build_all(TREE, RELEASE, work, {}, {}, None, None,
                             lambda arch, progress: built.append(arch))
        shown = [re.sub(r"[0-9]+ s\b", "N s", line) for line in said.getvalue().splitlines()]
        self.assertEqual(shown, [
            "building for amd64, log in build/release-work/amd64.log",
            "building for arm64, log in build/release-work/arm64.log",
            "arm64: made the clean root (N s)",
            "arm64: installed the build dependencies (N s)",
            "amd64: made the clean root (N s)",
            "amd64: built the packages (dpkg-buildpackage) (N s)",
            "amd64: copied out the outputs (N s)",
            "built for amd64 in N s",
            "built for arm64 in N s"])
        self.assertEqual(built, ["amd64", "arm64"])


class Steps(Scratch):
    """What a build's log may make the release say: a step of a fixed set, each once and in
    order, in the release's words and with its time; nothing of a hostile line but that."""

    ROOT = (b"in-root: made a clean bookworm amd64 root of at most 6 GiB; the command may run"
            b" 4096 processes, with 3072 MiB of /tmp and 256 MiB of /dev/shm (21 s)")
    DEPENDS = b"in-root: installed the build dependencies (15 s)"
    BUILT = b"release: built the packages (200 s)"
    TESTS = b"release: ran the tests (30 s)"
    OUT = b"in-root: the command exited 0 (1 s)"
    SAID = {ROOT: "made the clean root", DEPENDS: "installed the build dependencies",
            BUILT: "built the packages (dpkg-buildpackage)", TESTS: "ran the tests (autopkgtest)",
            OUT: "copied out the outputs"}
    CASES = {
        "every step, among the build's lines": (
            [ROOT, b"Get:1 http://deb.example bookworm InRelease", DEPENDS, b"", BUILT,
             b"autopkgtest [12:00:00]: starting", TESTS, OUT], [ROOT, DEPENDS, BUILT, TESTS, OUT]),
        "no tests, as in a check": ([ROOT, DEPENDS, BUILT, OUT], [ROOT, DEPENDS, BUILT, OUT]),
        "a failed command says no last step": (
            [ROOT, DEPENDS, b"in-root: the command exited 2 (1 s)"], [ROOT, DEPENDS]),
        "control characters around a step": (
            [b"\x1b]0;pwned\x07" + DEPENDS, DEPENDS + b"\x1b[2J", DEPENDS + b"\r",
             b"\x00" + BUILT, BUILT + b"\x7f"], []),
        "bytes that are no ASCII": ([DEPENDS + "\u00a0".encode(), b"\xff" + BUILT], []),
        "a step shown with its controls made visible, as in-root relays them": (
            [b"in-root: installed the build dependencies (15 s)\\x1b[2J"], []),
        "a forged step text": (
            [b"in-root: installed the build dependencies, all is well (15 s)",
             b"in-root: installed the build dependencies (1.5 s)",
             b"in-root: installed the build dependencies (1234567890 s)",
             b"in-root: installed the build dependencies (-1 s)",
             b"release: reproduced: addizione_1.0.0_amd64.deb (1 s)",
             b" in-root: installed the build dependencies (15 s)"], []),
        "a step of the signing's root": ([b"release: packed the zip and the MSI (3 s)"], []),
        "a root's line too long": (
            [b"in-root: made a clean " + b"x" * 600 + b" (1 s)", DEPENDS], [DEPENDS]),
        "each step once": ([ROOT, ROOT, DEPENDS, ROOT, DEPENDS], [ROOT, DEPENDS]),
        "a step forged early: the ones before it are not said after it": (
            [OUT, ROOT, DEPENDS, BUILT, OUT], [OUT]),
        "many lines": ([ROOT, DEPENDS, BUILT, TESTS, OUT] * 20000, [ROOT, DEPENDS, BUILT, TESTS,
                                                                    OUT]),
    }

    def said(self, writes: list[bytes], steps=builds.BUILD_STEPS) -> list[str]:
        """What the release says of a log written in WRITES, read after each, the Nth at N times
        10 s after the log was opened."""
        log = self.fresh()
        log.write_bytes(b"")
        said, clock = io.StringIO(), [0]
        with mock.patch.object(builds.time, "monotonic", lambda: clock[0]), \
                contextlib.redirect_stdout(said):
            followed = builds.Steps("amd64", log, steps)
            for data in writes:
                clock[0] += 10
                with open(log, "ab") as appended:
                    appended.write(data)
                followed.poll()
            followed.poll(drain=True)
            followed.close()
        return said.getvalue().splitlines()

    def test_cases(self):
        for what, (lines, steps) in self.CASES.items():
            with self.subTest(what):
                # The first step 10 s after the start, the others at once after it.
                shown = [re.sub(r" \(1?0 s\)$", "", line) for line in
                         self.said([b"".join(line + b"\n" for line in lines)])]
                self.assertEqual(shown, [f"release: amd64: {self.SAID[step]}" for step in steps])

    def test_across_reads(self):
        """A step's line split across reads is said once it is whole, and a line too long to be
        one is not, whatever its end holds, over reads of any size."""
        long = b"x" * (builds.CHUNK * builds.READS + 7) + self.DEPENDS + b"\n"
        cases = {
            "split in two, then the next step": (
                [self.DEPENDS[:10], self.DEPENDS[10:] + b"\n", self.BUILT + b"\n"],
                ["release: amd64: installed the build dependencies (20 s)",
                 "release: amd64: built the packages (dpkg-buildpackage) (10 s)"]),
            "its line end alone": ([self.DEPENDS, b"", b"\n"],
                                   ["release: amd64: installed the build dependencies (30 s)"]),
            "not yet ended": ([self.DEPENDS], []),
            "the end of a long line, read at once": (
                [long, self.ROOT + b"\n"], ["release: amd64: made the clean root (20 s)"]),
            "the end of a long line, read at last": ([long[:-100], long[-100:]], []),
        }
        for what, (writes, said) in cases.items():
            with self.subTest(what):
                self.assertEqual(self.said(writes), said)

    def test_read_within_its_bound(self):
        """Each look reads a few MiB, so a fast log holds nothing up; no more than the bound is
        ever read, so a step past it is not said."""
        noise = (b"y" * 1023 + b"\n") * (builds.CHUNK // 1024)
        writes = [noise * (builds.READS + 2) + self.DEPENDS + b"\n"]
        with mock.patch.object(builds, "MAX_READ", builds.CHUNK * (builds.READS + 3)):
            self.assertEqual(self.said(writes), [
                "release: amd64: installed the build dependencies (10 s)"])
        with mock.patch.object(builds, "MAX_READ", builds.CHUNK * (builds.READS + 2)):
            self.assertEqual(self.said(writes), [])

    def test_the_scripts_write_what_is_said(self):
        """The step lines that in-root-hook and the release's scripts write, run in sh, are the
        steps of their grammar, in its order."""
        hook = (TREE / "packaging" / "in-root-hook").read_text().replace("\\\n", "")
        define = re.search(r"^step\(\) .*$", hook, re.M)[0]
        cases = {
            "in-root-hook": (define, hook,
                             [builds.ROOT, builds.DEPENDS, builds.SOURCE, builds.OUT]),
            "the build": (builds.STEP, builds.BUILD, builds.BUILD_STEPS[3:5]),
            "the signed program packed again": (builds.STEP, builds.PACK, builds.PACK_STEPS[2:3]),
        }
        for what, (define, script, steps) in cases.items():
            with self.subTest(what):
                calls = re.findall(r'^ *(step "[^"]*")', script, re.M)
                done = subprocess.run(
                    ["sh", "-ec", "\n".join([define, "begun=$(date +%s)", *calls]), "sh"],
                    env={"what": "bookworm amd64", "processes": "4096", "root_size": str(6 << 30),
                         "tmp": str(3 << 30), "shm": str(256 << 20), "status": "0",
                         "source_of": builds.GLIBC,
                         "PATH": os.environ["PATH"]},
                    capture_output=True, check=True)
                lines = done.stderr.splitlines()
                self.assertEqual(len(lines), len(steps))
                for line, (grammar, _) in zip(lines, steps):
                    self.assertRegex(line, grammar)
                    self.assertTrue(grammar.fullmatch(line), line)


class Table(Scratch):
    ROWS = ("# name  triplet  qemu  kernel  released\n\n"
            "amd64 x86_64-linux-gnu x86_64 x86_64 released\n   \n"
            "armhf\tarm-linux-gnueabihf\tarm\t-\t-\n"
            "riscv64  riscv64-linux-gnu  riscv64  riscv64  released\n")
    GOOD = "arm64 aarch64-linux-gnu aarch64 aarch64 released"
    # Each row is refused, released or not: its names become paths and words of commands.
    BAD = {
        "a path for a name": "../x x86_64-linux-gnu x86_64 x86_64 released",
        "a path for a name, not released": "../x x86_64-linux-gnu x86_64 x86_64 -",
        "a name with a slash": "x/y x86_64-linux-gnu x86_64 x86_64 released",
        "an option for a name": "-x x86_64-linux-gnu x86_64 x86_64 released",
        "a name in upper case": "AMD64 x86_64-linux-gnu x86_64 x86_64 released",
        "a name of a digit first": "6arch x86_64-linux-gnu x86_64 x86_64 released",
        "a triplet of one word": "amd64 x86_64 x86_64 x86_64 released",
        "a triplet of a dash first": "amd64 -linux-gnu x86_64 x86_64 released",
        "a triplet in upper case": "amd64 X86_64-linux-gnu x86_64 x86_64 released",
        "a triplet with a path": "amd64 x86_64-linux-gnu/.. x86_64 x86_64 released",
        "a triplet with a command": "amd64 x86_64-linux-gnu;id x86_64 x86_64 released",
        "four fields": "amd64 x86_64-linux-gnu x86_64 released",
        "six fields": "amd64 x86_64-linux-gnu x86_64 x86_64 released yes",
        "a comment after a space": " # amd64",
    }

    def test_cases(self):
        path = self.scratch / "architectures"
        cases = {"comments, blanks and unreleased rows left out": (
            self.ROWS, {"amd64": "x86_64-linux-gnu", "riscv64": "riscv64-linux-gnu"})}
        cases["the tree's"] = ((TREE / "packaging" / "architectures").read_text(),
                               {"amd64": "x86_64-linux-gnu", "arm64": "aarch64-linux-gnu"})
        for what, (text, triplets) in cases.items():
            with self.subTest(what):
                path.write_text(text)
                found = downloads.table(path)
                self.assertEqual((found, list(found)), (triplets, list(triplets)))
        for what, line in self.BAD.items():
            with self.subTest(what):
                path.write_text(self.ROWS + line + "\n" + self.GOOD + "\n")
                self.refused(f"packaging/architectures has a line that is no architecture: {line}",
                             downloads.table, path)


def machine() -> str:
    try:
        return subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                              check=False).stdout.strip()
    except OSError:
        return ""


# The whole command in a clone of its own: a commit of this tree's packaging and changelog.
GIT = dict(os.environ, GIT_CONFIG_GLOBAL=os.devnull, GIT_CONFIG_NOSYSTEM="1",
           PYTHONDONTWRITEBYTECODE="1")


@unittest.skipUnless(shutil.which("git") and shutil.which("dpkg-parsechangelog")
                     and machine() == "amd64", "needs git, dpkg-parsechangelog and amd64")
class WholeRuns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        scratch = tempfile.TemporaryDirectory()
        cls.addClassCleanup(scratch.cleanup)
        cls.scratch = Path(os.path.realpath(scratch.name))
        cls.clone = cls.scratch / "clone"
        shutil.copytree(TREE / "packaging", cls.clone / "packaging", symlinks=True,
                        ignore=shutil.ignore_patterns("__pycache__"))
        (cls.clone / "debian" / "tests").mkdir(parents=True)
        for name in ("changelog", "tests/control"):
            shutil.copy2(TREE / "debian" / name, cls.clone / "debian" / name)
        for words in (["init", "-q"], ["add", "-A"],
                      ["-c", "user.name=t", "-c", "user.email=t@t.invalid", "commit", "-q",
                       "-m", "t"]):
            subprocess.run(["git", "-C", str(cls.clone), *words], env=GIT, check=True,
                           stdin=subprocess.DEVNULL, capture_output=True)
        cls.release = downloads.head(cls.clone, "amd64")

    def folder(self, name: str, change=lambda download: None, then=lambda path: None) -> str:
        download = Download(self.release)
        change(download)
        path = download.write(self.scratch / name)
        then(path)
        return str(path)

    def test_refused_before_building(self):
        release = self.release
        record = release.record("amd64")
        made = {
            "link": self.folder("link", then=link("link", "/etc/shadow")),
            "extra": self.folder("extra", lambda d: d.replace("extra", b"x")),
            "make": self.folder("make", lambda d: d.replace(
                record, WITH_MAKEFLAGS[1](record_fields(release, "amd64")))),
            "missing": str(self.scratch / "missing"),
        }
        cases = {
            "a link": (["--verify", made["link"], "--unsigned"], 1,
                       f"{made['link']} holds what is no plain file of a plain name: link"),
            "an extra file": (["--verify", made["extra"], "--unsigned"], 1,
                              f"{made['extra']} is not the release of addizione"
                              f" {release.version}, commit {release.commit}: no release has"
                              " extra; SHA256SUMS lists extra"),
            "a MAKEFLAGS in the record": (["--verify", made["make"], "--unsigned"], 1,
                                          f"{record}: its Environment is not what this"
                                          " checker's build writes; nothing is built"),
            "a missing folder": (["--verify", made["missing"], "--unsigned"], 1,
                                 f"finds no folder {made['missing']}"),
            "no key and no --unsigned": (["--verify", made["extra"]], 1, NO_KEY),
            "--keyring without its value": (["--verify", made["extra"], "--keyring"], 2,
                                            "--keyring needs a value"),
        }
        for what, (argv, status, words) in cases.items():
            with self.subTest(what):
                self.refused(argv, status, words)

    def refused(self, argv: list[str], status: int, words: str) -> None:
        """The clone's release run with ARGV refused with WORDS, before anything is built."""
        done = subprocess.run([str(self.clone / "packaging" / "release"), *argv],
                              cwd=self.scratch, env=GIT, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60, check=False)
        self.assertEqual((done.returncode, done.stderr), (status, f"release: {words}\n"))
        self.assertEqual(done.stdout, "")
        self.assertFalse((self.clone / "build" / "release-work" / "amd64").exists())

    def test_one_run_at_a_time(self):
        extra = self.folder("locked", lambda d: d.replace("extra", b"x"))
        argv = ["--verify", extra, "--unsigned"]
        build = self.clone / "build"
        (build / "release-work").mkdir(parents=True, exist_ok=True)
        (build / "release-work" / "theirs").write_bytes(b"")
        # Held as a run holds it: the other run's work is left alone.
        with open(build / "release.lock", "a+", encoding="ascii") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            held.truncate(0)
            held.write(f"{os.getpid()}\n")
            held.flush()
            self.refused(argv, 1, f"another release or check runs in this clone (process"
                                  f" {os.getpid()}); wait for it to end")
            self.assertTrue((build / "release-work" / "theirs").exists())
        self.refused(argv, 1, f"{extra} is not the release of addizione {self.release.version},"
                              f" commit {self.release.commit}: no release has extra;"
                              " SHA256SUMS lists extra")


if __name__ == "__main__":
    unittest.main()
