#!/usr/bin/env python3
"""Black-box tests of the addizione dialogue.

Runs the built program as a separate process and compares every byte of its
standard output, its standard error (always empty) and its exit status.

    dialogue_test.py [--line-end lf|crlf] [--windows] [unittest options] -- COMMAND [ARG...]

COMMAND starts the program (an emulator in front of it is fine); --line-end is
the line end the program's platform writes; --windows says that the program is
a Windows build, which skips the cases that only exist on POSIX.
"""

import argparse
import locale
import os
import pty
import select
import subprocess
import sys
import tempfile
import time
import unittest

PROMPT = b"Inserisci due numeri da addizionare"
RESULT = b"La loro somma \xe8 "
TIMEOUT = 60  # seconds; generous, so that a slow emulator is not mistaken for a hang

COMMAND = []
EOL = b"\n"
WINDOWS = False


def expected(total):
    """The whole standard output of a run whose sum is total."""
    return PROMPT + EOL + RESULT + str(total).encode() + EOL


def run(stdin=b"", args=(), env=None, stdout=subprocess.PIPE, shell_redirect=""):
    """Run the program to its end; return (stdout, stderr, exit status).

    stdin is the bytes to feed, or a file object or descriptor to use.
    shell_redirect, when given, is a POSIX shell redirection applied to the
    program itself (to close a descriptor, which subprocess cannot do).
    """
    cmd = [*COMMAND, *args]
    if shell_redirect:
        cmd = ["/bin/sh", "-c", f'exec "$@" {shell_redirect}', "sh", *cmd]
    feed = stdin if isinstance(stdin, bytes) else None
    proc = subprocess.run(
        cmd,
        input=feed,
        stdin=None if feed is not None else stdin,
        stdout=stdout,
        stderr=subprocess.PIPE,
        env=env,
        timeout=TIMEOUT,
        check=False,
    )
    return proc.stdout, proc.stderr, proc.returncode


def start(**options):
    """Start the program with a pipe on each stream, to talk to it while it runs."""
    return subprocess.Popen(
        COMMAND, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **options
    )


def read_exactly(fd, count, deadline):
    """Read count bytes from fd, failing if they do not all arrive in time."""
    data = b""
    while len(data) < count:
        left = deadline - time.monotonic()
        ready, _, _ = select.select([fd], [], [], max(left, 0))
        if not ready:
            break
        chunk = os.read(fd, count - len(data))
        if not chunk:
            break
        data += chunk
    return data


class ReadRules(unittest.TestCase):
    """Every byte of output for inputs that exercise one integer read."""

    CASES = [
        # (what it shows, input, number written behind the result text)
        ("one space", b"3 4", 7),
        ("a line end", b"3\n4", 7),
        ("three line ends", b"3\n\n\n4", 7),
        ("leading white space and both signs", b"  -7\n+2", -5),
        ("every white space byte, before and between", b"\t\n\v\f\r 3\t\n\v\f\r 4", 7),
        ("leading zeros are decimal", b"007 08", 15),
        ("leading zeros behind a sign", b"-007 +0008", 1),
        ("minus zero", b"-0 5", 5),
        ("a letter ends the first number, the second read meets it", b"12abc 5", 12),
        ("no hexadecimal form", b"0x10 5", 0),
        ("no digit grouping", b"1,000 2", 1),
        ("no decimal point", b"3.7 2", 3),
        ("a sign inside a number ends it", b"3-4", -1),
        ("a second sign is no digit", b"+-3 4", 0),
        ("letters first: the second read takes nothing", b"abc 5", 0),
        ("the upper limit is taken exactly", b"2147483647 0", 2147483647),
        ("the lower limit is taken exactly", b"-2147483648 0", -2147483648),
        ("the sum wraps above the range", b"2147483647 1", -2147483648),
        ("the sum wraps below the range", b"-2147483648 -1", 2147483647),
        ("the largest sum", b"2147483647 2147483647", -2),
        ("the smallest sum", b"-2147483648 -2147483648", 0),
        ("first above the range: the limit, and no second read", b"2147483648 1", 2147483647),
        ("first below the range: the limit, and no second read", b"-2147483649 1", -2147483648),
        ("far above the range", b"99999999999999999999999999 1", 2147483647),
        ("far below the range", b"-99999999999999999999999999 1", -2147483648),
        ("second above the range: the limit, then the sum wraps", b"5 2147483648", -2147483644),
        ("second below the range: the limit, then the sum wraps", b"-5 -2147483649", 2147483643),
        ("two minus signs", b"--3 4", 0),
        ("two plus signs", b"++3 4", 0),
        ("a minus and a plus sign", b"-+3 4", 0),
        ("two signs before the second number", b"3 --4", 3),
        ("the upper limit behind twenty leading zeros", b"000000000000000000002147483647 1",
         -2147483648),
        ("the lower limit behind leading zeros", b"-00000000000000000002147483648 0", -2147483648),
        ("many zeros and no other digit", b"00000000000000000000000000000 5", 5),
        ("second above the range by one, at the end of input", b"1 2147483648", -2147483648),
        ("far above the range, at the end of input", b"99999999999999999999", 2147483647),
        ("a tab alone between the numbers", b"3\t4", 7),
        ("a vertical tab alone between the numbers", b"3\v4", 7),
        ("a form feed alone between the numbers", b"3\f4", 7),
        ("a carriage return alone between the numbers", b"3\r4", 7),
        ("DEL is no white space", b"\x7f3 4", 0),
        ("a high byte behind the second sign", b"3 -\xe84", 3),
        ("a full-width digit in UTF-8 is no digit", b"3 \xef\xbc\x94", 3),
        ("the end of input inside the first number", b"12", 12),
        ("a lone plus sign", b"+ 5", 0),
        ("a lone minus sign", b"- 5", 0),
        ("a sign and then the end of input", b"-", 0),
        ("a plus sign and then the end of input", b"+", 0),
        ("a lone sign as the second number", b"3 - 4", 3),
        ("a sign and the end of input as the second number", b"3 -", 3),
        ("a single number", b"5", 5),
        ("a single number and a line end", b"5\n", 5),
        ("a single number and a letter", b"5 x", 5),
        ("empty input", b"", 0),
        ("only white space", b" \t\r\n\v\f\n", 0),
        ("what follows the second number stays unread", b"3 4 5 6", 7),
        ("garbage behind the second number", b"3 4abc\n9999999999999", 7),
        ("a NUL byte ends a number", b"3\x004", 3),
        ("a NUL byte is no white space", b"\x003 4", 0),
        ("a high byte ends a number", b"3\xe84", 3),
        ("no-break space is no white space", b"\xa03 4", 0),
        ("a high byte between the numbers", b"3 \xff4", 3),
    ]

    def test_read_rules(self):
        for what, given, total in self.CASES:
            with self.subTest(what, input=given):
                self.assertEqual(run(given), (expected(total), b"", 0))


class HostileInput(unittest.TestCase):
    """Input and surroundings no user means to give: still one result line, silence, no crash."""

    WHITE_SPACE = b"\t\n\v\f\r "

    def run_file(self, content):
        """Run on standard input read from a temporary file holding content."""
        with tempfile.TemporaryFile() as f:
            f.write(content)
            f.seek(0)
            return run(f)

    def test_100_megabytes_of_white_space_before_the_numbers(self):
        blank = self.WHITE_SPACE * (100_000_000 // len(self.WHITE_SPACE))
        self.assertEqual(self.run_file(blank + b"3 4"), (expected(7), b"", 0))

    def test_ten_million_digits(self):
        digits = b"1" + b"0" * (10_000_000 - 1)
        cases = [
            ("above the range: the limit, and no second read", digits + b" 5", 2147483647),
            ("below the range: the limit, and no second read", b"-" + digits + b" 5", -2147483648),
            ("as the second number: the limit, then the sum wraps", b"5 " + digits, -2147483644),
            ("leading zeros only: no overflow", b"0" * 10_000_000 + b"7 1", 8),
        ]
        for what, given, total in cases:
            with self.subTest(what):
                self.assertEqual(self.run_file(given), (expected(total), b"", 0))

    def test_nul_and_high_bytes_are_neither_digits_nor_white_space(self):
        for byte in [0x00, *range(0x80, 0x100)]:
            c = bytes([byte])
            with self.subTest(byte=hex(byte)):
                self.assertEqual(run(c + b"3 4"), (expected(0), b"", 0), "where a number stands")
                self.assertEqual(run(b"3" + c + b"4"), (expected(3), b"", 0), "behind a digit")

    def test_arguments_change_nothing(self):
        args = ["*", "*.*", "?", "[a-z]*", "~", "$HOME", "%PATH%", "--help", "-", "1 2", ""]
        self.assertEqual(run(b"1 2", args=args), (expected(3), b"", 0))

    def test_locale_changes_nothing(self):
        # Under a German locale, a program that took its locale from the environment would read
        # 1.000 as a thousand (where the build can load that locale: a dynamically linked one).
        german = "de_DE.UTF-8"
        try:
            saved = locale.setlocale(locale.LC_NUMERIC)
            locale.setlocale(locale.LC_NUMERIC, german)
            locale.setlocale(locale.LC_NUMERIC, saved)
        except locale.Error:
            self.skipTest(f"the locale {german}, which groups digits, is not installed here")
        env = dict(os.environ, LC_ALL=german, LANG=german, LC_NUMERIC=german)
        self.assertEqual(run(b"1.000 2,5", env=env), (expected(1), b"", 0))


class SharedInputFile(unittest.TestCase):
    """Runs that read one open regular file in turn: each takes its two numbers, no more."""

    def setUp(self):
        if WINDOWS:
            self.skipTest(
                "the Windows C runtime keeps what it read ahead of a file when the program exits,"
                " so the next run finds nothing"
            )

    def test_each_run_takes_its_own_two_numbers(self):
        with tempfile.TemporaryFile() as f:
            f.write(b"3 4\n5 6 tail\n")
            f.seek(0)
            self.assertEqual(run(f), (expected(7), b"", 0), "first run")
            self.assertEqual(run(f), (expected(11), b"", 0), "second run")
            # The next reader of the same open file starts right behind the second number.
            rest = b""
            while chunk := os.read(f.fileno(), 4096):
                rest += chunk
        self.assertEqual(rest, b" tail\n")


class Timing(unittest.TestCase):
    """What the program writes and when, as another program talking to it sees it."""

    def test_prompt_arrives_before_any_input(self):
        proc = start()
        try:
            line = PROMPT + EOL
            got = read_exactly(proc.stdout.fileno(), len(line), time.monotonic() + TIMEOUT)
            self.assertEqual(got, line, "the prompt line must be flushed before the first read")
            out, err = proc.communicate(b"3 4\n", timeout=TIMEOUT)
        finally:
            proc.kill()
            proc.wait()
        self.assertEqual((got + out, err, proc.returncode), (expected(7), b"", 0))

    def test_answers_without_waiting_for_more_input(self):
        # The line end behind the second number ends it; the program must not read on to the end
        # of input, so it has to finish while its standard input is still open.
        proc = start()
        try:
            proc.stdin.write(b"3 4\n")
            proc.stdin.flush()
            status = proc.wait(timeout=TIMEOUT)
            out, err = proc.stdout.read(), proc.stderr.read()
        finally:
            proc.kill()
            proc.wait()
            proc.stdin.close()
            proc.stdout.close()
            proc.stderr.close()
        self.assertEqual((out, err, status), (expected(7), b"", 0))


class LostResult(unittest.TestCase):
    """A reader that takes the prompt and then goes away: the result line cannot be written, and
    the exit status must say so, since that line is the whole answer."""

    def test_result_line_that_cannot_be_written_fails(self):
        # SIGPIPE ignored, as Python ignores it, so that the failed write is the program's to see
        # rather than a signal that ends it (on Windows there is no such signal).
        proc = start(restore_signals=False)
        try:
            line = PROMPT + EOL
            got = read_exactly(proc.stdout.fileno(), len(line), time.monotonic() + TIMEOUT)
            self.assertEqual(got, line)
            proc.stdout.close()
            _, err = proc.communicate(b"3 4\n", timeout=TIMEOUT)
        finally:
            proc.kill()
            proc.wait()
        self.assertEqual((err, proc.returncode), (b"", 1))


class PosixOnly(unittest.TestCase):
    """Cases that need POSIX descriptors, devices or terminals around the program."""

    def setUp(self):
        if WINDOWS:
            self.skipTest("a Windows program has no POSIX descriptors, devices or terminals")


class Streams(PosixOnly):
    """Standard input missing, and standard output that cannot be written."""

    def test_empty_input(self):
        self.assertEqual(run(subprocess.DEVNULL), (expected(0), b"", 0))

    def test_closed_input(self):
        self.assertEqual(run(shell_redirect="<&-"), (expected(0), b"", 0))

    def test_directory_as_input(self):
        fd = os.open(os.path.dirname(os.path.abspath(__file__)), os.O_RDONLY)
        try:
            self.assertEqual(run(fd), (expected(0), b"", 0))
        finally:
            os.close(fd)

    def test_output_to_null_device_succeeds(self):
        with open(os.devnull, "wb") as null:
            self.assertEqual(run(b"3 4", stdout=null), (None, b"", 0))

    def test_output_to_full_device_fails(self):
        with open("/dev/full", "wb") as full:
            self.assertEqual(run(b"3 4", stdout=full), (None, b"", 1))

    def test_closed_output_fails(self):
        self.assertEqual(run(b"3 4", stdout=None, shell_redirect=">&-"), (None, b"", 1))


class Terminal(PosixOnly):
    """A person at a terminal: the prompt shows, a typed line is answered."""

    def test_typed_line_is_answered(self):
        master, slave = pty.openpty()
        try:
            proc = subprocess.Popen(COMMAND, stdin=slave, stdout=slave, stderr=subprocess.PIPE)
        finally:
            os.close(slave)
        try:
            deadline = time.monotonic() + TIMEOUT
            # The terminal turns each line end into CR LF and echoes what is typed.
            prompt = read_exactly(master, len(PROMPT) + 2, deadline)
            self.assertEqual(prompt, PROMPT + b"\r\n")
            os.write(master, b"3 4\n")
            rest = b"3 4\r\n" + RESULT + b"7\r\n"
            self.assertEqual(read_exactly(master, len(rest), deadline), rest)
            self.assertEqual(proc.wait(timeout=TIMEOUT), 0)
            self.assertEqual(proc.stderr.read(), b"")
        finally:
            proc.kill()
            proc.wait()
            proc.stderr.close()
            os.close(master)


class AddressRandomisation(PosixOnly):
    """The program lies at a new address in every run, so a memory fault is hard to exploit."""

    ADDR_NO_RANDOMIZE = 0x0040000

    def setUp(self):
        super().setUp()
        try:
            with open("/proc/sys/kernel/randomize_va_space") as f:
                machine = int(f.read())
            with open("/proc/self/personality") as f:
                inherited = int(f.read(), 16) & self.ADDR_NO_RANDOMIZE
        except FileNotFoundError:
            self.skipTest("no /proc to read where a program lies")
        if machine == 0 or inherited:
            self.skipTest("address-space randomisation is off for the programs started here")

    ET_EXEC = 2  # an ELF file linked at a fixed address

    @staticmethod
    def elf(path):
        """An ELF file's type (e_type) and the processor it is for (e_machine), or None for a
        file that is not ELF."""
        try:
            with open(path, "rb") as f:
                header = f.read(20)
        except OSError:
            return None
        if len(header) < 20 or header[:4] != b"\x7fELF":
            return None
        order = "little" if header[5] == 1 else "big"
        return int.from_bytes(header[16:18], order), int.from_bytes(header[18:20], order)

    @classmethod
    def machine(cls, path):
        """The processor an ELF file is for, or None for a file that is not ELF."""
        elf = cls.elf(path)
        return elf and elf[1]

    def load_address(self):
        """Where the program's file is mapped while it waits for input. The run goes on to
        answer in full, as every other run does. Under an emulator such as qemu-user the process
        is the emulator's, which maps the program as data: the test is then skipped, since the
        emulator's own addresses say nothing of the program's."""
        proc = start()
        try:
            line = PROMPT + EOL
            got = read_exactly(proc.stdout.fileno(), len(line), time.monotonic() + TIMEOUT)
            self.assertEqual(got, line)
            program = os.readlink(f"/proc/{proc.pid}/exe")
            with open(f"/proc/{proc.pid}/maps") as f:
                # Address range, modes, offset, device, inode and the path, which may hold spaces.
                mapped = [
                    (int(fields[0].split("-")[0], 16), fields[5])
                    for fields in (entry.rstrip("\n").split(maxsplit=5) for entry in f)
                    if len(fields) == 6 and fields[5].startswith("/")
                ]
            own = self.machine(f"/proc/{proc.pid}/exe")
            foreign = {p for _, p in mapped if self.machine(p) not in (None, own)}
            out, err = proc.communicate(b"3 4\n", timeout=TIMEOUT)
        finally:
            proc.kill()
            proc.wait()
        self.assertEqual((got + out, err, proc.returncode), (expected(7), b"", 0))
        if foreign:
            self.skipTest(f"{program} emulates {', '.join(sorted(foreign))}, code for another "
                          "processor, and only its own addresses could be read")
        if self.elf(program)[0] == self.ET_EXEC:
            # As where the C library has no rcrt1.o, or position-independent code is turned off.
            self.skipTest(f"{program} is linked at a fixed address, the same in every run")
        starts = [start for start, path in mapped if path == program]
        self.assertTrue(starts, f"{program} is not mapped")
        return min(starts)

    def test_two_runs_load_at_different_addresses(self):
        first, second = self.load_address(), self.load_address()
        self.assertNotEqual(first, second, f"both runs lie at {first:#x}")


def main():
    global COMMAND, EOL, WINDOWS
    argv = sys.argv[1:]
    if "--" not in argv or argv.index("--") == len(argv) - 1:
        sys.exit(__doc__)
    split = argv.index("--")
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--line-end", choices=("lf", "crlf"), default="lf")
    parser.add_argument("--windows", action="store_true")
    options, rest = parser.parse_known_args(argv[:split])
    COMMAND = argv[split + 1 :]
    EOL = b"\r\n" if options.line_end == "crlf" else b"\n"
    WINDOWS = options.windows
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
