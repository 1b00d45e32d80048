"""Writes a build record in the form of Debian's .buildinfo files: the packages made, with their
checksums, and the exact version of every Debian package whose files made their bytes.

    buildinfo.py OUTPUT --field NAME=VALUE... --date EPOCH --package FILE... --tool FILE...
                 --file FILE... --own DIR... --link-inputs DEPFILE... --compile COMPILER ARG...

The files come from what the build used: the tools that compiled, linked, stripped and packed
(with the shared libraries they load), other programs that only copy or fill in files (alone),
every file the linker read (its dependency file), and every header the sources include (asked of
the compiler). This Python wrote the zip or the tarball, so it names itself and the modules and
libraries it loaded for that. dpkg-query says which package
owns each file and at which version. Files below an --own folder are the project's own; a file
that no package owns fails the record, since it could not name what made the bytes.
"""

import argparse
import datetime
import email.utils
import fnmatch
import gzip  # noqa: F401 (loaded as when the packages are written, so that it is named)
import hashlib
import os
import re
import subprocess
import sys
import tarfile  # noqa: F401
import zipfile  # noqa: F401
import zlib  # noqa: F401


def shared_libraries(program):
    """The shared libraries a dynamically linked program loads, as ldd finds them."""
    done = subprocess.run(["ldd", program], capture_output=True, text=True, check=False)
    return re.findall(r"(?:=> )?(/\S+) \(0x", done.stdout) if done.returncode == 0 else []


def python_files():
    """This interpreter, the modules it has loaded and the libraries mapped into it."""
    files = {sys.executable}
    files.update(m.__file__ for m in list(sys.modules.values()) if getattr(m, "__file__", None))
    # Shared libraries only: the locale's files, say, are made on the machine and vary with it.
    with open("/proc/self/maps") as maps:
        files.update(fields[5] for fields in map(str.split, maps)
                     if len(fields) == 6 and re.search(r"^/.*\.so(\.[0-9]+)*$", fields[5]))
    return files


def dependencies(text):
    """The files of make-style dependencies, such as the compiler and the linker write, but the
    targets: a space or a # in a path comes escaped by a backslash, and a $ doubled."""
    files = []
    for word in re.findall(r"(?:\\.|\$\$|[^\s\\])+", text.replace("\\\n", " ")):
        if not word.endswith(":"):
            files.append(re.sub(r"\\([ #\\])|\$(\$)", r"\1\2", word))
    return files


def link_inputs(depfile):
    """Every file in the linker's dependency file, but the target."""
    with open(depfile) as f:
        return dependencies(f.read())


def headers(command):
    """Every header the compiler reads for the sources in command."""
    done = subprocess.run([*command, "-M"], capture_output=True, text=True, check=True)
    return dependencies(done.stdout)


def preloaded():
    """Patterns of the libraries loaded into every program here by LD_PRELOAD or
    /etc/ld.so.preload, such as faketime's: they come with the machine's setup, not with the
    toolchain. The loader fills in $LIB and $PLATFORM, and finds a bare name on its search path."""
    names = os.environ.get("LD_PRELOAD", "").replace(":", " ").split()
    if os.path.exists("/etc/ld.so.preload"):
        with open("/etc/ld.so.preload") as f:
            names += f.read().split()
    patterns = set()
    for name in names:
        for token in ("${LIB}", "$LIB", "${PLATFORM}", "$PLATFORM"):
            name = name.replace(token, "*")
        patterns.add(name if "/" in name else "*/" + name)
    return patterns


def owned_by(files, own):
    """{Debian package: the files of files it owns}. With merged /usr, dpkg may know a file by its
    path outside /usr, or by the link that leads to it. Files below an own folder, or preloaded,
    are left out; a file that no package owns ends the script."""
    candidates, skip = {}, preloaded()
    for name in files:
        real = os.path.realpath(name)
        if (not os.path.isabs(name) or any(real.startswith(d) for d in own)
                or any(fnmatch.fnmatch(p, pattern) for p in (name, real) for pattern in skip)):
            continue
        paths = {os.path.normpath(name), real}
        paths |= {p[len("/usr"):] for p in paths if p.startswith("/usr/")}
        candidates[name] = paths
    every = sorted(set().union(*candidates.values()))
    done = subprocess.run(["dpkg-query", "--search", *every], capture_output=True, text=True,
                          check=False)
    owned = {}
    for line in done.stdout.splitlines():
        if line.startswith("diversion "):
            continue
        packages, path = line.split(": ", 1)
        owned[path] = packages.split(", ")
    packages, orphans = {}, []
    for name, paths in candidates.items():
        found = [p for path in paths for p in owned.get(path, [])]
        if not found:
            orphans.append(name)
        for package in found:
            packages.setdefault(package, set()).add(os.path.realpath(name))
    if orphans:
        sys.exit("buildinfo: no Debian package owns " + ", ".join(sorted(orphans)))
    return packages


def owners(files, own):
    """The Debian packages that own files, in name order."""
    return sorted(owned_by(files, own))


def versions(packages, build_architecture):
    """'name (= version)' for each package, named with its architecture where that is neither
    the build's nor all."""
    done = subprocess.run(
        ["dpkg-query", "--show", "--showformat=${Package}\t${Architecture}\t${Version}\n",
         *packages], capture_output=True, text=True, check=True)
    lines = set()
    for line in done.stdout.splitlines():
        name, architecture, version = line.split("\t")
        if architecture not in (build_architecture, "all"):
            name += ":" + architecture
        lines.add(f"{name} (= {version})")
    return sorted(lines)


def checksums(packages):
    """The three Checksums fields, each a line per package: hash, size and name."""
    fields = {}
    for field, algorithm in (("Md5", "md5"), ("Sha1", "sha1"), ("Sha256", "sha256")):
        lines = []
        for package in packages:
            with open(package, "rb") as f:
                digest = hashlib.new(algorithm, f.read()).hexdigest()
            lines.append(f" {digest} {os.path.getsize(package)} {os.path.basename(package)}")
        fields["Checksums-" + field] = "\n" + "\n".join(lines)
    return fields


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--field", action="append", default=[], metavar="NAME=VALUE")
    parser.add_argument("--date", type=int, required=True, help="seconds since 1970, UTC")
    parser.add_argument("--package", nargs="+", required=True)
    parser.add_argument("--tool", nargs="+", default=[])
    parser.add_argument("--file", nargs="+", default=[])
    parser.add_argument("--link-inputs", nargs="+", default=[])
    parser.add_argument("--compile", nargs=argparse.REMAINDER, default=[])
    parser.add_argument("--own", nargs="+", default=[])
    args = parser.parse_args()
    os.environ["LC_ALL"] = "C"  # what dpkg-query says, in words this script can read

    files = python_files() | set(args.file)
    for tool in args.tool:
        files.add(tool)
        files.update(shared_libraries(tool))
    for depfile in args.link_inputs:
        files.update(link_inputs(depfile))
    if args.compile:
        files.update(headers(args.compile))
    own = [os.path.join(os.path.realpath(d), "") for d in args.own]

    fields = dict(field.split("=", 1) for field in args.field)
    architecture = fields["Build-Architecture"]
    fields.update(checksums(args.package))
    when = datetime.datetime.fromtimestamp(args.date, datetime.timezone.utc)
    fields["Build-Date"] = email.utils.format_datetime(when)
    depends = versions(owners(files, own), architecture)
    fields["Installed-Build-Depends"] = "\n " + ",\n ".join(depends)

    order = ["Format", "Source", "Binary", "Architecture", "Version", "Git-Commit",
             "Checksums-Md5", "Checksums-Sha1", "Checksums-Sha256", "Build-Architecture",
             "Build-Date", "Installed-Build-Depends"]
    # A field of several lines starts on the line after its name.
    text = "".join(f"{name}:{'' if fields[name][:1] == chr(10) else ' '}{fields[name]}\n"
                   for name in order)
    with open(args.output, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()
