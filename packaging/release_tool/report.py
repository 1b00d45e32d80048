"""What the release says: its lines on standard output and standard error, and every text from
outside shown with its control characters made visible."""

import sys

PREFIX = "release: "


class Refusal(Exception):
    """A reason to stop, with the words that say it; main prints them and exits 1."""


def say(text: str) -> None:
    print(PREFIX + text, flush=True)


def warn(text: str) -> None:
    print(PREFIX + text, file=sys.stderr, flush=True)


def visible(text: str | bytes) -> str:
    """TEXT as a terminal may show it: controls, backslashes and bytes that are no UTF-8 written
    as escapes (a line end as \\n, others as \\xHH), so no name or log line can move the cursor,
    set a title or write to the clipboard."""
    if isinstance(text, str):
        text = text.encode("utf-8", "surrogateescape")
    shown = []
    for char in text.decode("utf-8", "surrogateescape"):
        code = ord(char)
        if char == "\\":
            shown.append("\\\\")
        elif char in "\n\t\r":
            shown.append({"\n": "\\n", "\t": "\\t", "\r": "\\r"}[char])
        elif 0xDC80 <= code <= 0xDCFF:
            shown.append(f"\\x{code - 0xDC00:02x}")
        elif code < 0x20 or 0x7F <= code < 0xA0 or not char.isprintable() and char != " ":
            # \u takes four digits: a code past them is written as \U and eight.
            shown.append(f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}"
                         if code < 0x10000 else f"\\U{code:08x}")
        else:
            shown.append(char)
    return "".join(shown)


def tail(path, lines: int = 30, limit: int = 16 * 1024) -> str:
    """The last LINES lines of the log at PATH, at most LIMIT bytes of them, made visible."""
    try:
        with open(path, "rb") as log:
            log.seek(0, 2)
            size = log.tell()
            # The byte before those read tells whether their first line is whole.
            log.seek(max(0, size - limit - 1))
            before = log.read(1) if size > limit else b"\n"
            end = log.read(limit)
    except OSError:
        return ""
    kept = end.split(b"\n")
    if kept and kept[-1] == b"":
        kept.pop()
    if before != b"\n" and len(kept) > 1:
        kept = kept[1:]
    return "\n".join(visible(line) for line in kept[-lines:])


def show_end(log) -> None:
    """The end of LOG on standard error, as tail gives it."""
    end = tail(log)
    if end:
        print(end, file=sys.stderr, flush=True)
