#!/usr/bin/env python3
"""Runs inside a terminal emulator: puts its terminal in raw mode and appends every byte it receives to a file,
so that a test sees exactly what a paste delivered (control characters included). Touches <file>.ready first."""
import os
import sys
import tty

out = sys.argv[1]
tty.setraw(0)
with open(out, "ab", buffering=0) as received:
    open(out + ".ready", "w").close()
    while True:
        data = os.read(0, 4096)
        if not data:
            break
        received.write(data)
