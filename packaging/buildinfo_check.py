#!/usr/bin/env python3
"""Checks a build record against the packages beside it and against this machine.

    buildinfo_check.py [--debian] [--installed LIST] RECORD PACKAGE...

RECORD is the project's build record of the zip, or with --debian the .buildinfo that
dpkg-buildpackage wrote, which names no commit. Fails unless the record lists exactly the named
packages, each with the size and the MD5, SHA-1
and SHA-256 of the file beside the record, unless it names the packages of the toolchain that
made programs for its Architecture on its Build-Architecture (the compilers, the linker, the C
library, and the C++ library and the compiler's own), and unless every Debian package it names is
installed here at the version it gives: a record of another toolchain, of a toolchain it leaves
out, or of other bytes, does not pass. LIST takes the place of what dpkg says is installed here:
the output of dpkg-query --show --showformat='${Package} ${Architecture} ${Version}\n' where the
record was made.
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


# Debian's architectures and the GNU triplets in the names of their toolchains' packages.
TRIPLETS = {"amd64": "x86-64-linux-gnu", "arm64": "aarch64-linux-gnu",
            "armhf": "arm-linux-gnueabihf", "i386": "i686-linux-gnu",
            "ppc64el": "powerpc64le-linux-gnu", "s390x": "s390x-linux-gnu",
            "mips64el": "mips64el-linux-gnuabi64", "riscv64": "riscv64-linux-gnu"}


def toolchain(architecture, build_architecture):
    """The packages that make a program for architecture on build_architecture, as patterns in
    which N stands for GCC's version, or None where no toolchain is known for it."""
    if architecture == "win64":
        return ["g++-mingw-w64-x86-64-win32|g++-mingw-w64-x86-64-posix",
                "gcc-mingw-w64-x86-64-win32|gcc-mingw-w64-x86-64-posix",
                "binutils-mingw-w64-x86-64", "mingw-w64-x86-64-dev"]
    if architecture not in TRIPLETS or build_architecture not in TRIPLETS:
        return None
    linker = "binutils-" + TRIPLETS[architecture]
    triplet, cross = TRIPLETS[architecture], f"-{architecture}-cross"
    if architecture == build_architecture:
        # Debian 13 and later put a native compiler in a package named after the triplet too.
        return [f"g++-N|g++-N-{triplet}", f"gcc-N|gcc-N-{triplet}", linker, "libc6-dev",
                "libstdc++-N-dev", "libgcc-N-dev"]
    return [f"g++-N-{triplet}", f"gcc-N-{triplet}", linker, "libc6-dev" + cross,
            "libstdc++-N-dev" + cross, "libgcc-N-dev" + cross]


def missing_toolchain(info, names):
    """What the record leaves out of the toolchain of each architecture it lists: one line each."""
    faults = []
    build = info.get("Build-Architecture", "")
    for architecture in info.get("Architecture", "").split():
        if architecture in ("source", "all"):
            continue
        patterns = toolchain(architecture, build)
        if patterns is None:
            faults.append(f"no toolchain is known for {architecture} programs made on {build}")
            continue
        gccs = {m.group(1) for p in patterns for alternative in p.split("|") if "N" in alternative
                for m in map(re.compile(re.escape(alternative).replace("N", "([0-9]+)")).fullmatch,
                             names)
                if m}
        # Where it names none, those missing are named after the build machine's own GCC.
        gccs = gccs or {m.group(1) for m in map(re.compile(r"g\+\+-([0-9]+)").match, names) if m}
        # The version of GCC whose packages the record names most of.
        best = None
        for gcc in sorted(gccs or {"N"}):
            lacking = [p.replace("N", gcc) for p in patterns
                       if not set(p.replace("N", gcc).split("|")) & names]
            if best is None or len(lacking) < len(best):
                best = lacking
        if best:
            lacking = ", ".join(best).replace("|", " or ")
            faults.append(f"leaves out {lacking}, of the toolchain that makes {architecture} "
                          f"programs on {build or 'an unnamed architecture'}")
    return faults


def installed_versions(listing, build_architecture):
    """{package: version} from dpkg-query's lines of name, architecture and version, each name
    with its architecture where that is neither the build's nor all, as records name them."""
    versions = {}
    for line in listing.splitlines():
        name, architecture, version = line.split()
        if architecture not in (build_architecture, "all"):
            name += ":" + architecture
        versions[name] = version
    return versions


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
    listing = None
    if args[:1] == ["--installed"] and len(args) > 1:
        listing, args = read(args[1]).decode(), args[2:]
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
    named = set()
    here = None if listing is None else installed_versions(
        listing, info.get("Build-Architecture", ""))
    for entry in depends:
        match = re.fullmatch(r"(\S+) \(= (\S+)\)", entry)
        if not match:
            faults.append(f"Installed-Build-Depends has {entry!r}")
            continue
        package, version = match.groups()
        named.add(package)
        if here is None:
            done = subprocess.run(["dpkg-query", "--show", "--showformat=${Version}", package],
                                  capture_output=True, text=True, check=False)
            found = done.stdout
        else:
            found = here.get(package, "")
        if found != version:
            faults.append(f"{package} is {found or 'not installed'} here, not {version}")
    if depends:
        faults += missing_toolchain(info, named)

    if faults:
        sys.exit(f"{record}:\n  " + "\n  ".join(faults))
    print(f"{record}: {len(packages)} packages match, {len(depends)} Debian packages as installed")


if __name__ == "__main__":
    main()
