"""The build records (.buildinfo): the grammar of what this release's build writes, the two
things taken from a record (the versions of its packages, its time), and the comparison of a
record with its rebuild's."""

import re
from pathlib import Path

from .downloads import Release
from .report import Refusal

# A record lists some 300 packages in about 20 KiB.
MAX_RECORD = 1 << 20
PIN = r"\n [a-z0-9][a-z0-9+.-]+(:[a-z0-9-]+)? \(= \d[A-Za-z0-9.+~:-]*\)"


def grammar(release: Release, arch: str) -> dict[str, str]:
    """Each field's grammar: what the build writes, but for the versions and the time."""
    full = arch == release.host
    want = {"Format": "1.0", "Source": "addizione", "Binary": "addizione addizione-dbgsym",
            "Architecture": arch + " source" * full, "Version": release.version,
            "Build-Origin": "Debian", "Build-Architecture": arch,
            "Build-Path": "/build/" + release.name,
            "Build-Tainted-By": "\n merged-usr-via-aliased-dirs"}
    fields = {name: re.escape(value) for name, value in want.items()} | {
        "Build-Date": r"[A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d [+-]\d{4}",
        "Installed-Build-Depends": f"({PIN},)*{PIN}",
        "Environment": '\n DEB_BUILD_OPTIONS="parallel=1"\n LANG="C\\.UTF-8"'
                       '\n SOURCE_DATE_EPOCH="\\d{1,12}"',
    }
    for sums, width in (("Md5", 32), ("Sha1", 40), ("Sha256", 64)):
        fields["Checksums-" + sums] = (r"(\n [0-9a-f]{%d} \d+ [A-Za-z0-9][A-Za-z0-9_.+~-]*)+"
                                       % width)
    return fields


def listed_files(release: Release, arch: str) -> list[str]:
    """The files that ARCH's record lists: its downloads but the record, the C library's source
    and the signing's, and on the machine the source package."""
    files = [file for file in release.downloads(arch) if file not in
             (release.record(arch), release.glibc, f"{release.name}-win64.authenticode")]
    if arch == release.host:
        files.append(f"addizione_{release.version}.dsc")
    return files


def fields(text: str) -> dict[str, str] | str:
    """TEXT's fields, or the name of the first field that is not one of a record."""
    found, name = {}, "Format"
    for line in text.removesuffix("\n").split("\n"):
        if line.startswith(" ") and found:
            found[name] += "\n" + line
        elif (field := re.fullmatch(r"([A-Z][A-Za-z0-9-]*): ?(.*)", line)) and \
                field[1] not in found:
            name = field[1]
            found[name] = field[2]
        else:
            return field[1] if field else name
    return found


def bad_field(data: bytes, release: Release, arch: str) -> str | None:
    """The name of the first field of DATA that is not what this release's build writes for
    ARCH, or None."""
    # Bytes that are no ASCII become U+FFFD, which no field's grammar takes.
    found = fields(data.decode("ascii", "replace"))
    if isinstance(found, str):
        return found
    rules = grammar(release, arch)
    files = sorted(listed_files(release, arch))
    for name in sorted(set(found) | set(rules)):
        value = found.get(name)
        good = name in rules and value is not None and re.fullmatch(rules[name], value)
        if good and name.startswith("Checksums-"):
            good = sorted(re.findall(r" (\S+)$", value, re.M)) == files
        if not good:
            return name
    return None


def read(path: Path, release: Release, arch: str) -> tuple[list[str], str]:
    """The record at PATH of ARCH's build: its PACKAGE=VERSION pins and its SOURCE_DATE_EPOCH,
    once each field fits; a refusal naming the first that does not."""
    try:
        with open(path, "rb") as record:
            data = record.read(MAX_RECORD + 1)
    except OSError:
        data = None
    bad = "record" if data is None or len(data) > MAX_RECORD else bad_field(data, release, arch)
    if bad:
        raise Refusal(f"{path.name}: its {bad} is not what this checker's build writes;"
                      " nothing is built")
    found = fields(data.decode("ascii"))
    pins = [f"{package}={version}\n" for package, version in
            re.findall(r"^ (\S+) \(= (\S+)\)", found["Installed-Build-Depends"], re.M)]
    epoch = re.search(r'SOURCE_DATE_EPOCH="(\d+)"', found["Environment"])[1]
    return pins, epoch


def one_glibc(pins: dict[str, list[str]], package: str) -> None:
    """Every build's record names one version of PACKAGE, the C library whose source the
    release holds once."""
    named = re.compile(re.escape(package) + r"(:[a-z0-9-]+)?=(.*)")
    versions = {arch: [found[2] for line in lines if (found := named.fullmatch(line.strip()))]
                for arch, lines in pins.items()}
    found = {version for listed in versions.values() for version in listed}
    if len(found) != 1 or any(len(listed) != 1 for listed in versions.values()):
        said = ", ".join(f"{arch} {' '.join(listed) or 'none'}"
                         for arch, listed in versions.items())
        raise Refusal(f"the builds' records name other versions of {package} ({said}): a"
                      " release holds the source of one C library")


def same(download: Path, rebuilt: Path) -> bool:
    """The two records are the same but for their Build-Date."""
    def undated(path: Path) -> list[bytes] | None:
        try:
            lines = path.read_bytes().split(b"\n")
        except OSError:
            return None
        return [line for line in lines if not line.startswith(b"Build-Date: ")]
    theirs = undated(download)
    return theirs is not None and theirs == undated(rebuilt)
