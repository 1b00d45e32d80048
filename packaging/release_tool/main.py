"""The two flows, make and check, each in the order it runs; and the command's frame: its
options, its lock, its work folder, and its exit statuses (0 done, 1 refused or differs, 2 a
command line that is no use of it)."""

import dataclasses
import fcntl
import os
import shutil
import signal
import subprocess
import sys
from pathlib import Path

from . import authenticode, builds, downloads, folder, inroot, openpgp, options, records
from .report import Refusal, say, visible, warn

TOP = Path(__file__).resolve().parents[2]


def remove(path: Path) -> None:
    """PATH gone, never following a mount that a build may have left in it. What a namespace
    of a run that was killed left there may be owned by the user's subordinate ids, which a
    namespace that maps them beside the user removes."""
    words = ["rm", "-rf", "--one-file-system", "--", str(path)]
    if subprocess.run(words, stderr=subprocess.DEVNULL).returncode == 0:
        return
    if os.geteuid() != 0:
        uids, gids = inroot.subordinate_ids()
        held = ["unshare", "--map-root-user", f"--map-users={uids},1,{inroot.IDS}",
                f"--map-groups={gids},1,{inroot.IDS}"]
        if subprocess.run(held + words, stderr=subprocess.DEVNULL).returncode == 0:
            return
    raise Refusal(f"cannot remove {visible(str(path))}, which an earlier run left")


def host() -> str:
    done = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=False)
    if done.stdout.strip() != "amd64":
        raise Refusal("runs on an x86-64 Debian (amd64), which builds the Windows downloads")
    return "amd64"


def lock(build: Path):
    """This clone's one release or check at a time: the lock is held until the process ends."""
    build.mkdir(exist_ok=True)
    held = open(build / "release.lock", "a+", encoding="ascii")
    try:
        fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        held.seek(0)
        other = held.read(20).strip()
        raise Refusal(f"another release or check runs in this clone (process {visible(other)});"
                      " wait for it to end") from None
    held.truncate(0)
    held.write(f"{os.getpid()}\n")
    held.flush()
    return held


def source_tarball(release: downloads.Release, work: Path) -> Path:
    """The commit's sources as git archive packs them; a release's must be the same bytes."""
    tarball = work / release.tarball
    with open(tarball, "wb") as packed:
        archive = subprocess.Popen(["git", "-C", str(TOP), "archive", "--format=tar",
                                    f"--prefix={release.name}/", "HEAD"], stdout=subprocess.PIPE)
        gzip = subprocess.run(["gzip", "-9", "-n"], stdin=archive.stdout, stdout=packed,
                              check=False)
        archive.stdout.close()
        if archive.wait() != 0 or gzip.returncode != 0:
            raise Refusal(f"cannot pack the sources of commit {release.commit}")
    return tarball


def unpack(tarball: Path, work: Path) -> None:
    """The sources to build. tar gives root the stored modes and others those of their umask;
    dpkg-source packs what it finds."""
    (work / "src").mkdir()
    subprocess.run(["tar", "-xzf", str(tarball), "-C", str(work / "src")], check=True)
    subprocess.run(["chmod", "-R", "u=rwX,go=rX", "--", str(work / "src")], check=True)


def test_packages() -> str:
    """autopkgtest, and what the package's tests need, to install with the build dependencies."""
    control = subprocess.run(["git", "-C", str(TOP), "show", "HEAD:debian/tests/control"],
                             capture_output=True, text=True, check=True).stdout
    needs = {word for line in control.splitlines() if line.startswith("Depends: ")
             for word in line.removeprefix("Depends: ").replace(",", " ").split()}
    return ",".join(["autopkgtest"] + sorted(needs - {"addizione"}))


def work_folder(work: Path) -> None:
    """WORK, whose names no other user may list, under any umask. The namespaces' ids pass
    through it to in-root's scratch (mmdebstrap makes its own there); the copy of a download,
    which may hold a file that only the user may read, is a folder of the user's alone."""
    work.mkdir()
    os.chmod(work, 0o711)


def make(opts, release: downloads.Release, work: Path, out: Path) -> int:
    """A release of HEAD in OUT: the builds, the Windows files signed and packed again,
    SHA256SUMS and its signature; the last release stays whole until this one stands."""
    dirty = subprocess.run(["git", "-C", str(TOP), "status", "--porcelain",
                            "--untracked-files=no"], capture_output=True, check=True).stdout
    state = "has changes, which are left out" if dirty else "is as committed"
    say(f"addizione {release.version} from commit {release.commit}; the work tree {state}")
    new = out.with_name(out.name + ".new")
    remove(work)
    remove(new)
    work_folder(work)
    tests = test_packages()
    # What the builds need, and the keys, before anything slow, while someone is there.
    builds.check_roots(TOP, release, work, {}, None)
    if opts.sign:
        openpgp.try_key(opts.sign, TOP / "packaging" / "architectures")
    secret, expires = b"", ""
    if opts.authenticode:
        p12 = Path(opts.authenticode)
        secret = authenticode.passphrase(p12, opts.passphrase_file and Path(opts.passphrase_file))
        expires = authenticode.check_certificate(p12, secret)
    unpack(source_tarball(release, work), work)

    def sign(unsigned: Path, signed: Path) -> None:
        authenticode.sign(Path(opts.authenticode), secret, opts.timestamp, unsigned, signed,
                          work / "sign.log")

    def built(arch: str, progress: builds.Progress) -> None:
        if arch == release.host and release.signed:
            pins, epoch = records.read(work / arch / release.record(arch), release, arch)
            (work / f"{arch}.pins").write_text("".join(pins))
            builds.pack_signed(TOP, release, work, work / f"{arch}.pins", epoch, None, sign, sign,
                               progress)

    try:
        builds.build_all(TOP, release, work, {}, {}, None, tests, built)
        records.one_glibc({arch: records.read(work / arch / release.record(arch), release,
                                              arch)[0] for arch in release.arches}, builds.GLIBC)
        new.mkdir()
        shutil.copyfile(work / release.tarball, new / release.tarball)
        for arch in release.arches:
            for file in release.downloads(arch):
                try:
                    shutil.copyfile(work / arch / file, new / file)
                except OSError:
                    raise Refusal(f"the {arch} build made no {file}") from None
        names = sorted(os.listdir(new), key=os.fsencode)
        sums = subprocess.run(["sha256sum", "--", *names], cwd=new, capture_output=True,
                              check=True).stdout
        (work / "SHA256SUMS").write_bytes(sums)
        (work / "SHA256SUMS").replace(new / "SHA256SUMS")
        if opts.sign:
            openpgp.sign(opts.sign, new / "SHA256SUMS", new / "SHA256SUMS.asc")
        swap(new, out)
    finally:
        remove(new)
    listing = "".join(name + " " for name in sorted(os.listdir(out), key=os.fsencode))
    say(f"build/release: {listing}")
    if opts.authenticode and not opts.timestamp:
        # Without a timestamp nothing shows that a signature was made while the certificate held.
        say(f"the Windows signatures carry no timestamp (no --timestamp), so they verify only"
            f" until the signing certificate expires, {expires}")
    return 0


def swap(new: Path, out: Path) -> None:
    """NEW in OUT's place: the old one is moved aside first and removed last, so that a run
    ended on the way leaves one release or the other, which the next run puts back."""
    old = out.with_name(out.name + ".old")
    if out.exists():
        out.replace(old)
    new.replace(out)
    remove(old)


def recover(out: Path) -> None:
    """The last release back in place where a run was ended between its two moves."""
    old = out.with_name(out.name + ".old")
    if old.exists() and not out.exists():
        old.replace(out)
    remove(old)


def check(opts, release: downloads.Release, work: Path) -> int:
    """Whether the folder of --verify is HEAD's release: its files, their signature, records and
    Windows signatures, then every download rebuilt and compared."""
    shown = opts.verify
    remove(work)
    work_folder(work)
    # What is checked is a copy, of plain files alone, which the folder cannot change meanwhile.
    download = work / "download"
    folder.copy(Path(opts.verify), shown, download)
    folder.exists(download, shown)
    signed = (download / f"{release.name}-win64.authenticode").is_file()
    release = dataclasses.replace(release, signed=signed)
    # The signature first: nothing of a folder that the maintainers did not sign is read.
    if opts.keyring:
        openpgp.verify(Path(opts.keyring), download / "SHA256SUMS",
                       download / "SHA256SUMS.asc", work)
    folder.check(download, shown, release)
    pins, epochs, versions = {}, {}, {}
    for arch in release.arches:
        listed, epochs[arch] = records.read(download / release.record(arch), release, arch)
        pins[arch] = work / f"{arch}.pins"
        pins[arch].write_text("".join(listed))
        versions[arch] = listed
    records.one_glibc(versions, builds.GLIBC)
    certificate = opts.certificate and Path(opts.certificate)
    if certificate and not signed:
        raise Refusal(f"{visible(shown)} holds no signed Windows downloads")
    if signed:
        authenticode.program(download / f"{release.name}-win64.zip",
                             f"{release.name}-win64/addizione.exe", work / "download.exe")
        authenticode.take(work / "download.exe",
                          f"addizione.exe in {release.name}-win64.zip", "exe", certificate, work)
        authenticode.take(download / f"{release.name}-win64.msi", f"{release.name}-win64.msi",
                          "msi", certificate, work)
    sources = opts.sources and Path(opts.sources)
    builds.check_roots(TOP, release, work, pins, sources)
    tarball = source_tarball(release, work)
    if tarball.read_bytes() != (download / release.tarball).read_bytes():
        raise Refusal(f"differs: {release.tarball} is not the source tarball of commit"
                      f" {release.commit}: check out the commit that its packaging/source-stamp"
                      " names")
    say(f"reproduced: {release.tarball}, the sources of commit {release.commit}")
    unpack(tarball, work)

    def attach_program(unsigned: Path, signed: Path) -> None:
        authenticode.attach(work, "exe", unsigned, signed, certificate)

    def attach_msi(unsigned: Path, signed: Path) -> None:
        authenticode.attach(work, "msi", unsigned, signed, certificate)

    def built(arch: str, progress: builds.Progress) -> None:
        if arch == release.host and signed:
            builds.pack_signed(TOP, release, work, pins[arch], epochs[arch], sources,
                               attach_program, attach_msi, progress,
                               "put the download's signature on")

    builds.build_all(TOP, release, work, pins, epochs, sources, None, built)
    differ = 0
    for arch in release.arches:
        for file in release.downloads(arch):
            ours, theirs = work / arch / file, download / file
            if file.endswith(".buildinfo"):
                good = records.same(theirs, ours)
            else:
                good = ours.is_file() and ours.read_bytes() == theirs.read_bytes()
            if good:
                say(f"reproduced: {file}")
                continue
            differ = 1
            rebuilt = ours.stat().st_size if ours.is_file() else "none"
            say(f"differs: {file} ({theirs.stat().st_size} bytes; rebuilt: {rebuilt}, in"
                f" build/release-work/{arch})")
    if certificate is None and signed:
        say("no Windows signature's chain was checked")
    if opts.unsigned:
        say("the signature was not checked: --unsigned")
    return differ


def _ended(signum, frame):
    raise SystemExit(1)


def main(argv: list[str]) -> int:
    try:
        opts = options.parse(argv)
    except options.UsageError as error:
        if str(error):
            warn(str(error))
        else:
            options.usage(error=True)
        return 2
    except ValueError as error:
        warn(str(error))
        return 1
    if opts.help:
        options.usage()
        return 0
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, _ended)
    try:
        os.chdir(TOP)
        release = downloads.head(TOP, host(), signed=bool(opts.authenticode))
        held = lock(TOP / "build")
        work, out = TOP / "build" / "release-work", TOP / "build" / "release"
        recover(out)
        if opts.verify:
            return check(opts, release, work)
        return make(opts, release, work, out)
    except Refusal as refusal:
        warn(str(refusal))
        return 1
    except KeyboardInterrupt:
        return 1
