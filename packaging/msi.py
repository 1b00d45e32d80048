"""Writes addizione's Windows installer from the zip's staged folder, with wixl and msibuild.

    msi.py OUTPUT --folder DIR --version VERSION --date EPOCH --wixl WIXL --msibuild MSIBUILD

wixl builds the package from packaging/addizione.wxs with the files of DIR; msibuild adds the
entry on the machine's PATH, which Debian 12's wixl cannot write. Then what wixl makes anew in
each run is pinned in the summary stream: its times become EPOCH, and the package code, which
wixl draws at random, becomes a name-based UUID of the package's own bytes, so that other bytes
get another code and the same bytes the same one. The product code is a name-based UUID of the
version, under the upgrade code, which stays the same for every release.
"""

import argparse
import hashlib
import os
import struct
import subprocess
import sys
import tempfile
import uuid

UPGRADE_CODE = uuid.UUID("A92C3953-25E1-4112-B1E4-33E29CAFEC43")
FILES = ("addizione.exe", "README.md", "NOTICES.txt")
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "addizione.wxs")

# The installer's own table of environment strings, imported from an .idt file, which works as
# well where a newer wixl has made the table already, and the two standard actions that apply it,
# at their usual places in the sequence. "=-*PATH": set on install, removed on removal, in the
# machine's environment. "[INSTALLDIR];[~]" puts the folder ahead of the PATH there is: Windows
# takes an entry out with its separator wherever it stands, but Wine takes out the separator
# behind the entry only, which a last entry lacks, and would leave a ';' at the end.
ENVIRONMENT = """\
Environment\tName\tValue\tComponent_
s72\tl255\tL255\ts72
Environment\tEnvironment
PATH\t=-*PATH\t[INSTALLDIR];[~]\tProgram
"""
SEQUENCE = [("RemoveEnvironmentStrings", 3300), ("WriteEnvironmentStrings", 5200)]

SUMMARY = "\x05SummaryInformation"
REVISION, LAST_PRINTED, CREATED, LAST_SAVED = 9, 11, 12, 13
VT_LPSTR, VT_FILETIME = 30, 64
BLANK = "{00000000-0000-0000-0000-000000000000}"


def stream_pieces(data, wanted):
    """Where the stream named wanted lies in the compound file data: (offset, length) pieces."""
    shift, mini_shift = struct.unpack_from("<HH", data, 0x1E)
    size = 1 << shift
    (first_directory,) = struct.unpack_from("<I", data, 0x30)
    cutoff, first_mini_fat, _, first_difat, difat_count = struct.unpack_from("<5I", data, 0x38)

    def offset(sector):
        return (sector + 1) * size

    def words(at):
        return struct.unpack_from(f"<{size // 4}I", data, at)

    fat_sectors, sector = list(struct.unpack_from("<109I", data, 0x4C)), first_difat
    for _ in range(difat_count):
        more = words(offset(sector))
        fat_sectors, sector = fat_sectors + list(more[:-1]), more[-1]
    fat = [word for s in fat_sectors if s < 0xFFFFFFFA for word in words(offset(s))]

    def chain(start, table):
        while start < 0xFFFFFFFA:
            yield start
            start = table[start]

    directory = b"".join(data[offset(s):offset(s) + size] for s in chain(first_directory, fat))
    entries = {}
    for at in range(0, len(directory), 128):
        (length,) = struct.unpack_from("<H", directory, at + 64)
        name = directory[at:at + max(length - 2, 0)].decode("utf-16-le")
        start, length = struct.unpack_from("<II", directory, at + 116)
        entries.setdefault(name, (start, length))
    if wanted not in entries:
        sys.exit(f"msi: the package has no stream {wanted!r}")
    start, length = entries[wanted]
    if length >= cutoff:
        return [(offset(s), min(size, length - i * size))
                for i, s in enumerate(chain(start, fat))]
    # A small stream lies in sectors of the mini stream, itself the root entry's stream.
    root = list(chain(entries["Root Entry"][0], fat))
    mini_fat = [word for s in chain(first_mini_fat, fat) for word in words(offset(s))]
    mini = 1 << mini_shift
    return [(offset(root[(m * mini) // size]) + (m * mini) % size, min(mini, length - i * mini))
            for i, m in enumerate(chain(start, mini_fat))]


def pin_summary(data, revision, filetime):
    """Sets, in place, the summary stream's package code (revision number) and its times."""
    pieces = stream_pieces(data, SUMMARY)
    stream = bytearray(b"".join(data[at:at + n] for at, n in pieces))
    (section,) = struct.unpack_from("<I", stream, 44)
    (count,) = struct.unpack_from("<I", stream, section + 4)
    found = set()
    for k in range(count):
        pid, at = struct.unpack_from("<II", stream, section + 8 + 8 * k)
        at += section
        (kind,) = struct.unpack_from("<I", stream, at)
        if pid == REVISION and kind == VT_LPSTR:
            text = revision.encode("ascii") + b"\0"
            if struct.unpack_from("<I", stream, at + 4)[0] != len(text):
                sys.exit("msi: the package code in the summary stream is not a braced GUID")
            stream[at + 8:at + 8 + len(text)] = text
        elif pid in (LAST_PRINTED, CREATED, LAST_SAVED) and kind == VT_FILETIME:
            struct.pack_into("<Q", stream, at + 4, filetime)
        else:
            continue
        found.add(pid)
    if not {REVISION, CREATED, LAST_SAVED} <= found:
        sys.exit("msi: the summary stream lacks the package code or its times")
    done = 0
    for at, n in pieces:
        data[at:at + n] = stream[done:done + n]
        done += n


def braced(code):
    return "{" + str(code).upper() + "}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--folder", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--date", type=int, required=True, help="seconds since 1970, UTC")
    parser.add_argument("--wixl", required=True)
    parser.add_argument("--msibuild", required=True)
    args = parser.parse_args()
    # The summary stream's comments are in wixl's words, which a locale would translate.
    environment = dict(os.environ, LC_ALL="C.UTF-8", LANGUAGE="")
    output = os.path.abspath(args.output)
    made = output + ".part"
    product = uuid.uuid5(UPGRADE_CODE, "product " + args.version)
    # ARPSIZE, the files' size in KiB, for the installed programs list: Wine costs nothing itself.
    size = sum(os.path.getsize(os.path.join(args.folder, name)) for name in FILES)
    subprocess.run([args.wixl, "--arch", "x64", "--define", "Version=" + args.version,
                    "--define", "ProductCode=" + braced(product),
                    "--define", "UpgradeCode=" + braced(UPGRADE_CODE),
                    "--define", f"Size={-(-size // 1024)}", "--output", made, SOURCE],
                   cwd=args.folder, env=environment, check=True)
    with tempfile.TemporaryDirectory() as scratch:
        table = os.path.join(scratch, "Environment.idt")
        with open(table, "w", encoding="ascii", newline="\r\n") as f:
            f.write(ENVIRONMENT)
        subprocess.run([args.msibuild, made, "-i", table], env=environment, check=True)
    for action, sequence in SEQUENCE:
        subprocess.run([args.msibuild, made, "-q", "INSERT INTO `InstallExecuteSequence` "
                        f"(`Action`, `Sequence`) VALUES ('{action}', {sequence})"],
                       env=environment, check=True)

    with open(made, "rb") as f:
        data = bytearray(f.read())
    filetime = (args.date + 11644473600) * 10**7
    pin_summary(data, BLANK, filetime)
    package = uuid.uuid5(UPGRADE_CODE, "package " + hashlib.sha256(data).hexdigest())
    pin_summary(data, braced(package), filetime)
    with open(made, "wb") as f:
        f.write(data)
    os.replace(made, output)


if __name__ == "__main__":
    main()
