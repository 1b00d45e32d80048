"""The builds: one per architecture, each in a clean root of packaging/in-root, side by side,
each with its log, whose steps are said as they end; and the Windows program packed again around
its signed form."""

import hashlib
import os
import re
import subprocess
import time
from pathlib import Path

from .downloads import Release
from .authenticode import program
from .report import Refusal, say, show_end, visible

# The slowest build, arm64's under qemu with its tests, takes some 7 minutes with many cores,
# and 13 on 2 cores beside CI's other checks: this is about ten times the one, five the other.
BUILD_TIME = 65 * 60
# Run in the root, in /build/NAME: the build, its tests where asked, its files to /build/out;
# where SOURCE names it, a tar of what in-root --source-of fetched, as pinned as the others.
# Each step's line goes to the log as in-root-hook writes its own.
STEP = """
    step() { now=$(date +%s) && echo "release: $1 ($((now - begun)) s)" >&2 && begun=$now; }
    begun=$(date +%s)"""
BUILD = STEP + """
    tests=$1 epoch=$2 source=$3 && shift 3
    ${epoch:+env SOURCE_DATE_EPOCH="$epoch"} dpkg-buildpackage --no-sign --jobs=1 "$@"
    step "built the packages"
    if [ -n "$tests" ]; then
      autopkgtest ../addizione_*.changes -- null
      step "ran the tests"
    fi
    mkdir -p ../out
    find .. -maxdepth 1 -type f -name "addizione*" -exec cp -t ../out/ {} +
    if [ -n "$source" ]; then
      folder=${source%.tar} && mkdir "../$folder" && cp ../sources/* "../$folder/"
      chmod 0755 "../$folder" && chmod 0644 "../$folder"/*
      tar -C .. --sort=name --format=ustar --owner=0 --group=0 --numeric-owner \
        --mtime="@$(dpkg-parsechangelog -STimestamp)" -cf "../out/$source" "$folder"
    fi"""
# The package of the C library that the Linux programs link statically, whose source goes with them.
GLIBC = "libc6-dev"
# The zip and the MSI packed again around the signed program, as the build packs them.
PACK = STEP + """
    export SOURCE_DATE_EPOCH=$1 && cmake --preset windows -B w -DBUILD_TESTING=OFF
    cmake --build w && cpack --config w/CPackConfig.cmake -B w -D CPACK_ADDIZIONE_PROGRAM="$2"
    step "packed the zip and the MSI"
    mkdir ../out && cp w/*.zip w/*.msi ../out/"""

# The steps that a log may tell, as in-root-hook and the scripts above write them, each with the
# release's words for it. The log is written by the tree being built, a stranger's in a check: of
# a line, only which of these it is counts, each step at most once and in this order, and the time
# said is the release's own, since the step before.
SECONDS = rb" \([0-9]{1,9} s\)"
ROOT = (re.compile(rb"in-root: made a clean [ -~]{1,300}" + SECONDS), "made the clean root")
DEPENDS = (re.compile(rb"in-root: installed the build dependencies" + SECONDS),
           "installed the build dependencies")
SOURCE = (re.compile(rb"in-root: fetched the source of " + GLIBC.encode() + SECONDS),
          "fetched the source of the C library")
OUT = (re.compile(rb"in-root: the command exited 0" + SECONDS), "copied out the outputs")
BUILD_STEPS = [ROOT, DEPENDS, SOURCE,
               (re.compile(rb"release: built the packages" + SECONDS),
                "built the packages (dpkg-buildpackage)"),
               (re.compile(rb"release: ran the tests" + SECONDS), "ran the tests (autopkgtest)"),
               OUT]
PACK_STEPS = [ROOT, DEPENDS,
              (re.compile(rb"release: packed the zip and the MSI" + SECONDS),
               "packed the zip and the MSI again"),
              OUT]
# A line longer than a step's, or of anything but printable ASCII, is none. The log is read a few
# MiB at a time, so that a build that writes fast holds nothing up; in all no more than in-root
# relays of its two streams, 64 MiB each.
MAX_LINE = 512
PRINTABLE = re.compile(rb"[ -~]*")
CHUNK = 1 << 20
READS = 4
MAX_READ = 160 << 20


class Steps:
    """The steps of the log at PATH as they are written, said as LABEL: WHAT (N s)."""

    def __init__(self, label: str, path: Path, steps: list) -> None:
        self.label, self.steps = label, steps
        self.log = open(path, "rb")
        self.rest, self.skipping, self.read, self.next = b"", False, 0, 0
        self.since = time.monotonic()

    def poll(self, drain: bool = False) -> None:
        """What the log gained since: a few chunks, or with DRAIN all up to the bound."""
        reads = 0
        while self.read < MAX_READ and (drain or reads < READS):
            chunk = self.log.read(min(CHUNK, MAX_READ - self.read))
            if not chunk:
                return
            self.read += len(chunk)
            reads += 1
            lines = (self.rest + chunk).split(b"\n")
            self.rest = lines.pop()
            for line in lines:
                # The end of a line too long to be a step's.
                if self.skipping:
                    self.skipping = False
                    continue
                self.line(line)
            if len(self.rest) > MAX_LINE:
                self.rest, self.skipping = b"", True

    def line(self, line: bytes) -> None:
        if len(line) > MAX_LINE or not PRINTABLE.fullmatch(line):
            return
        for index in range(self.next, len(self.steps)):
            grammar, words = self.steps[index]
            if grammar.fullmatch(line):
                self.say(words)
                self.next = index + 1
                return

    def say(self, words: str) -> None:
        """LABEL: WORDS, with the time since the step before."""
        now = time.monotonic()
        say(f"{self.label}: {visible(words)} ({int(now - self.since)} s)")
        self.since = now

    def close(self) -> None:
        self.log.close()


class Progress:
    """The logs of the builds that run, each read in turn while the release waits."""

    def __init__(self) -> None:
        self.followed: dict[str, Steps] = {}

    def follow(self, key: str, steps: Steps) -> None:
        self.followed[key] = steps

    def poll(self) -> None:
        for steps in self.followed.values():
            steps.poll()

    def end(self, key: str) -> None:
        """KEY's build has ended: the rest of its log, then no more."""
        steps = self.followed.pop(key)
        steps.poll(drain=True)
        steps.close()

    def close(self) -> None:
        for steps in self.followed.values():
            steps.close()
        self.followed = {}


def in_root(top: Path, arch: str | None = None, pins: Path | None = None,
            sources: Path | None = None, include: str | None = None,
            source_of: str | None = None) -> list[str]:
    """The words that start packaging/in-root with these options, ended with the release."""
    words = ["setpriv", "--pdeathsig", "TERM", str(top / "packaging" / "in-root")]
    words += ["--arch", arch] if arch else []
    words += ["--pins", str(pins)] if pins else []
    words += ["--sources", str(sources)] if sources else []
    words += ["--include", include] if include else []
    words += ["--source-of", source_of] if source_of else []
    return words


def scratch(work: Path) -> dict[str, str]:
    """in-root's environment: its scratch folder in WORK, which the next run removes even where
    this one was killed."""
    # The namespaces' ids pass through it, as through WORK, to what mmdebstrap makes there.
    (work / "tmp").mkdir(exist_ok=True)
    os.chmod(work / "tmp", 0o711)
    return dict(os.environ, TMPDIR=str(work / "tmp"))


def check_roots(top: Path, release: Release, work: Path, pins: dict[str, Path],
                sources: Path | None) -> None:
    """What each root needs is there (in-root --check says what is not), before anything slow;
    mmdebstrap's dry run keeps its scratch in WORK too."""
    env = scratch(work)
    for arch in release.arches:
        command = in_root(top, arch, pins.get(arch), sources) + ["--check"]
        if subprocess.run(command, stdin=subprocess.DEVNULL, env=env, check=False).returncode != 0:
            raise SystemExit(1)


def build_all(top: Path, release: Release, work: Path, pins: dict[str, Path],
              epochs: dict[str, str], sources: Path | None, tests: str | None,
              built) -> None:
    """Every architecture's build, side by side, each step said as its log tells it;
    BUILT(ARCH, PROGRESS) runs as each ends well, and a failed one ends the others and shows the
    end of its log."""
    running = {}
    progress = Progress()
    begun = time.monotonic()
    try:
        for arch in release.arches:
            # One job, which the record names, on any machine; the machine's makes the source
            # package too, and the tar of the C library's source.
            host = arch == release.host
            build = "full" if host else "any"
            command = in_root(top, arch, pins.get(arch), sources, tests,
                              GLIBC if host else None) + [
                str(work / "src" / release.name), str(work / arch), "--", "sh", "-ec", BUILD,
                "sh", tests or "", epochs.get(arch, ""), release.glibc if host else "",
                f"--build={build}"]
            with open(work / f"{arch}.log", "wb") as log:
                running[arch] = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                                                 stderr=subprocess.STDOUT, env=scratch(work))
            progress.follow(arch, Steps(arch, work / f"{arch}.log", BUILD_STEPS))
            say(f"building for {arch}, log in build/release-work/{arch}.log")
        while running:
            progress.poll()
            ended = [arch for arch, job in running.items() if job.poll() is not None]
            late = time.monotonic() - begun > BUILD_TIME
            if late and not ended:
                arch = next(iter(running))
                show_end(work / f"{arch}.log")
                raise Refusal(f"the {arch} build ran for more than {BUILD_TIME // 60} minutes,"
                              " and was ended; its log's end is above")
            if not ended:
                time.sleep(0.2)
                continue
            for arch in ended:
                progress.end(arch)
                if running.pop(arch).returncode != 0:
                    show_end(work / f"{arch}.log")
                    raise Refusal(f"the {arch} build failed; its log's end is above")
                say(f"built for {arch} in {int(time.monotonic() - begun)} s")
                built(arch, progress)
    finally:
        progress.close()
        for job in running.values():
            job.terminate()
        for job in running.values():
            job.wait()


def pack_signed(top: Path, release: Release, work: Path, pins: Path, epoch: str,
                sources: Path | None, sign_program, sign_msi, progress: Progress | None = None,
                signing: str = "signed") -> None:
    """The machine's zip and MSI made again around the program that SIGN_PROGRAM(UNSIGNED, SIGNED)
    signs, the MSI then signed by SIGN_MSI; a record names the unsigned files that they sign, and
    release-work/unsigned keeps the build's own. Each step is said, as SIGNING the program or the
    MSI, while the builds of PROGRESS go on being followed."""
    progress = progress or Progress()
    folder = work / release.host
    zip_name, msi_name = f"{release.name}-win64.zip", f"{release.name}-win64.msi"
    subprocess.run(["cp", "-R", "--", str(folder), str(work / "unsigned")], check=True)
    program(work / "unsigned" / zip_name, f"{release.name}-win64/addizione.exe",
            work / "unsigned.exe")
    begun = time.monotonic()
    sign_program(work / "unsigned.exe", work / "src" / release.name / "addizione.exe")
    say(f"win64: {signing} the program ({int(time.monotonic() - begun)} s)")
    command = in_root(top, None, pins, sources) + [
        str(work / "src" / release.name), str(work / "signed"), "--", "sh", "-ec", PACK, "sh",
        epoch, f"/build/{release.name}/addizione.exe"]
    with open(work / "pack.log", "wb") as log:
        job = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                               stderr=subprocess.STDOUT, env=scratch(work))
    say("win64: packing the zip and the MSI again around it in a clean root, log in"
        " build/release-work/pack.log")
    steps = Steps("win64", work / "pack.log", PACK_STEPS)
    begun = time.monotonic()
    try:
        while job.poll() is None:
            if time.monotonic() - begun > BUILD_TIME:
                show_end(work / "pack.log")
                raise Refusal(f"packing the signed program ran for more than {BUILD_TIME // 60}"
                              " minutes, and was ended (above)")
            progress.poll()
            steps.poll()
            time.sleep(0.2)
        steps.poll(drain=True)
    finally:
        steps.close()
        if job.returncode is None:
            job.terminate()
            job.wait()
    if job.returncode != 0:
        show_end(work / "pack.log")
        raise Refusal("packing the signed program failed (above)")
    (work / "signed" / zip_name).replace(folder / zip_name)
    begun = time.monotonic()
    sign_msi(work / "signed" / msi_name, folder / msi_name)
    say(f"win64: {signing} the MSI ({int(time.monotonic() - begun)} s)")
    lines = [f"# Signed, the downloads of these names are these unsigned files of"
             f" {release.host}'s record.\n"]
    for name in (zip_name, msi_name):
        digest = hashlib.sha256((work / "unsigned" / name).read_bytes()).hexdigest()
        lines.append(f"{digest}  {name}\n")
    (folder / f"{release.name}-win64.authenticode").write_text("".join(lines))
    say(f"win64: wrote the record of the signing, {release.name}-win64.authenticode")
