"""packaging/in-root: its command line; the checks of what a clean root needs, each with the
words that say how to get it, the mapping of the ids tried among them; the namespace of
subordinate ids in which mmdebstrap makes the root and runs packaging/in-root-hook there; and the
copy-out of /build/out's plain files."""

import ctypes
import fcntl
import functools
import os
import pwd
import re
import resource
import shlex
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
from pathlib import Path

from .report import Refusal, visible

PREFIX = "in-root: "
PACKAGING = Path(__file__).resolve().parent.parent
USAGE = """\
usage: packaging/in-root [--suite S] [--arch A] [--pins F] [--include P,...] [--sources F]
       [--source-of P] [--check] SRC OUT -- CMD"""
HELP = USAGE + """
Runs CMD, root of subordinate ids held in by bubblewrap with no network, in /build/NAME, a copy of
SRC, in a clean Debian root (S, A: the machine's, or others) with SRC's build dependencies and P,
at the versions of F's PACKAGE=VERSION lines, from the apt sources of --sources or the machine's;
copies /build/out's plain files to OUT. --source-of puts the Debian source of the root's package
P in /build/sources first. --check says what is missing. Ending it ends all inside."""
VALUED = ("--suite", "--arch", "--pins", "--include", "--sources", "--source-of")
SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

# Debian's grammars: what reaches apt as a package is a package, never an option.
PACKAGE = r"[a-z0-9][a-z0-9+.-]+(?::[a-z0-9-]+)?"
VERSION = r"[0-9][A-Za-z0-9.+~:-]*"
PIN = re.compile(f"{PACKAGE}={VERSION}")
PACKAGE_NAME = re.compile(PACKAGE)
# Names that go into paths and commands: Debian's architectures, and qemu's and the kernel's
# names of processors (x86_64).
ARCH = re.compile(r"[a-z0-9]+")
CPU = re.compile(r"[a-z0-9][a-z0-9_]*")
NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9_.+~-]*")
MISSING = "E: Unable to locate package "
LACKED = re.compile(r"E: Version '(.*)' for '(.*)' was not found")
# Root lends itself a range far above useradd's; a user is offered one above all ranges.
ROOT_IDS = 1879048192
IDS = 65536
# The most that crosses back, as written: the hook cuts its stream there too.
LIMIT = 1 << 30
BOUND = "refused /build/out: its files come to more than 1 GiB, the most that is copied out"
CHUNK = 1 << 20

# Run in the namespace: the root, /tmp and /dev/shm live in its memory; another processor's
# programs run under qemu, registered in the namespace's own binfmt_misc ($0 names it).
NAMESPACE = r"""cd / && mount -t tmpfs -o size=@ROOT_SIZE@ tmpfs /tmp &&
  mount -t tmpfs -o size=@SHM_SIZE@ tmpfs /dev/shm && echo 0 >/proc/sys/user/max_user_namespaces &&
  cat <&5 >/tmp/in-root-hook && exec 5<&- && if [ -n "$0" ]; then
    mount -t binfmt_misc none /proc/sys/fs/binfmt_misc &&
      sed "s|:[^:]*:[A-Z]*\$|:/usr/bin/qemu-$0-static:F|" "/usr/lib/binfmt.d/qemu-$0.conf" \
        >/proc/sys/fs/binfmt_misc/register; fi &&
  mmdebstrap "$@" && exit "$(cat /tmp/status)"
"""
# What a build may take, each about ten times what this project's takes: the root, with the
# namespace's /tmp, holds some 2.5 GiB after a build; the build's /tmp a Wine prefix, 1.2 GiB of
# unstable's Wine 10. No user namespace may be made inside (above), where a process
# would hold every right.
PROCESSES = 4096
ROOT_SIZE, TMP_SIZE, SHM_SIZE = 6 << 30, 3 << 30, 256 << 20
NAMESPACE = NAMESPACE.replace("@ROOT_SIZE@", str(ROOT_SIZE)).replace("@SHM_SIZE@", str(SHM_SIZE))
# The most of each of the command's two streams that reaches in-root's: a build writes a few MiB.
LOG_LIMIT = 64 << 20
# keyctl(2), which the C library does not wrap, on the processors that run a release.
KEYCTL = {"x86_64": 250, "aarch64": 219}
KEYCTL_JOIN_SESSION_KEYRING = 1
# newuidmap and newgidmap read /etc/subuid and /etc/subgid alone: root's range is mounted on both,
# for an owner of the namespace that is not root, which newuidmap finds in /etc/passwd.
SUBIDS = r"""mount --bind "$0/ids" /etc/subuid && mount --bind "$0/ids" /etc/subgid &&
    mount --bind "$0/passwd" /etc/passwd && exec "$@"
"""
# Root makes the namespace as an id of its own, past its range: the kernel holds the processes
# of a namespace that root makes to no bound in all, and those of one that another id makes to
# that id's bound.
OWNER = ROOT_IDS + IDS
# The check maps the ids for a quick true, within seconds; what newuidmap says of a failure is
# shown, its first lines and bytes.
MAP_TIME = 30
MAP_SAID = 4096
MAP_LINES = 5


def _say(text: str) -> None:
    # Bytes as they came: a file's name or a line of the caller's may be no UTF-8.
    sys.stderr.buffer.write((PREFIX + text + "\n").encode("utf-8", "surrogateescape"))
    sys.stderr.buffer.flush()


def _lines(path) -> list[str]:
    """The lines of the file at PATH, as grep and awk read them; none if it cannot be read."""
    try:
        text = Path(path).read_bytes().decode("utf-8", "surrogateescape")
    except OSError:
        return []
    lines = text.split("\n")
    return lines[:-1] if lines[-1] == "" else lines


def _number(field: str) -> int:
    """FIELD as awk's arithmetic reads it: its leading digits, or 0."""
    digits = re.match(r"\s*([+-]?[0-9]+)", field)
    return int(digits[1]) if digits else 0


def _parse(args: list[str]):
    """The options, up to the first word that is none, the last of each winning; None after
    --help."""
    options = {word[2:]: "" for word in VALUED}
    options["arch"] = None
    check = False
    while args:
        if args[0] in ("-h", "--help"):
            print(HELP, flush=True)
            return None
        if args[0] == "--check":
            check, args = True, args[1:]
        elif args[0] in VALUED:
            if len(args) < 2:
                raise Refusal(f"{args[0]} needs a value")
            options[args[0][2:]], args = args[1], args[2:]
        else:
            break
    return options, check, args


def subordinate_ids() -> tuple[str, str]:
    """The first ranges of 65536 ids or more of this user, or the words that say how to get one."""
    if os.geteuid() == 0:
        return str(ROOT_IDS), str(ROOT_IDS)
    try:
        me = pwd.getpwuid(os.geteuid()).pw_name
    except KeyError:
        raise Refusal(f"finds no name for user ID {os.geteuid()}") from None
    ranges = []
    for table in ("/etc/subuid", "/etc/subgid"):
        fields = (line.split(":") + ["", ""] for line in _lines(table))
        ranges.append(next((start for user, start, count, *_ in fields
                            if user == me and start.isdigit() and count.isdigit()
                            and int(count) >= IDS), None))
    if None in ranges:
        top = 100000
        for line in _lines("/etc/subuid") + _lines("/etc/subgid"):
            fields = line.split(":") + ["", ""]
            top = max(top, _number(fields[1]) + _number(fields[2]))
        raise Refusal(f"{me} has no range of 65536 subordinate ids in /etc/subuid and "
                      f"/etc/subgid; root gives one with: usermod --add-subuids "
                      f"{top}-{top + IDS - 1} --add-subgids {top}-{top + IDS - 1} {me}")
    return ranges[0], ranges[1]


def _mapped(uids: str, gids: str, scratch: Path, command: list[str]) -> list[str]:
    """The words that run COMMAND as root of a user namespace of the subordinate ids UIDS and
    GIDS, with a mount namespace of its own; root's files for newuidmap go in SCRATCH."""
    words = ["unshare", "--user", f"--map-users={uids},0,{IDS}", f"--map-groups={gids},0,{IDS}",
             "--setuid", "0", "--setgid", "0", "--mount", *command]
    if os.geteuid() == 0:
        (scratch / "ids").write_text(f"{OWNER}:{uids}:{IDS}\n")
        (scratch / "passwd").write_bytes(Path("/etc/passwd").read_bytes() + (
            f"addizione-in-root:x:{OWNER}:{OWNER}::/:/usr/sbin/nologin\n").encode())
        words = ["unshare", "--mount", "sh", "-c", SUBIDS, str(scratch), "setpriv",
                 f"--reuid={OWNER}", f"--regid={OWNER}", "--clear-groups", *words]
    return words


def _no_new_privileges() -> bool:
    """Whether this process, and so all it runs, may gain no rights at exec (no_new_privs)."""
    return any(re.fullmatch(r"NoNewPrivs:\s*1", line) for line in _lines("/proc/self/status"))


def try_mapping(uids: str, gids: str) -> None:
    """A quick true in the namespace that the command runs in, within MAP_TIME: where newuidmap
    and newgidmap cannot map the ids, the words that say why and what to do, with their own."""
    scratch = Path(tempfile.mkdtemp())
    job = None
    try:
        with open(scratch / "said", "w+b") as said:
            try:
                job = subprocess.Popen(_mapped(uids, gids, scratch, ["true"]),
                                       stdin=subprocess.DEVNULL, stdout=said, stderr=said,
                                       start_new_session=True)
                status = job.wait(timeout=MAP_TIME)
            except subprocess.TimeoutExpired:
                status = None
            except OSError as error:
                raise Refusal(f"cannot run unshare to map the subordinate ids: {error.strerror}"
                              ) from None
            finally:
                if job is not None and job.poll() is None:
                    os.killpg(job.pid, signal.SIGKILL)
                    job.wait()
            said.seek(0)
            text = said.read(MAP_SAID)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if status == 0:
        return
    lines = text.decode("utf-8", "surrogateescape").strip("\n").split("\n")
    shown = "; ".join(visible(line) for line in lines[:MAP_LINES] if line)
    what = (f"cannot map its subordinate ids ({IDS} from {uids}, and from {gids}) in a user "
            "namespace: ")
    if status is None:
        what += f"newuidmap and newgidmap did not end within {MAP_TIME} s"
    else:
        what += f"unshare exited {status}: {shown or 'with no words'}"
    helper = shutil.which("newuidmap") or "/usr/bin/newuidmap"
    try:
        nosuid = bool(os.statvfs(helper).f_flag & os.ST_NOSUID)
    except OSError:
        nosuid = False
    where = ("Run it where they may: outside the container or sandbox, as root or with sudo, or "
             "as a user with subordinate ids")
    if _no_new_privileges():
        raise Refusal(f"{what}. Set-uid programs such as newuidmap cannot act here: this process"
                      " has no_new_privs, as in a container, a bubblewrap sandbox or under "
                      f"setpriv --no-new-privs. {where}")
    if nosuid:
        raise Refusal(f"{what}. Set-uid programs such as newuidmap cannot act here: "
                      f"{visible(helper)} is on a nosuid mount. {where}")
    ranges = "" if os.geteuid() == 0 else ", that /etc/subuid and /etc/subgid give these ranges"
    raise Refusal(f"{what}. Check that newuidmap and newgidmap are set-uid root (apt-get install "
                  f"--reinstall uidmap){ranges}, and that the kernel lets users make user "
                  "namespaces (sysctl kernel.unprivileged_userns_clone user.max_user_namespaces)")


def _processor(arch: str, host: str) -> str:
    """The qemu name of ARCH's processor where the kernel does not run its programs and the
    namespace registers qemu itself, else ''; refused where that cannot work."""
    if not ARCH.fullmatch(arch):
        raise Refusal(f"--arch takes an architecture's name of a-z and 0-9, such as arm64, "
                      f"not '{visible(arch)}'")
    rows = (line.split() for line in _lines(PACKAGING / "architectures"))
    row = next((fields for fields in rows if fields and fields[0] == arch), None)
    if row is None:
        if arch == host:
            return ""
        raise Refusal(f"finds no {arch} in packaging/architectures")
    if len(row) < 4 or not CPU.fullmatch(row[2]) or not (row[3] == "-" or CPU.fullmatch(row[3])):
        raise Refusal(f"finds no processor's name for {arch} in packaging/architectures")
    qemu = row[2]
    if arch == host or row[3] == os.uname().machine:
        return ""
    if not (os.access(f"/usr/bin/qemu-{qemu}-static", os.X_OK)
            and Path(f"/usr/lib/binfmt.d/qemu-{qemu}.conf").is_file()):
        raise Refusal(f"needs qemu-user-static for {arch} programs: apt-get install "
                      "qemu-user-static")
    try:
        own = subprocess.run(["unshare", "-r", "--mount", "mount", "-t", "binfmt_misc", "none",
                              "/proc/sys/fs/binfmt_misc"], stderr=subprocess.DEVNULL).returncode
    except OSError:
        own = 1
    if own == 0:
        return qemu
    if not any(re.fullmatch("flags: .*F.*", line)
               for line in _lines(f"/proc/sys/fs/binfmt_misc/qemu-{qemu}")):
        raise Refusal(f"runs {arch} programs on Linux 6.7 or later, or with the machine's "
                      f"registration of qemu-{qemu}-static with flag F (systemd-binfmt, or "
                      f"update-binfmts --enable qemu-{qemu})")
    return ""


def _apt_sources(sources: str, codename: str, suite: str) -> str:
    """The apt sources: SOURCES's, or this machine's release from its suites (-updates and
    -security too), or another from its mirror."""
    if sources:
        try:
            text = Path(sources).read_bytes().decode("utf-8", "surrogateescape")
        except OSError:
            raise Refusal(f"cannot read {sources}") from None
        return text.rstrip("\n")
    try:
        listed = subprocess.run(["apt-get", "indextargets", "--format",
                                 "$(CODENAME) $(REPO_URI) $(COMPONENT)", "Identifier: Packages"],
                                stdout=subprocess.PIPE).stdout
    except OSError:
        listed = b""
    lines = listed.decode("utf-8", "surrogateescape").split("\n")
    said = []
    for line in sorted(set(lines[:-1] if lines[-1] == "" else lines)):
        name, uri, component = (line.split() + ["", "", ""])[:3]
        if suite == codename and (name == codename or name.startswith(codename + "-")):
            said.append(f"deb {uri} {name} {component}")
        if suite != codename and name == codename:
            said.append(f"deb {uri} {suite} main")
            break
    return "\n".join(said)


def with_sources(apt: str) -> str:
    """APT with the sources of each archive too: a line "deb ..." doubled as "deb-src ...", and
    a stanza's "Types: deb" made "Types: deb deb-src"."""
    lines = []
    for line in apt.split("\n"):
        if line.startswith("deb "):
            lines += [line, "deb-src " + line[len("deb "):]]
        elif re.fullmatch(r"Types:[ \t]*deb[ \t]*", line):
            lines.append("Types: deb deb-src")
        else:
            lines.append(line)
    return "\n".join(lines)


def _lacking(apt: str, arch: str, suite: str, include: str) -> None:
    """A dry run names in seconds each pinned version that the sources lack."""
    said = subprocess.run(
        ["mmdebstrap", "--simulate", "--variant=buildd", f"--arch={arch}", "--skip=check/qemu",
         f"--include={include}", '--aptopt=APT::Get::allow-downgrades "true"',
         '--aptopt=Acquire::Check-Valid-Until "false"', suite, "/dev/null", "-"],
        input=(apt + "\n").encode("utf-8", "surrogateescape"), stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT)
    if said.returncode == 0:
        return
    lines = said.stdout.decode("utf-8", "surrogateescape").rstrip("\n").split("\n")
    named = []
    for line in lines:
        lacked = LACKED.match(line)
        if line.startswith(MISSING):
            named.append(line[len(MISSING):])
        elif lacked:
            named.append(f"{lacked[2]}={lacked[1]}{line[lacked.end():]}")
    lack = " ".join(named) or "\n".join(lines[-3:])
    raise Refusal(f"the apt sources lack {lack}: name others, such as a snapshot archive, with "
                  "--sources FILE")


def _files(stream: Path):
    """Each entry of the tar at STREAM as a name in OUT and its data; any entry that is no plain
    file of a plain name right in the folder out is refused."""
    with tarfile.open(stream, "r|") as tar:
        for entry in tar:
            if entry.name == "out" and entry.isdir():
                continue
            name = entry.name[4:] if entry.name.startswith("out/") else ""
            if not entry.isfile() or not NAME.fullmatch(name):
                raise Refusal(f"refused /build/{visible(entry.name)}: only the plain files of a "
                              "folder /build/out are copied out")
            yield name, tar.extractfile(entry)


def _ended(stream: Path) -> None:
    """The tar at STREAM reaches its end blocks, which tar writes last: the tarfile module takes
    a stream cut in or before a header for its end."""
    with tarfile.open(stream, "r:") as tar:
        tar.getmembers()
        end = tar.offset
    with open(stream, "rb") as data:
        data.seek(end)
        if data.read(2 * tarfile.BLOCKSIZE) != bytes(2 * tarfile.BLOCKSIZE):
            raise Refusal("refused /build/out: its stream is no whole tar (it ends before the"
                          " blocks that end a tar)")


def copy_out(stream: Path, out: Path) -> None:
    """The plain files of the tar at STREAM, each under a new name in OUT. A first pass reads it
    all, so that nothing is written unless all may be; both count what is written, holes of a
    sparse entry too, against LIMIT. A stream that the hook cut at LIMIT is refused at once."""
    if stream.stat().st_size >= LIMIT:
        raise Refusal(BOUND)
    written = []
    try:
        _ended(stream)
        seen, total = set(), 0
        for name, data in _files(stream):
            if name in seen or os.path.lexists(out / name):
                raise Refusal(f"{out / name} is there already: nothing is copied out")
            seen.add(name)
            while chunk := data.read(CHUNK):
                total += len(chunk)
                if total > LIMIT:
                    raise Refusal(BOUND)
        total = 0
        for name, data in _files(stream):
            with open(out / name, "xb") as copy:
                written.append(out / name)
                while chunk := data.read(CHUNK):
                    total += copy.write(chunk)
                    if total > LIMIT:
                        raise Refusal(BOUND)
        written = []
    except (tarfile.TarError, EOFError) as error:
        raise Refusal(f"refused /build/out: its stream is no whole tar ({error})") from None
    except OSError as error:
        raise Refusal(f"cannot copy /build/out to {out}: {error}") from None
    finally:
        # A copy that failed half-way, where the disk filled or a name was too long, takes back
        # what it wrote.
        for path in written:
            path.unlink(missing_ok=True)


def _place(files: dict[int, tuple[Path, int]]) -> None:
    """Each file opened on its descriptor number, closed at exec but where pass_fds keeps it:
    moved above 9 first, so that none lands on another's number on the way."""
    opened = {}
    for number, (path, flags) in files.items():
        fd = os.open(path, flags | os.O_CLOEXEC, 0o600)
        opened[number] = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
        os.close(fd)
    for number, fd in opened.items():
        os.dup2(fd, number, inheritable=False)
        os.close(fd)


def _tasks(uid: int) -> int:
    """The processes and threads of UID now, as the kernel counts them for its bound."""
    count = 0
    for status in Path("/proc").glob("[0-9]*/status"):
        try:
            fields = dict(line.split(":", 1) for line in status.read_text().splitlines()
                          if ":" in line)
        except OSError:
            continue
        if fields.get("Uid", "").split()[:1] == [str(uid)]:
            count += int(fields.get("Threads", "1").strip() or 1)
    return count


def _alone(tasks: int) -> None:
    """Run in the namespace's first process before it starts: a session keyring of its own, so
    that nothing inside reads or changes the caller's keys. The session is new too
    (start_new_session): no terminal of the caller's is its controlling one. The bound on
    processes set here, before the namespace is made, holds its processes of every id together
    (with the caller's TASKS, which the kernel counts with them); the hook's holds each id."""
    _, hard = resource.getrlimit(resource.RLIMIT_NPROC)
    bound = tasks + PROCESSES
    if hard != resource.RLIM_INFINITY:
        bound = min(bound, hard)
    resource.setrlimit(resource.RLIMIT_NPROC, (bound, bound))
    number = KEYCTL.get(os.uname().machine)
    libc = ctypes.CDLL(None, use_errno=True)
    if number is None or libc.syscall(number, KEYCTL_JOIN_SESSION_KEYRING, None) < 0:
        raise OSError(ctypes.get_errno(), "no session keyring of its own")


def _relay(stream, to, limit: int = LOG_LIMIT) -> None:
    """STREAM's lines to TO, their control characters made visible, up to LIMIT bytes; the rest
    is read and dropped, so that the command is never held up."""
    written, ended = 0, True
    while chunk := stream.readline(CHUNK):
        if written > limit:
            continue
        line = visible(chunk.removesuffix(b"\n")).encode() + b"\n" * chunk.endswith(b"\n")
        written += len(line)
        if written > limit:
            line = (b"" if ended else b"\n") + (f"{PREFIX}the rest is left out: the command"
                                                f" wrote more than {limit >> 20} MiB here\n").encode()
        ended = line.endswith(b"\n")
        to.write(line)
        to.flush()


def _in_root(options: dict, src: Path, out: Path, command: list[str], uids: str, gids: str,
             cpu: str, apt: str, suite: str, include: str) -> int:
    """COMMAND's status in the root; its plain files of /build/out copied to OUT."""
    arch = options["arch"]
    scratch = Path(tempfile.mkdtemp())
    try:
        # What crosses comes on descriptors opened here: the namespace's ids reach nothing of
        # the caller's.
        made = subprocess.run(["tar", "-C", str(src.parent), "-cf", str(scratch / "src.tar"),
                               "--", src.name]).returncode
        if made != 0:
            return made
        try:
            shutil.copyfile(PACKAGING / "in-root-hook", scratch / "in-root-hook")
        except OSError as error:
            raise Refusal(f"cannot read packaging/in-root-hook: {error.strerror}") from None
        (scratch / "sources").write_bytes((apt + "\n").encode("utf-8", "surrogateescape"))
        # The hook's words, COMMAND's among them, quoted for the shell that mmdebstrap runs it with.
        words = [src.name, str(int(time.time())), f"{suite} {arch}", str(PROCESSES),
                 str(ROOT_SIZE), str(TMP_SIZE), str(SHM_SIZE), options["source-of"], *command]
        hook = " ".join(['sh /tmp/in-root-hook "$1"'] + [shlex.quote(word) for word in words])
        ci = [f"CI={os.environ['CI']}"] if "CI" in os.environ else []
        # A mirror's Release may have expired. apt stays root, which a command without rights
        # cannot leave; cleaning would run apt outside. The root gets no /sys of mmdebstrap's,
        # whose mount of a sysfs the namespace refuses before it binds the machine's: the hook
        # gives the command the machine's, read-only. The death signal is set after the ids,
        # which clear it: if in-root is killed, so is all inside.
        words = _mapped(uids, gids, scratch, [
            "setpriv", "--pdeathsig", "KILL",
            "unshare", "--pid", "--kill-child", "--mount-proc", "/usr/bin/env", "-i",
            f"PATH={os.environ.get('PATH', os.defpath)}", "HOME=/tmp", *ci, "sh", "-c", NAMESPACE,
            cpu, "--quiet", "--variant=buildd", f"--arch={arch}", "--skip=check/qemu",
            *([f"--include={include}"] if include else []),
            '--aptopt=Acquire::Check-Valid-Until "false"',
            '--aptopt=APT::Get::allow-downgrades "true"', '--aptopt=APT::Sandbox::User "root"',
            "--skip=cleanup", "--skip=chroot/mount/sys", f"--customize-hook={hook}", suite,
            "/dev/null", "-"])
        stream = scratch / "out.tar"
        # Whatever the caller left on 3, 4 or 5 is not passed on.
        _place({3: (stream, os.O_WRONLY | os.O_CREAT | os.O_TRUNC),
                4: (scratch / "src.tar", os.O_RDONLY), 5: (scratch / "in-root-hook", os.O_RDONLY)})
        job = None
        try:
            try:
                with open(scratch / "sources", "rb") as sources:
                    job = subprocess.Popen(words, stdin=sources, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, pass_fds=(3, 4, 5),
                                           preexec_fn=functools.partial(_alone, _tasks(
                                               OWNER if os.geteuid() == 0 else os.getuid())),
                                           start_new_session=True)
            except subprocess.SubprocessError:
                raise Refusal("cannot give the command a session keyring of its own") from None
            finally:
                os.closerange(3, 6)
            relays = [threading.Thread(target=_relay, args=(job.stdout, sys.stdout.buffer)),
                      threading.Thread(target=_relay, args=(job.stderr, sys.stderr.buffer))]
            for relay in relays:
                relay.daemon = True
                relay.start()
            status = job.wait()
            for relay in relays:
                relay.join()
        except BaseException:
            # A signal (_end): killed here, as wait's lock, which the handler cut into, is free.
            if job is not None:
                job.kill()
                job.wait()
            raise
        status = 128 - status if status < 0 else status
        # Only the folder's plain files cross back, each under a new name in OUT.
        if stream.stat().st_size > 0:
            copy_out(stream, out)
        return status
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def _run(args: list[str]) -> int:
    parsed = _parse(args)
    if parsed is None:
        return 0
    options, check, rest = parsed
    if not check and not (len(rest) >= 4 and rest[2] == "--" and not rest[0].startswith("-")):
        print(USAGE, file=sys.stderr, flush=True)
        return 2
    if not check and not Path(f"{rest[0]}/debian/control").is_file():
        raise Refusal(f"{rest[0]} has no debian/control")
    pins, pinned = options["pins"], []
    if pins:
        try:
            pinned = Path(pins).read_bytes().decode("utf-8", "surrogateescape").split("\n")
        except OSError:
            raise Refusal(f"cannot read {pins}") from None
        pinned = pinned[:-1] if pinned[-1] == "" else pinned
        bad = next((line for line in pinned if not PIN.fullmatch(line)), None)
        if bad is not None:
            raise Refusal(f"{pins} has no PACKAGE=VERSION: {bad}")
    included = [name for name in options["include"].split(",") if name]
    bad = next((name for name in included if not PACKAGE_NAME.fullmatch(name)), None)
    if bad is not None:
        # The name on standard output, the refusal on standard error.
        print(bad, flush=True)
        raise Refusal("--include takes package names, separated by commas")
    if options["source-of"] and not PACKAGE_NAME.fullmatch(options["source-of"]):
        raise Refusal(f"--source-of takes a package name: {visible(options['source-of'])}")

    if not shutil.which("mmdebstrap"):
        raise Refusal("needs mmdebstrap: apt-get install mmdebstrap")
    if not shutil.which("bwrap"):
        raise Refusal("needs bubblewrap: apt-get install bubblewrap")
    if not (shutil.which("newuidmap") and os.path.exists("/etc/subuid")
            and os.path.exists("/etc/subgid")):
        raise Refusal("needs newuidmap and newgidmap (apt-get install uidmap), and /etc/subuid "
                      "and /etc/subgid (touch them)")
    uids, gids = subordinate_ids()
    try_mapping(uids, gids)
    try:
        host = subprocess.run(["dpkg", "--print-architecture"], stdout=subprocess.PIPE,
                              check=True).stdout.decode().strip()
    except (OSError, subprocess.CalledProcessError):
        raise Refusal("cannot run dpkg --print-architecture") from None
    if options["arch"] is None:
        options["arch"] = host
    cpu = _processor(options["arch"], host)
    codename = "\n".join(line[len("VERSION_CODENAME="):] for line in _lines("/etc/os-release")
                         if line.startswith("VERSION_CODENAME="))
    suite = options["suite"] or codename
    apt = _apt_sources(options["sources"], codename, suite)
    if not apt:
        raise Refusal(f"finds no apt source of Debian {codename} in this machine's lists: add "
                      "one to /etc/apt/sources.list.d and run apt-get update")
    include = ",".join(included + pinned)
    if pinned:
        _lacking(apt, options["arch"], suite, include)
    if check:
        return 0
    if options["source-of"]:
        apt = with_sources(apt)

    try:
        Path(rest[1]).mkdir(parents=True, exist_ok=True)
    except OSError as error:
        raise Refusal(f"cannot make {rest[1]}: {error.strerror}") from None
    return _in_root(options, Path(rest[0]).resolve(), Path(rest[1]).resolve(), rest[3:], uids,
                    gids, cpu, apt, suite, include)


def _end(number, frame) -> None:
    # Ending in-root ends what it runs (SIGKILL for the namespace) and removes the scratch folder
    # as the stack unwinds, which no further signal cuts short.
    for each in SIGNALS:
        signal.signal(each, signal.SIG_IGN)
    raise SystemExit(1)


def main(args: list[str]) -> int:
    for each in SIGNALS:
        signal.signal(each, _end)
    try:
        return _run(args)
    except Refusal as refusal:
        _say(str(refusal))
        return 1
