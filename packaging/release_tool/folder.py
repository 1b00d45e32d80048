"""A downloaded folder, which is data: its copy, of plain files of plain names alone, each read
once and within bounds; the SHA256SUMS grammar; and what the folder lacks, holds or lists that a
release does not."""

import hashlib
import itertools
import os
import re
import stat
from pathlib import Path

from .downloads import Release
from .report import Refusal, visible, warn

NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9_.+~-]*")
SUM_LINE = re.compile(rb"([0-9a-f]{64})  ([A-Za-z0-9][A-Za-z0-9_.+~-]*)")
SUMS, SIGNATURE = "SHA256SUMS", "SHA256SUMS.asc"
# A release holds a dozen files of a few MiB each; a folder far past that is no release.
MAX_ENTRIES = 256
MAX_FILE = 256 << 20
MAX_TOTAL = 1 << 30
MAX_SUMS = 64 << 10


def _names(paths) -> str:
    return " ".join(visible(name) for name in sorted(paths, key=os.fsencode))


def copy(folder: Path, shown: str, into: Path) -> None:
    """FOLDER's entries as plain files in INTO, which the folder cannot change meanwhile; each
    entry that is no plain file of a plain name is refused, named as SHOWN holds it. The folder
    is opened once and each file in it by its name there, so that a folder swapped for a link
    since leads nowhere else."""
    try:
        here = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    except OSError:
        raise Refusal(f"finds no folder {visible(shown)}") from None
    try:
        _copy(here, shown, into)
    finally:
        os.close(here)


def _copy(here: int, shown: str, into: Path) -> None:
    # No more of the listing than the bound, whatever the folder holds.
    with os.scandir(here) as listing:
        entries = list(itertools.islice(listing, MAX_ENTRIES + 1))
    if len(entries) > MAX_ENTRIES:
        raise Refusal(f"{visible(shown)} holds more than {MAX_ENTRIES} entries: it is no release")
    odd = [entry.name for entry in entries
           if not NAME.fullmatch(entry.name) or not entry.is_file(follow_symlinks=False)]
    if odd:
        raise Refusal(f"{visible(shown)} holds what is no plain file of a plain name: {_names(odd)}")
    into.mkdir(mode=0o700, parents=True)
    total = MAX_TOTAL
    for entry in entries:
        # Opened without following a link or waiting on a FIFO that replaced the file since.
        try:
            source = os.open(entry.name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK,
                             dir_fd=here)
        except OSError:
            raise Refusal(f"cannot copy {visible(shown)}: {visible(entry.name)}") from None
        # Before open(), which fails on a folder with an error of its own.
        if not stat.S_ISREG(os.fstat(source).st_mode):
            os.close(source)
            raise Refusal(f"{visible(shown)} holds what is no plain file of a plain name:"
                          f" {visible(entry.name)}")
        with open(source, "rb") as reading:
            with open(into / entry.name, "xb") as copied:
                left = MAX_FILE
                while chunk := reading.read(min(left + 1, 1 << 20)):
                    left -= len(chunk)
                    total -= len(chunk)
                    if left < 0:
                        raise Refusal(f"{visible(shown)}: {entry.name} is larger than"
                                      f" {MAX_FILE >> 20} MiB: it is no download")
                    if total < 0:
                        raise Refusal(f"{visible(shown)} holds more than {MAX_TOTAL >> 20} MiB:"
                                      " it is no release")
                    copied.write(chunk)


def listed(folder: Path) -> dict[str, str]:
    """The SHA-256 of each name that SHA256SUMS lists once; a refusal for any other line."""
    with open(folder / SUMS, "rb") as sums:
        data = sums.read(MAX_SUMS + 1)
    if len(data) > MAX_SUMS:
        raise Refusal(f"{SUMS} is larger than {MAX_SUMS >> 10} KiB: it is no release's")
    lines = data.removesuffix(b"\n").split(b"\n") if data else []
    digests = {}
    for line in lines:
        match = SUM_LINE.fullmatch(line)
        if not match or match[2].decode() in digests:
            raise Refusal(f"{SUMS} has lines that are not one SHA-256 and one file's name,"
                          " each once")
        digests[match[2].decode()] = match[1].decode()
    return digests


def check(folder: Path, shown: str, release: Release) -> None:
    """FOLDER, a copy of what SHOWN holds, is RELEASE and nothing else, each file as SHA256SUMS
    says; the signature is checked before this reads SHA256SUMS."""
    expected = set(release.expected())
    present = {path.name for path in folder.iterdir()} - {SUMS, SIGNATURE}
    digests = listed(folder)
    sums = set(digests)
    wrong = [f"{words} {_names(these - those)}" for words, these, those in (
        ("it lacks", expected, present), ("no release has", present, expected),
        (f"{SUMS} does not list", expected, sums), (f"{SUMS} lists", sums, expected))
        if these - those]
    if wrong:
        raise Refusal(f"{visible(shown)} is not the release of addizione {release.version},"
                      f" commit {release.commit}: " + "; ".join(wrong))
    failed = False
    for name, digest in digests.items():
        with open(folder / name, "rb") as download:
            found = hashlib.file_digest(download, "sha256").hexdigest()
        if found != digest:
            warn(f"{name}: FAILED")
            failed = True
    if failed:
        raise Refusal(f"the files in {visible(shown)} do not match its {SUMS} (above)")


def exists(folder: Path, shown: str) -> None:
    """FOLDER has a SHA256SUMS, as every release does."""
    if not (folder / SUMS).is_file():
        raise Refusal(f"{visible(shown)} holds no {SUMS}: it is no release")
