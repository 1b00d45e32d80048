#!/usr/bin/env python3
"""The build record's check, run on small records of tests/records/: it fails on a record that
leaves out the toolchain that made its programs, as a cross build's .buildinfo does, and on one
whose versions are not those installed where it was made; it passes a record that names them.

    python3 tests/buildinfo_check_test.py
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, os.pardir, "packaging", "buildinfo_check.py")
RECORDS = os.path.join(HERE, "records")

CROSS_ARM64 = ("g++-12-aarch64-linux-gnu", "gcc-12-aarch64-linux-gnu",
               "binutils-aarch64-linux-gnu", "libc6-dev-arm64-cross",
               "libstdc++-12-dev-arm64-cross", "libgcc-12-dev-arm64-cross")
CROSS_VERSIONS = {"binutils-aarch64-linux-gnu": "2.40-2", "libc6-dev-arm64-cross": "2.36-8cross1"}


def without(*names):
    """An edit of a record that drops the named packages from Installed-Build-Depends."""
    def edit(text):
        lines = [line for line in text.splitlines()
                 if not any(line.startswith(f" {name} (= ") for name in names)]
        lines[-1] = lines[-1].rstrip(",")
        return "\n".join(lines) + "\n"
    return edit


def adding(names, architecture):
    """Edits of a record and of the list of what is installed that add the named packages."""
    version = {name: CROSS_VERSIONS.get(name, "12.2.0-14cross1") for name in names}
    def record(text):
        lines = text.rstrip("\n").splitlines()
        lines[-1] += ","
        entries = [f" {name} (= {version[name]})" for name in names]
        return "\n".join(lines + [",\n".join(entries)]) + "\n"
    def listing(text):
        return text + "".join(f"{name} {architecture} {version[name]}\n" for name in names)
    return record, listing


def same(text):
    return text


def renaming(text):
    """A record, or a list of what is installed, with Debian 13's names of the compilers."""
    return text.replace("g++-12 ", "g++-12-aarch64-linux-gnu ").replace(
        "gcc-12 ", "gcc-12-aarch64-linux-gnu ")


LEFT_OUT = ", of the toolchain that makes arm64 programs on "
CROSS_EDITS = adding(CROSS_ARM64, "amd64")


class Records(unittest.TestCase):
    # What it shows, the record and its edit, the installed packages and their edit, whether it is
    # Debian's, and the check's exit status, output and errors.
    CASES = [
        ("a cross build's record names the build machine's toolchain alone",
         "cross-arm64", same, "installed-amd64", same, True, 1, "",
         "cross-arm64.buildinfo:\n  leaves out " + ", ".join(CROSS_ARM64) + LEFT_OUT + "amd64\n"),
        ("a native record names the arm64 toolchain", "native-arm64", same, "installed-arm64",
         same, True, 0,
         "native-arm64.buildinfo: 1 packages match, 9 Debian packages as installed\n", ""),
        ("a cross build's record that names the cross toolchain", "cross-arm64", CROSS_EDITS[0],
         "installed-amd64", CROSS_EDITS[1], True, 0,
         "cross-arm64.buildinfo: 1 packages match, 15 Debian packages as installed\n", ""),
        ("a native record without the linker and the C++ library", "native-arm64",
         without("binutils-aarch64-linux-gnu", "libstdc++-12-dev"), "installed-arm64", same,
         True, 1, "",
         "native-arm64.buildinfo:\n  leaves out binutils-aarch64-linux-gnu, libstdc++-12-dev"
         + LEFT_OUT + "arm64\n"),
        ("a native record of Debian 13, whose compilers are packages of the triplet",
         "native-arm64", renaming, "installed-arm64", renaming, True, 0,
         "native-arm64.buildinfo: 1 packages match, 9 Debian packages as installed\n", ""),
        ("a native record without a compiler", "native-arm64", without("g++-12"),
         "installed-arm64", same, True, 1, "",
         "native-arm64.buildinfo:\n  leaves out g++-12 or g++-12-aarch64-linux-gnu" + LEFT_OUT
         + "arm64\n"),
        ("a native record where another C library is installed", "native-arm64", same,
         "installed-arm64", lambda text: text.replace("2.36-9+deb12u14", "2.36-9+deb12u15"),
         True, 1, "",
         "native-arm64.buildinfo:\n  libc6-dev is 2.36-9+deb12u15 here, not 2.36-9+deb12u14\n"),
        ("the zip's record names the MinGW toolchain", "zip-win64", same, "installed-amd64",
         same, False, 0, "zip-win64.buildinfo: 1 packages match, 4 Debian packages as installed\n",
         ""),
        ("the zip's record without MinGW's C library", "zip-win64",
         without("mingw-w64-x86-64-dev"), "installed-amd64", same, False, 1, "",
         "zip-win64.buildinfo:\n  leaves out mingw-w64-x86-64-dev, of the toolchain that makes "
         "win64 programs on amd64\n"),
    ]

    def test_records(self):
        for what, record, edit, listing, edit_listing, debian, status, out, err in self.CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                shutil.copy(os.path.join(RECORDS, "package"), folder)
                for name, source, change in ((f"{record}.buildinfo", record + ".buildinfo", edit),
                                             ("installed", listing, edit_listing)):
                    with open(os.path.join(RECORDS, source)) as f:
                        text = change(f.read())
                    with open(os.path.join(folder, name), "w") as f:
                        f.write(text)
                done = subprocess.run(
                    [sys.executable, CHECK, *(["--debian"] if debian else []), "--installed",
                     "installed", f"{record}.buildinfo", "package"],
                    cwd=folder, capture_output=True, text=True, check=False)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (status, out, err))


if __name__ == "__main__":
    unittest.main()
