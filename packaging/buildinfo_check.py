#!/usr/bin/env python3
"""Checks a build record against the packages beside it and against this machine.

    buildinfo_check.py [--debian] RECORD PACKAGE...

RECORD is the project's build record of the zip, or with --debian the .buildinfo that
dpkg-buildpackage wrote, which names no commit. Fails unless the record lists exactly the named
packages, each with the size and the MD5, SHA-1
and SHA-256 of the file beside the record, and unless every Debian package it names is installed
here at the version it gives: a record of another toolchain, or of other bytes, does not pass.
"""

import hashlib
import os
import re
import subprocess
import sys


def fields(text):
    """The fields of one deb822 paragraph: {name: value}, continuation lines joined by newlines."""
    parsed, name = {}, None
    for line in text.splitlines():
        if line.startswith(" ") and name:
            parsed[name] += "\n" + line[1:]
        else:
            name, _, value = line.partition(":")
            parsed[name] = value.strip()
    return parsed


def read(path, mode="rb"):
    """The file's content; a file that is missing or cannot be read ends the check in one line."""
    try:
        with open(path, mode) as f:
            return f.read()
    except (OSError, UnicodeError) as error:
        sys.exit(f"buildinfo_check: cannot read {path}: {getattr(error, 'strerror', error)}")


def main():
    args = sys.argv[1:]
    debian = args[:1] == ["--debian"]
    args = args[1:] if debian else args
    if len(args) < 2:
        sys.exit(__doc__)
    record, packages = args[0], sorted(os.path.basename(p) for p in args[1:])
    for package in args[1:]:
        if not os.path.isfile(package):
            sys.exit(f"buildinfo_check: no package {package}")
    info = fields(read(record).decode("utf-8", errors="replace"))
    folder = os.path.dirname(os.path.abspath(record))
    faults = []
    for name in ("Format", "Source", "Binary", "Architecture", "Version",
                 *(() if debian else ("Git-Commit",)), "Build-Architecture", "Build-Date"):
        if not info.get(name):
            faults.append(f"no {name}")

    for field, algorithm in (("Checksums-Md5", "md5"), ("Checksums-Sha1", "sha1"),
                             ("Checksums-Sha256", "sha256")):
        lines = [line.split() for line in info.get(field, "").splitlines() if line]
        if any(len(line) != 3 or not line[1].isdigit() for line in lines):
            faults.append(f"{field} has a line that is not a hash, a size and a name")
            continue
        if sorted(line[2] for line in lines) != packages:
            faults.append(f"{field} lists {[line[2] for line in lines]}, not {packages}")
        for digest, size, name in lines:
            data = read(os.path.join(folder, name))
            if (hashlib.new(algorithm, data).hexdigest(), len(data)) != (digest, int(size)):
                faults.append(f"{field} does not match {name}")

    depends = [d.strip() for d in info.get("Installed-Build-Depends", "").split(",") if d.strip()]
    if not depends:
        faults.append("no Installed-Build-Depends")
    for entry in depends:
        match = re.fullmatch(r"(\S+) \(= (\S+)\)", entry)
        if not match:
            faults.append(f"Installed-Build-Depends has {entry!r}")
            continue
        package, version = match.groups()
        done = subprocess.run(["dpkg-query", "--show", "--showformat=${Version}", package],
                              capture_output=True, text=True, check=False)
        if done.stdout != version:
            faults.append(f"{package} is {done.stdout or 'not installed'} here, not {version}")

    if faults:
        sys.exit(f"{record}:\n  " + "\n  ".join(faults))
    print(f"{record}: {len(packages)} packages match, {len(depends)} Debian packages as installed")


if __name__ == "__main__":
    main()
