"""A command held in, for the tools in C that read a stranger's bytes: no network, no rights,
no user namespace of its own, and nothing of the machine but /usr and the files it is given."""

import subprocess
from pathlib import Path

from .report import Refusal

# A tool of a few milliseconds' work: a minute is ten thousand times that.
TIMEOUT = 60


def run(command: list[str], reads: dict[str, Path], writes: Path | None = None,
        timeout: int = TIMEOUT) -> subprocess.CompletedProcess:
    """COMMAND in bubblewrap, each file of READS read-only at /in/NAME and WRITES, a folder,
    writable at /out; its output and status as subprocess.run gives them."""
    words = ["bwrap", "--unshare-all", "--unshare-user", "--disable-userns", "--die-with-parent",
             "--new-session", "--cap-drop", "ALL", "--clearenv", "--setenv", "PATH", "/usr/bin",
             "--ro-bind", "/usr", "/usr", "--symlink", "usr/lib", "/lib",
             "--symlink", "usr/lib64", "/lib64", "--symlink", "usr/bin", "/bin",
             "--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp", "--dir", "/in"]
    for name, path in reads.items():
        words += ["--ro-bind", str(path), f"/in/{name}"]
    if writes is not None:
        words += ["--bind", str(writes), "/out"]
    words += ["--chdir", "/", "--", *command]
    try:
        return subprocess.run(words, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=timeout, check=False)
    except FileNotFoundError:
        raise Refusal("needs bubblewrap: apt-get install bubblewrap") from None
    except subprocess.TimeoutExpired:
        raise Refusal(f"{command[0]} did not end within {timeout} s") from None
