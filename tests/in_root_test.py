"""packaging/in-root's checks that need no root, in seconds: the copy-out of /build/out's plain
files from the tar that crosses back, nothing written unless all may be; the relay of the
command's streams, made visible and bounded; and whole runs refused before anything needs root,
mmdebstrap or the network, each with its exact words; and the mapping of the ids that the check
tries, refused with newuidmap's words made visible and bounded, and under no_new_privs."""

import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
from pathlib import Path
from unittest import mock

sys.dont_write_bytecode = True
TREE = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TREE / "packaging"))

from release_tool import inroot  # noqa: E402
from release_tool.report import Refusal  # noqa: E402

IN_ROOT = TREE / "packaging" / "in-root"
NOT_PLAIN = "refused /build/{}: only the plain files of a folder /build/out are copied out"
NOT_WHOLE = "refused /build/out: its stream is no whole tar ({})"
MIB = 1 << 20


def plain(name: str, data: bytes = b""):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    return info, data


def special(name: str, kind: bytes, target: str = ""):
    info = tarfile.TarInfo(name)
    info.type, info.linkname = kind, target
    return info, b""


FOLDER = special("out", tarfile.DIRTYPE)


def sparse(name: str, data: bytes, size: int) -> bytes:
    """An old GNU sparse entry of SIZE bytes, DATA first and a hole after: tarfile reads these
    but writes none, so its sparse map is put in a header that tarfile made."""
    info = tarfile.TarInfo(name)
    info.type, info.size = tarfile.GNUTYPE_SPARSE, len(data)
    head = bytearray(info.tobuf(tarfile.GNU_FORMAT))
    head[386:398], head[398:410] = b"%011o\0" % 0, b"%011o\0" % len(data)
    head[483:495] = b"%011o\0" % size
    head[148:156] = b" " * 8
    head[148:155] = b"%06o\0" % sum(head)
    return bytes(head) + data + bytes(-len(data) % 512)


def stream(*entries) -> bytes:
    """A tar as GNU tar writes one: its entries, then the blocks that end it."""
    made = io.BytesIO()
    with tarfile.open(fileobj=made, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for info, data in entries:
            tar.addfile(info, io.BytesIO(data))
    return made.getvalue()


class Scratch(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.scratch, self.made = Path(scratch.name), 0

    def fresh(self) -> Path:
        self.made += 1
        return self.scratch / str(self.made)

    def copied(self, data: bytes) -> tuple[Path, Path]:
        """The tar DATA copied out to a new, empty OUT, whose path is returned with its stream's."""
        path, out = self.fresh(), self.fresh()
        path.write_bytes(data)
        out.mkdir()
        return path, out

    def refused(self, words: str, run, *args) -> None:
        with self.assertRaises(Refusal) as raised:
            run(*args)
        self.assertEqual(str(raised.exception), words)


def contents(out: Path) -> dict[str, bytes | str]:
    """OUT's entries: each file's bytes, each link's target, which none may follow."""
    return {path.name: os.readlink(path) if path.is_symlink() else path.read_bytes()
            for path in out.iterdir()}


class CopyOut(Scratch):
    def test_plain_files(self):
        # More than a chunk, so that the copy runs over several reads.
        large = os.urandom(inroot.CHUNK * 5 // 2)
        cases = {
            "files of each kind of content": (
                [FOLDER, plain("out/addizione_1.0.0_amd64.deb", large), plain("out/empty"),
                 plain("out/bytes", bytes(range(256))), plain("out/a_b.c+d~e-f", b"x\n")],
                {"addizione_1.0.0_amd64.deb": large, "empty": b"", "bytes": bytes(range(256)),
                 "a_b.c+d~e-f": b"x\n"}),
            "without the folder's own entry": ([plain("out/a", b"a")], {"a": b"a"}),
            "the folder alone": ([FOLDER], {}),
        }
        for what, (entries, files) in cases.items():
            with self.subTest(what):
                path, out = self.copied(stream(*entries))
                inroot.copy_out(path, out)
                self.assertEqual(contents(out), files)

    def test_refused_entries(self):
        # Each after a plain file, which must not be written: nothing is unless all may be.
        shown = NOT_PLAIN.format
        cases = {
            "a symlink": ([special("out/link", tarfile.SYMTYPE, "/etc/shadow")],
                          shown("out/link")),
            "a hard link to a file before it": ([special("out/b", tarfile.LNKTYPE, "out/a")],
                                                shown("out/b")),
            "a FIFO": ([special("out/fifo", tarfile.FIFOTYPE)], shown("out/fifo")),
            "a device": ([special("out/null", tarfile.CHRTYPE)], shown("out/null")),
            "a subfolder": ([special("out/sub", tarfile.DIRTYPE)], shown("out/sub")),
            "a file in a subfolder": ([plain("out/sub/b")], shown("out/sub/b")),
            "a file above out": ([plain("out/../b")], shown("out/../b")),
            "a file elsewhere": ([plain("etc/passwd")], shown("etc/passwd")),
            "a file of a name that begins as out's": ([plain("outside/b")], shown("outside/b")),
            "a file under ./out": ([plain("./out/b")], shown("./out/b")),
            "an absolute name": ([plain("/etc/cron.d/b")], shown("/etc/cron.d/b")),
            "a leading dot": ([plain("out/.profile")], shown("out/.profile")),
            "a leading dash": ([plain("out/-rf")], shown("out/-rf")),
            "a space": ([plain("out/a b")], shown("out/a b")),
            "an escape that sets the title": ([plain("out/\x1b]0;x\x07")],
                                              shown("out/\\x1b]0;x\\x07")),
            "a byte of no UTF-8": ([plain(os.fsdecode(b"out/b\xff"))], shown("out/b\\xff")),
            "out a symlink": ([special("out", tarfile.SYMTYPE, "/etc")], shown("out")),
            "out a file": ([plain("out", b"x")], shown("out")),
        }
        for what, (entries, words) in cases.items():
            with self.subTest(what):
                path, out = self.copied(stream(plain("out/a", b"a"), *entries))
                self.refused(words, inroot.copy_out, path, out)
                self.assertEqual(contents(out), {})

    def test_bound(self):
        small = stream(plain("out/a", b"a"))
        # The sparse case holds only if tarfile takes the header for a sparse file's.
        with tarfile.open(fileobj=io.BytesIO(sparse("out/b", b"x", 2 * MIB))) as tar:
            entry = tar.next()
            self.assertEqual((entry.issparse(), entry.size), (True, 2 * MIB))
        cases = {
            "files that together pass it": stream(plain("out/a", bytes(600 << 10)),
                                                  plain("out/b", bytes(600 << 10))),
            # The first entry, its header and its one block, then the sparse one and the end.
            "a sparse entry that expands past it": (small[:1024]
                                                    + sparse("out/b", b"x" * 100, 2 * MIB)
                                                    + bytes(1024)),
            # The hook cuts its stream there: what reached it is no whole folder.
            "a stream as long as the bound": small + bytes(MIB - len(small)),
        }
        with mock.patch.object(inroot, "LIMIT", MIB):
            for what, data in cases.items():
                with self.subTest(what):
                    path, out = self.copied(data)
                    self.refused(inroot.BOUND, inroot.copy_out, path, out)
                    self.assertEqual(contents(out), {})
            with self.subTest("files within it"):
                path, out = self.copied(stream(plain("out/a", bytes(MIB - (64 << 10)))))
                inroot.copy_out(path, out)
                self.assertEqual(contents(out), {"a": bytes(MIB - (64 << 10))})

    def test_cut_short(self):
        whole = stream(plain("out/a", bytes(3000)), plain("out/b", bytes(3000)))
        # Where the second entry's header begins: after the first's, and its data in blocks.
        second = 512 + 3072
        cases = {
            "in a file's data": (whole[:second + 1000], NOT_WHOLE.format("unexpected end of data")),
            "in a header": (whole[:second + 100], None),
            "after a file, with no end blocks": (whole[:second], None),
        }
        for what, (data, words) in cases.items():
            with self.subTest(what):
                path, out = self.copied(data)
                with self.assertRaises(Refusal) as raised:
                    inroot.copy_out(path, out)
                # Where the tarfile module takes the cut for the end, it has no words for it.
                if words is None:
                    self.assertRegex(str(raised.exception),
                                     re.escape(NOT_WHOLE.split("{")[0]) + r".+\)\Z")
                else:
                    self.assertEqual(str(raised.exception), words)
                self.assertEqual(contents(out), {})

    def test_names_there_already(self):
        cases = {
            "a file in OUT": lambda out: (out / "a").write_bytes(b"theirs"),
            "a link in OUT, to nothing": lambda out: os.symlink("nowhere", out / "a"),
            "a name twice in the stream": lambda out: None,
        }
        for what, make in cases.items():
            with self.subTest(what):
                path, out = self.copied(stream(plain("out/b", b"b"), plain("out/a", b"a"),
                                               plain("out/a", b"a")))
                make(out)
                before = contents(out)
                self.refused(f"{out / 'a'} is there already: nothing is copied out",
                             inroot.copy_out, path, out)
                self.assertEqual(contents(out), before)

    def test_name_too_long(self):
        # A name that the file system refuses must stop the copy before the first file is written.
        long = "n" * 300
        path, out = self.copied(stream(plain("out/a", b"a"), plain("out/" + long, b"b")))
        self.refused(f"cannot copy /build/out to {out}: [Errno 36] File name too long:"
                     f" '{out / long}'", inroot.copy_out, path, out)
        self.assertEqual(contents(out), {})


class Pieces(io.BytesIO):
    """A stream that keeps the size of each write."""

    def __init__(self):
        super().__init__()
        self.pieces = []

    def write(self, data):
        self.pieces.append(len(data))
        return super().write(data)


def note(limit: int) -> bytes:
    return (f"in-root: the rest is left out: the command wrote more than {limit >> 20} MiB"
            " here\n").encode()


class Relay(unittest.TestCase):
    CASES = {
        "plain lines": (b"a\nb\n", b"a\nb\n"),
        "a last line without its end": (b"a\nb", b"a\nb"),
        "empty lines": (b"\n\n", b"\n\n"),
        "a title set, a bell, a carriage return": (b"\x1b]0;x\x07\r\n", b"\\x1b]0;x\\x07\\r\n"),
        "CR LF line ends": (b"a\r\nb\r\n", b"a\\r\nb\\r\n"),
        "a tab and a backslash": (b"a\tb\\c\n", b"a\\tb\\\\c\n"),
        "a byte of no UTF-8": (b"a\xffb\n", b"a\\xffb\n"),
        "C1's CSI": ("\x9b2J\n".encode(), b"\\x9b2J\n"),
        "letters that are no ASCII": ("caff\u00e8\n".encode(), "caff\u00e8\n".encode()),
    }

    def relayed(self, data: bytes, limit: int = inroot.LOG_LIMIT) -> Pieces:
        source, to = io.BytesIO(data), Pieces()
        inroot._relay(source, to, limit)
        # The rest is read, so that the command is never held up writing it.
        self.assertEqual(source.tell(), len(data))
        return to

    def test_cases(self):
        for what, (data, shown) in self.CASES.items():
            with self.subTest(what):
                self.assertEqual(self.relayed(data).getvalue(), shown)

    def test_bound(self):
        lines = [b"%07d" % number + b"x" * 992 + b"\n" for number in range(2000)]
        kept = MIB // 1000
        cases = {
            "lines past it": (b"".join(lines), b"".join(lines[:kept]) + note(MIB)),
            "bytes that grow as they are made visible": (b"\x1b" * (300 << 10) + b"\nok\n",
                                                         note(MIB)),
            # Read a chunk at a time, so that no line without an end fills the memory; the note
            # begins a line of its own.
            "a line without an end": (b"y" * (inroot.CHUNK * 3 // 2),
                                      b"y" * inroot.CHUNK + b"\n" + note(MIB)),
        }
        for what, (data, shown) in cases.items():
            with self.subTest(what):
                to = self.relayed(data, MIB)
                self.assertEqual(to.getvalue(), shown)
                self.assertLessEqual(max(to.pieces), inroot.CHUNK)


def in_root(*words: str, cwd: Path) -> tuple[int, bytes, bytes]:
    done = subprocess.run([str(IN_ROOT), *words], cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60, check=False,
                          env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
    return done.returncode, done.stdout, done.stderr


def reaches_arch() -> bool:
    """Whether in-root gets as far as --arch here: it checks the machine's tools and ids first."""
    if not all(shutil.which(name) for name in ("mmdebstrap", "bwrap", "newuidmap", "dpkg")):
        return False
    if not (os.path.exists("/etc/subuid") and os.path.exists("/etc/subgid")):
        return False
    try:
        inroot.subordinate_ids()
    except Refusal:
        return False
    return True


USAGE = (2, b"", inroot.USAGE.encode() + b"\n")
HELP = (0, inroot.HELP.encode() + b"\n", b"")
INCLUDE = "--include takes package names, separated by commas"
GRAMMAR = "--arch takes an architecture's name of a-z and 0-9, such as arm64, not '{}'"


def said(text: str | bytes) -> bytes:
    """A line of in-root's on standard error, as its bytes came."""
    return b"in-root: " + (text if isinstance(text, bytes) else text.encode()) + b"\n"


class Sources(unittest.TestCase):
    def test_with_sources(self):
        # Each archive of the root's sources gives its packages' sources too, in either form.
        cases = {
            "one-line entries": ("deb http://a/debian bookworm main\ndeb [arch=amd64] http://b y",
                                 "deb http://a/debian bookworm main\n"
                                 "deb-src http://a/debian bookworm main\n"
                                 "deb [arch=amd64] http://b y\ndeb-src [arch=amd64] http://b y"),
            "a stanza": ("Types: deb\nURIs: http://a/debian\nSuites: bookworm",
                         "Types: deb deb-src\nURIs: http://a/debian\nSuites: bookworm"),
            "sources already, and comments, kept as they are":
                ("# deb x\ndeb-src http://a y z\nTypes: deb-src", "# deb x\ndeb-src http://a y z\n"
                 "Types: deb-src"),
        }
        for what, (apt, expected) in cases.items():
            with self.subTest(what):
                self.assertEqual(inroot.with_sources(apt), expected)


NO_NEW_PRIVS = ("cannot map its subordinate ids ({} from {}, and from {}) in a user namespace: "
                "{}. Set-uid programs such as newuidmap cannot act here: this process has "
                "no_new_privs, as in a container, a bubblewrap sandbox or under setpriv "
                "--no-new-privs. Run it where they may: outside the container or sandbox, as "
                "root or with sudo, or as a user with subordinate ids")


def maps_here() -> bool:
    """Whether in-root --check gets as far as the mapping here, and the mapping works."""
    if not reaches_arch() or not shutil.which("setpriv"):
        return False
    try:
        inroot.try_mapping(*inroot.subordinate_ids())
    except Refusal:
        return False
    return True


class Mapping(Scratch):
    """The check maps the ids as the command's namespace does; what newuidmap says of a failure
    is shown made visible and bounded, within a bound of time."""

    def refused_with(self, command: list[str]) -> str:
        with mock.patch.object(inroot, "_mapped", lambda uids, gids, scratch, _: command), \
                mock.patch.object(inroot, "_no_new_privileges", lambda: True), \
                mock.patch.object(inroot, "MAP_TIME", 2):
            with self.assertRaises(Refusal) as raised:
                inroot.try_mapping("100000", "200000")
        return str(raised.exception)

    def test_what_newuidmap_says(self):
        many = "".join(f"echo line {number} >&2; " for number in range(9))
        cases = {
            "a line": ("echo 'newuidmap: write to uid_map failed' >&2; exit 1",
                       "unshare exited 1: newuidmap: write to uid_map failed"),
            "escapes and a byte of no UTF-8": (r"printf 'a\033]0;x\007\377b\n' >&2; exit 3",
                                              "unshare exited 3: a\\x1b]0;x\\x07\\xffb"),
            "on standard output": ("echo out; exit 1", "unshare exited 1: out"),
            "no words": ("exit 1", "unshare exited 1: with no words"),
            "more lines than are shown": (many + "exit 1", "unshare exited 1: " + "; ".join(
                f"line {number}" for number in range(inroot.MAP_LINES))),
            "more bytes than are read": (
                f"head -c {inroot.MAP_SAID * 2} /dev/zero | tr '\\0' x >&2; exit 1",
                "unshare exited 1: " + "x" * inroot.MAP_SAID),
        }
        for what, (script, shown) in cases.items():
            with self.subTest(what):
                self.assertEqual(self.refused_with(["sh", "-c", script]),
                                 NO_NEW_PRIVS.format(inroot.IDS, "100000", "200000", shown))

    def test_a_mapping_that_hangs(self):
        # What it started, and what that started in turn, is ended.
        pids = self.scratch / "pids"
        said = self.refused_with(["sh", "-c", f"sleep 600 & echo $$ $! >'{pids}'; wait"])
        self.assertEqual(said, NO_NEW_PRIVS.format(
            inroot.IDS, "100000", "200000", "newuidmap and newgidmap did not end within 2 s"))
        # SIGKILL is sent to each at once; each is gone, or a zombie, once the kernel has run its
        # exit, which a loaded machine (or qemu) may take moments to schedule.
        for pid in pids.read_text().split():
            status = Path(f"/proc/{pid}/status")
            deadline = time.monotonic() + 30
            while status.exists() and not re.search(r"State:\s*Z", self.read(status)):
                self.assertLess(time.monotonic(), deadline, f"{pid} runs on after SIGKILL")
                time.sleep(0.05)

    @staticmethod
    def read(status: Path) -> str:
        try:
            return status.read_text()
        except OSError:
            return "State: Z (gone)"

    @unittest.skipUnless(maps_here(), "needs in-root --check to reach a mapping that works here")
    def test_no_new_privileges(self):
        # Set-uid programs cannot act under no_new_privs: newuidmap then maps nothing.
        uids, gids = inroot.subordinate_ids()
        done = subprocess.run(["setpriv", "--no-new-privs", str(IN_ROOT), "--check"],
                              cwd=self.scratch, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=60, check=False,
                              env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        shown = "unshare exited 1: newuidmap: write to uid_map failed: Operation not permitted"
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (1, b"", said(NO_NEW_PRIVS.format(inroot.IDS, uids, gids, shown))))


class WholeRuns(Scratch):
    def test_refused_before_the_machine_is_checked(self):
        # Each file of pins, and its line that is refused, shown as it came.
        pins = {"an apt option": (b"gcc=4:12.2.0-3\n-oDPkg::Pre-Invoke::=touch x=1\n",
                                  b"-oDPkg::Pre-Invoke::=touch x=1"),
                "no version": (b"gcc\n", b"gcc"), "an empty version": (b"gcc=\n", b"gcc="),
                "spaces": (b"gcc = 1\n", b"gcc = 1"), "upper case": (b"Gcc=1\n", b"Gcc=1"),
                "a CR LF": (b"gcc=1\r\n", b"gcc=1\r"),
                "a blank line": (b"gcc=1\n\ngcc=2\n", b""),
                "a byte of no UTF-8": (b"gcc=1\xff\n", b"gcc=1\xff")}
        for what, (data, _) in pins.items():
            (self.scratch / what).write_bytes(data)
        cases = {
            "--help": (["--help"], HELP),
            "-h after an option": (["--arch", "arm64", "-h"], HELP),
            "no words": ([], USAGE),
            "no --": (["src", "out", "true"], USAGE),
            "another word for --": (["src", "out", "-", "true"], USAGE),
            "no command": (["src", "out", "--"], USAGE),
            "an unknown option": (["--frobnicate", "src", "out", "--", "true"], USAGE),
            "SRC without debian/control": (["src", "out", "--", "true"],
                                           (1, b"", said("src has no debian/control"))),
            **{f"{option} without its value": (["--check", option],
                                               (1, b"", said(f"{option} needs a value")))
               for option in inroot.VALUED},
            "--pins unreadable": (["--pins", "missing", "--check"],
                                  (1, b"", said("cannot read missing"))),
            **{f"--pins with {what}": (
                ["--pins", what, "--check"],
                (1, b"", said(b"%s has no PACKAGE=VERSION: %s" % (what.encode(), line))))
               for what, (_, line) in pins.items()},
            # The name refused on standard output.
            "--include with an apt option": (["--include", "gcc,-oDir::Log=x", "--check"],
                                             (1, b"-oDir::Log=x\n", said(INCLUDE))),
            "--include with a name of one letter": (["--include", "a,-oDir::Log=x", "--check"],
                                                    (1, b"a\n", said(INCLUDE))),
            "--source-of with an apt option": (
                ["--source-of", "-oDir::Log=x", "--check"],
                (1, b"", said("--source-of takes a package name: -oDir::Log=x"))),
            "--source-of with a line end": (
                ["--source-of", "libc6-dev\n", "--check"],
                (1, b"", said("--source-of takes a package name: libc6-dev\\n"))),
        }
        for what, (words, expected) in cases.items():
            with self.subTest(what):
                self.assertEqual(in_root(*words, cwd=self.scratch), expected)
                self.assertFalse((self.scratch / "out").exists())

    @unittest.skipUnless(reaches_arch(), "needs mmdebstrap, bubblewrap, uidmap and subordinate ids")
    def test_arch_of_no_name(self):
        for arch in ("../x", ""):
            with self.subTest(arch=arch):
                self.assertEqual(in_root("--arch", arch, "--check", cwd=self.scratch),
                                 (1, b"", said(GRAMMAR.format(arch))))

    def test_processor(self):
        # The grammar comes before any look at the machine.
        cases = {"a path": ("../x", GRAMMAR.format("../x")), "empty": ("", GRAMMAR.format("")),
                 "an option": ("-x", GRAMMAR.format("-x")),
                 "upper case": ("ARM64", GRAMMAR.format("ARM64")),
                 "an escape": ("\x1b]0;x\x07", GRAMMAR.format("\\x1b]0;x\\x07")),
                 "a line end": ("arm64\n", GRAMMAR.format("arm64\\n")),
                 "none of the table": ("zz", "finds no zz in packaging/architectures")}
        for what, (arch, words) in cases.items():
            with self.subTest(what):
                self.refused(words, inroot._processor, arch, "amd64")
        self.assertEqual(inroot._processor("amd64", "amd64"), "")


if __name__ == "__main__":
    unittest.main()
