#!/usr/bin/env python3
"""The system's crash dialog under Wine, next to the reporter's start: in a prefix of its own, since the
other tests' prefix has the dialog off. A fresh prefix shows winedbg's crash dialog for an unhandled
exception. Once the hook has started the reporter, no dialog may come up over the reporter's screens; a
debugger configured to report without a dialog still gets the crash; a crash whose reporter could not be
started still gets the system's dialog, as without the hook.

usage: wine_crash_dialog.py BUILD_DIR   (the Windows build: tests/hook/crasher.exe and stub_reporter.exe)
Runs on the display that is set (tests/wine/session gives one).
"""

import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PREFIX_SCRIPT = os.path.join(HERE, "..", "wine", "prefix")
ACCESS_VIOLATION_LOW_BYTE = 0x05  # wine gives a Linux caller the low 8 bits of 0xC0000005


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


class Prefix:
    def __init__(self, root):
        self.root = root
        subprocess.run([PREFIX_SCRIPT, root], check=True, stdin=subprocess.DEVNULL)
        self.env = dict(os.environ)
        with open(os.path.join(root, "env")) as f:
            for line in f:
                line = line.strip()
                if not line.startswith("export "):
                    continue
                for part in line[len("export "):].split(" "):
                    name, _, value = part.partition("=")
                    value = value.strip("'")
                    if value.startswith("${WINEDEBUG:-"):
                        value = os.environ.get("WINEDEBUG", "-all")
                    self.env[name] = value
        self.wine = self.env["ZOK_WINE"]
        self.prefix = self.env["WINEPREFIX"]

    def run(self, *args, timeout=120, **kw):
        return subprocess.run([self.wine, *args], env=self.env, timeout=timeout, stdin=subprocess.DEVNULL, **kw)

    def show_crash_dialog(self, on):
        self.run("reg", "add", r"HKCU\Software\Wine\WineDbg", "/v", "ShowCrashDialog", "/t", "REG_DWORD", "/d",
                 "1" if on else "0", "/f", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

    def kill(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def debuggers(self):
        """The winedbg processes of this prefix (their Linux pids)."""
        found = []
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    cmdline = f.read().replace(b"\0", b" ").decode(errors="replace").lower()
                with open(f"/proc/{pid}/environ", "rb") as f:
                    environ = f.read().split(b"\0")
            except OSError:
                continue
            if "winedbg" in cmdline and f"WINEPREFIX={self.prefix}".encode() in environ:
                found.append(int(pid))
        return found


def windows_of(pids):
    """Names of the mapped X windows that the processes own."""
    names = []
    for pid in pids:
        listed = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "."],
                                capture_output=True, text=True, timeout=30)
        for window in listed.stdout.split():
            name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True,
                                  timeout=30)
            names.append(name.stdout.strip())
    return names


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    build = os.path.abspath(sys.argv[1])
    check(os.environ.get("DISPLAY"), "no display (run under tests/wine/session)")
    root = os.path.join(build, "tests", "hook", "wine-dialog")
    prefix = Prefix(root)
    app, out = os.path.join(root, "app"), os.path.join(root, "out")
    crasher = os.path.join(app, "crasher.exe")

    def crash(name, how, reporter, dialog):
        """Runs the crasher once in a fresh app folder; gives its output and the dialogs seen afterwards."""
        print(f"== {name}", flush=True)
        prefix.kill()
        for folder in (app, out):
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
        shutil.copy2(os.path.join(build, "tests", "hook", "crasher.exe"), crasher)
        shutil.copy2(os.path.join(build, "tests", "hook", "stub_reporter.exe"), os.path.join(app, "zokcrash.exe"))
        shutil.copy2(os.path.join(build, "tests", "hook", "stub_reporter.exe"), os.path.join(app, "reporter.exe"))
        prefix.show_crash_dialog(dialog)
        prefix.env["ZOK_HOOK_TEST_OUT"] = windows_path(out)
        log = os.path.join(root, "crasher.out")
        with open(log, "w") as f:
            ran = subprocess.Popen([prefix.wine, crasher, reporter, how], env=prefix.env, stdin=subprocess.DEVNULL,
                                   stdout=f, stderr=subprocess.STDOUT)
        # A program whose crash brings up the dialog waits for it; one without ends, and a dialog that would
        # still come is up well within the time after.
        seen = []
        deadline = time.monotonic() + 30
        ended_at = None
        while time.monotonic() < deadline and not seen:
            if ended_at is None and ran.poll() is not None:
                ended_at = time.monotonic()
                deadline = min(deadline, ended_at + 5)
            seen = windows_of(prefix.debuggers())
            time.sleep(0.2)
        if ran.poll() is None:
            prefix.kill()
        status = ran.wait(timeout=60)
        with open(log, errors="replace") as f:
            output = f.read()
        print(output, flush=True)
        # Ended by the hook, the program has its exception code (winedbg, where it runs, ends it its own way).
        if "starting debugger" not in output:
            check(status == ACCESS_VIOLATION_LOW_BYTE, f"{name}: exit status {status}")
        started = os.path.exists(os.path.join(out, "starts"))
        open(os.path.join(out, "release"), "w").close()
        return output, seen, started

    try:
        # A fresh prefix: winedbg's crash dialog is on. The reporter starts; nothing stands over it.
        output, dialogs, started = crash("dialog on, reporter started", "null_write", "-", True)
        check(started, "the reporter did not start")
        check(not dialogs, f"a dialog came up over the reporter: {dialogs}")
        check("starting debugger" not in output, "Wine started its debugger")

        # The debugger set to report without its dialog: the crash still reaches it, its backtrace comes.
        output, dialogs, started = crash("dialog off, reporter started", "null_write", "-", False)
        check(started, "the reporter did not start")
        check(not dialogs, f"a dialog came up: {dialogs}")
        check("starting debugger" in output and "Unhandled exception" in output,
              "the debugger's report is missing")

        # No reporter (gone by the crash): the system's dialog, as without the hook. This also shows that the
        # check above sees a dialog where there is one.
        _, dialogs, started = crash("dialog on, no reporter", "remove_reporter", windows_path(
            os.path.join(app, "reporter.exe")), True)
        check(not started, "a reporter started")
        check(dialogs, "the system's dialog did not come up for a crash without a reporter")
        print(f"the system's dialog: {dialogs}")
    finally:
        prefix.kill()
    print("PASS")


if __name__ == "__main__":
    main()
