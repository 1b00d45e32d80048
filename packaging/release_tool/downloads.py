"""What a release of HEAD is: its version and commit, the architectures that
packaging/architectures releases, and the names of the downloads that each one's build gives."""

import dataclasses
import re
import subprocess
from pathlib import Path

from .report import Refusal, visible

# Names that become paths and words of commands: plain, and never an option.
ARCH = re.compile(r"[a-z][a-z0-9]*")
TRIPLET = re.compile(r"[a-z0-9_]+(-[a-z0-9_]+)+")
VERSION = re.compile(r"[0-9][A-Za-z0-9.+~]*")
COMMIT = re.compile(r"[0-9a-f]{40}")


@dataclasses.dataclass(frozen=True)
class Release:
    version: str
    commit: str
    host: str
    # Each released architecture's GNU triplet, in the table's order.
    triplets: dict[str, str]
    signed: bool = False

    @property
    def name(self) -> str:
        return f"addizione-{self.version}"

    @property
    def arches(self) -> list[str]:
        return list(self.triplets)

    @property
    def tarball(self) -> str:
        return f"{self.name}.tar.gz"

    def record(self, arch: str) -> str:
        return f"addizione_{self.version}_{arch}.buildinfo"

    @property
    def glibc(self) -> str:
        """The source of the C library that the Linux programs link, as Debian publishes it."""
        return f"{self.name}-glibc-source.tar"

    def downloads(self, arch: str) -> list[str]:
        """ARCH's downloads, in the order they are reported; the machine's has the C library's
        source and the Windows ones."""
        files = [self.record(arch), f"addizione_{self.version}_{arch}.deb",
                 f"addizione-dbgsym_{self.version}_{arch}.deb",
                 f"{self.name}-linux-{self.triplets[arch].split('-')[0]}.tar.gz"]
        if arch == self.host:
            files += [self.glibc, f"{self.name}-win64.zip", f"{self.name}-win64.msi"]
            if self.signed:
                files.append(f"{self.name}-win64.authenticode")
        return files

    def expected(self) -> list[str]:
        """Every download of the release but SHA256SUMS and its signature, in byte order."""
        names = [file for arch in self.arches for file in self.downloads(arch)]
        return sorted(names + [self.tarball], key=str.encode)


def table(path: Path) -> dict[str, str]:
    """The released architectures of PATH, each with its GNU triplet, every name checked."""
    triplets = {}
    try:
        text = path.read_text(encoding="ascii")
    except (OSError, UnicodeDecodeError):
        raise Refusal("cannot read packaging/architectures as ASCII text") from None
    for line in text.splitlines():
        if line.startswith("#") or not line.strip():
            continue
        row = line.split()
        if len(row) != 5 or not ARCH.fullmatch(row[0]) or not TRIPLET.fullmatch(row[1]):
            raise Refusal("packaging/architectures has a line that is no architecture:"
                          f" {visible(line)}")
        if row[4] == "released":
            triplets[row[0]] = row[1]
    return triplets


def _run(*command: str) -> str:
    done = subprocess.run(command, capture_output=True, text=True, check=False)
    return done.stdout if done.returncode == 0 else ""


def head(top: Path, host: str, signed: bool = False) -> Release:
    """The release of TOP's HEAD. What is released is HEAD, so its version is HEAD's, whatever
    the work tree holds."""
    commit = _run("git", "-C", str(top), "rev-parse", "--verify", "-q", "HEAD").strip()
    if not COMMIT.fullmatch(commit):
        raise Refusal("needs a git clone with a commit to release")
    changelog = _run("git", "-C", str(top), "show", "HEAD:debian/changelog")
    version = subprocess.run(["dpkg-parsechangelog", "-l-", "-SVersion"], input=changelog,
                             capture_output=True, text=True, check=False).stdout.strip()
    if not VERSION.fullmatch(version):
        raise Refusal("HEAD's debian/changelog gives no version of digits, letters and .+~:"
                      f" {visible(version)}")
    return Release(version, commit, host, table(top / "packaging" / "architectures"), signed)
