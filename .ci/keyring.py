"""Runs a command in a session keyring of its own that holds one key, ci-secret, as the session
of a user who keeps a secret there: what the command starts must not reach it."""

import ctypes
import os
import sys

# keyctl(2) and add_key(2) on x86-64, which the C library does not wrap.
KEYCTL, ADD_KEY = 250, 248
JOIN_SESSION_KEYRING, SESSION_KEYRING = 1, -3

libc = ctypes.CDLL(None, use_errno=True)
if libc.syscall(KEYCTL, JOIN_SESSION_KEYRING, None) < 0 or libc.syscall(
        ADD_KEY, b"user", b"ci-secret", b"a secret", 8, SESSION_KEYRING) < 0:
    sys.exit(f"keyring.py: {os.strerror(ctypes.get_errno())}")
os.execvp(sys.argv[1], sys.argv[1:])
