"""The command line: the two modes (make a release, or check one with --verify), each option,
and those that exclude each other."""

import argparse
import os
import re
import sys

USAGE = """\
Usage: packaging/release [--sign KEYID]
                         [--authenticode P12 [--passphrase-file F] [--timestamp URL]]
       packaging/release --verify FOLDER (--keyring FILE | --unsigned) [--certificate PEM]
                         [--sources FILE]
Makes in build/release/ every download of the last commit, SHA256SUMS signed by the OpenPGP key
KEYID, the Windows program and MSI by the key of P12; or checks that FOLDER holds that release,
rebuilt with the versions its records list, SHA256SUMS signed by a key of FILE, the Windows
signatures chained to PEM's, with the apt sources of FILE or the machine's. See BUILDING.md.
Both build each architecture in a clean root (packaging/in-root), the build always this script's.
"""

# Options whose value is a path: taken from where the command was started, before it moves.
PATHS = ("authenticode", "passphrase_file", "verify", "keyring", "certificate", "sources")
VALUES = ("sign", "timestamp") + PATHS


class UsageError(Exception):
    """A command line that is no use of the release: exit 2."""


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        missing = re.fullmatch(r"argument (--[a-z-]+): expected one argument", message)
        raise UsageError(f"{missing[1]} needs a value" if missing else "")


def _parser() -> argparse.ArgumentParser:
    parser = _Parser(prog="release", add_help=False, allow_abbrev=False)
    parser.add_argument("-h", "--help", action="store_true")
    parser.add_argument("--unsigned", action="store_true")
    for name in VALUES:
        parser.add_argument("--" + name.replace("_", "-"))
    return parser


def parse(argv: list[str]) -> argparse.Namespace:
    """The options of ARGV, paths made absolute; UsageError if they are no use of the release,
    with a message to show or none (then the usage is shown); ValueError for a bad value."""
    options = _parser().parse_args(argv)
    if options.help:
        return options
    # An empty key or URL is none: --sign "" would release unsigned.
    for name in VALUES:
        value = getattr(options, name)
        if value == "":
            raise UsageError(f"--{name.replace('_', '-')} needs a value")
        if value is not None and name in PATHS:
            setattr(options, name, os.path.realpath(value))
    checking = options.keyring or options.unsigned or options.certificate or options.sources
    if not options.verify and checking:
        raise UsageError("")
    if options.verify and (options.sign or options.authenticode):
        raise UsageError("")
    # A check either has the key or says that it has none.
    if options.keyring and options.unsigned:
        raise UsageError("")
    if not options.authenticode and (options.passphrase_file or options.timestamp):
        raise UsageError("")
    if options.timestamp and not re.fullmatch(r"https?://\S+", options.timestamp):
        raise ValueError("--timestamp takes an http(s):// URL")
    if options.verify and not (options.keyring or options.unsigned):
        raise ValueError(
            "checks nothing without the maintainers' public key: give it with --keyring FILE"
            " (gpg --export KEY >FILE), or check without a signature with --unsigned")
    return options


def usage(error: bool = False) -> None:
    print(USAGE, end="", file=sys.stderr if error else sys.stdout)
