"""The builds: one per architecture, each in a clean root of packaging/in-root, side by side,
each with its log; and the Windows program packed again around its signed form."""

import hashlib
import os
import subprocess
import time
from pathlib import Path

from .downloads import Release
from .authenticode import program
from .report import Refusal, say, show_end

# About ten times the slowest build's time, arm64's under qemu with its tests: 6½ minutes.
BUILD_TIME = 65 * 60
# Run in the root, in /build/NAME: the build, its tests where asked, its files to /build/out;
# where SOURCE names it, a tar of what in-root --source-of fetched, as pinned as the others.
BUILD = """
    tests=$1 epoch=$2 source=$3 && shift 3
    ${epoch:+env SOURCE_DATE_EPOCH="$epoch"} dpkg-buildpackage --no-sign --jobs=1 "$@"
    [ -z "$tests" ] || autopkgtest ../addizione_*.changes -- null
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
PACK = """
    export SOURCE_DATE_EPOCH=$1 && cmake --preset windows -B w -DBUILD_TESTING=OFF
    cmake --build w && cpack --config w/CPackConfig.cmake -B w -D CPACK_ADDIZIONE_PROGRAM="$2"
    mkdir ../out && cp w/*.zip w/*.msi ../out/"""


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


def check_roots(top: Path, release: Release, pins: dict[str, Path], sources: Path | None) -> None:
    """What each root needs is there (in-root --check says what is not), before anything slow."""
    for arch in release.arches:
        command = in_root(top, arch, pins.get(arch), sources) + ["--check"]
        if subprocess.run(command, stdin=subprocess.DEVNULL, check=False).returncode != 0:
            raise SystemExit(1)


def build_all(top: Path, release: Release, work: Path, pins: dict[str, Path],
              epochs: dict[str, str], sources: Path | None, tests: str | None,
              built) -> None:
    """Every architecture's build, side by side; BUILT(ARCH) runs as each ends well, and a
    failed one ends the others and shows the end of its log."""
    running = {}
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
            say(f"building for {arch}, log in build/release-work/{arch}.log")
        while running:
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
                if running.pop(arch).returncode != 0:
                    show_end(work / f"{arch}.log")
                    raise Refusal(f"the {arch} build failed; its log's end is above")
                say(f"built for {arch} in {int(time.monotonic() - begun)} s")
                built(arch)
    finally:
        for job in running.values():
            job.terminate()
        for job in running.values():
            job.wait()


def pack_signed(top: Path, release: Release, work: Path, pins: Path, epoch: str,
                sources: Path | None, sign_program, sign_msi) -> None:
    """The machine's zip and MSI made again around the program that SIGN_PROGRAM(UNSIGNED, SIGNED)
    signs, the MSI then signed by SIGN_MSI; a record names the unsigned files that they sign, and
    release-work/unsigned keeps the build's own."""
    folder = work / release.host
    zip_name, msi_name = f"{release.name}-win64.zip", f"{release.name}-win64.msi"
    subprocess.run(["cp", "-R", "--", str(folder), str(work / "unsigned")], check=True)
    program(work / "unsigned" / zip_name, f"{release.name}-win64/addizione.exe",
            work / "unsigned.exe")
    sign_program(work / "unsigned.exe", work / "src" / release.name / "addizione.exe")
    command = in_root(top, None, pins, sources) + [
        str(work / "src" / release.name), str(work / "signed"), "--", "sh", "-ec", PACK, "sh",
        epoch, f"/build/{release.name}/addizione.exe"]
    with open(work / "pack.log", "wb") as log:
        try:
            status = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=subprocess.STDOUT, timeout=BUILD_TIME,
                                    env=scratch(work), check=False).returncode
        except subprocess.TimeoutExpired:
            show_end(work / "pack.log")
            raise Refusal(f"packing the signed program ran for more than {BUILD_TIME // 60}"
                          " minutes, and was ended (above)") from None
    if status != 0:
        show_end(work / "pack.log")
        raise Refusal("packing the signed program failed (above)")
    (work / "signed" / zip_name).replace(folder / zip_name)
    sign_msi(work / "signed" / msi_name, folder / msi_name)
    lines = [f"# Signed, the downloads of these names are these unsigned files of"
             f" {release.host}'s record.\n"]
    for name in (zip_name, msi_name):
        digest = hashlib.sha256((work / "unsigned" / name).read_bytes()).hexdigest()
        lines.append(f"{digest}  {name}\n")
    (folder / f"{release.name}-win64.authenticode").write_text("".join(lines))
