#!/usr/bin/env python3
"""Runs a command with its standard output and error on pipes of our own, copies them to ours, and ends with
the command: its exit status (128 + N for signal N) once it has ended and what it wrote has been copied.

Under Wine a program's children inherit all of its descriptors, not only the three standard ones: the
desktop process (explorer.exe) that a program starts when the desktop has none keeps the program's copies
of its output, and lives as long as any program uses the desktop. Whoever waits for the end of that output
(ctest) would wait for the desktop too. Here nobody waits for the end of the output: once the command has
ended, everything it wrote is in the pipes, and that is copied without waiting for more.

usage: forward.py COMMAND [ARG ...]"""
import errno
import fcntl
import os
import select
import signal
import subprocess
import sys


def main():
    if len(sys.argv) < 2:
        print(__doc__.rsplit("\n", 1)[-1], file=sys.stderr)
        return 2
    try:
        child = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except OSError as e:
        print(f"forward.py: cannot run {sys.argv[1]}: {e.strerror}", file=sys.stderr)
        return 127
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda s, _frame: child.send_signal(s))
    targets = {child.stdout.fileno(): 1, child.stderr.fileno(): 2}
    for fd in targets:
        fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)

    def copy(fd):
        """Copies what the pipe holds now; False once it has ended."""
        while True:
            try:
                data = os.read(fd, 65536)
            except BlockingIOError:
                return True
            except InterruptedError:
                continue
            if not data:
                return False
            view = memoryview(data)
            while view:
                try:
                    view = view[os.write(targets[fd], view):]
                except InterruptedError:
                    continue
                except OSError as e:
                    if e.errno != errno.EPIPE:
                        raise
                    view = view[len(view):]

    open_fds = set(targets)
    # The pipes are watched in short rounds only to notice the command's end.
    while child.poll() is None and open_fds:
        try:
            ready, _, _ = select.select(list(open_fds), [], [], 0.05)
        except InterruptedError:
            continue
        for fd in ready:
            if not copy(fd):
                open_fds.discard(fd)
    status = child.wait()
    for fd in open_fds:
        copy(fd)
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())
