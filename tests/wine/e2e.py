#!/usr/bin/env python3
"""End-to-end scenarios of a Windows build under Wine, in the X server that DISPLAY names.

Each run gets a drive letter of its own ($WINEPREFIX/dosdevices/LETTER: -> a private folder holding the
program, its files and the stub zok.exe), so that "\\zoklog.txt" lands in that folder; a full drive is a
small tmpfs there, a read-only drive a tmpfs mounted read-only. Programs run as an ordinary user (Wine as
root ignores read-only modes) in one Wine prefix of that user, with one wine server kept alive for the
scenario. The screens, message boxes and stub records are read with tests/e2e/run.py's checks.

The runner enters a mount namespace of its own first: its mounts and the wine server that sees them end
with it.

usage: e2e.py SCENARIO --build DIR --out DIR
"""

import argparse
import ctypes
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import faults  # noqa: E402
import run as e2e  # noqa: E402
from run import Failure, check, log  # noqa: E402

USER = "nobody"
LETTERS = "mnopqrstuvwxy"
NAMESPACE_MARK = "ZOK_WINE_E2E_NAMESPACE"


def x_close(wid):
    """Asks a window to close as a window manager's close button does (WM_DELETE_WINDOW), through Xlib."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 16)]

    display = x11.XOpenDisplay(None)
    check(display, "cannot open the X display")
    event = ClientMessage(type=33, window=wid, format=32)  # 33: ClientMessage
    event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    sent = x11.XSendEvent(display, wid, 0, 0, ctypes.byref(event))
    x11.XSync(display, 0)
    x11.XCloseDisplay(display)
    check(sent != 0, f"WM_DELETE_WINDOW could not be sent to {wid}")


def net_wm_icons(wid):
    """The icons a window shows its window manager (_NET_WM_ICON), as {(width, height): [0xAARRGGBB, ...]}."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetWindowProperty.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
        ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    check(display, "cannot open the X display")
    kind, fmt, count, after, data = (ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(),
                                     ctypes.c_void_p())
    icons = {}
    try:
        atom = x11.XInternAtom(display, b"_NET_WM_ICON", 0)
        done = x11.XGetWindowProperty(display, wid, atom, 0, 1 << 24, 0, 0, ctypes.byref(kind), ctypes.byref(fmt),
                                      ctypes.byref(count), ctypes.byref(after), ctypes.byref(data))
        if done == 0 and data.value and fmt.value == 32:
            # Format 32 comes as C longs, whatever their size.
            values = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[:count.value]
            i = 0
            while i + 2 <= len(values):
                w, h = values[i], values[i + 1]
                icons[(w, h)] = [v & 0xFFFFFFFF for v in values[i + 2:i + 2 + w * h]]
                i += 2 + w * h
        if data.value:
            x11.XFree(data)
    finally:
        x11.XCloseDisplay(display)
    return icons


def windows_path(path):
    """A Linux path as Wine's drive Z: shows it."""
    return "Z:" + path.replace("/", "\\")


class Session:
    """The ordinary user's Wine prefix under ROOT, made once, and its wine server for this scenario."""

    def __init__(self, root, viewer):
        self.root = root
        self.viewer = viewer
        self.user = pwd.getpwnam(USER)
        os.makedirs(root, exist_ok=True)
        os.chown(root, self.user.pw_uid, self.user.pw_gid)
        probe = subprocess.run(self.as_user(["test", "-w", root]), env={"PATH": os.environ["PATH"]})
        check(probe.returncode == 0, f"{USER} cannot reach {root}: the build folder must be open to other users")
        base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "ZOK_WINE_VIEWER": viewer}
        done = subprocess.run(self.as_user([os.path.join(HERE, "prefix"), root]), env=base,
                              capture_output=True, text=True)
        check(done.returncode == 0, f"the Wine prefix of {USER}: {done.stderr}")
        self.env = dict(base)
        self.env.pop("ZOK_WINE_VIEWER")
        with open(os.path.join(root, "env")) as f:
            for line in f:
                for item in line.split()[1:]:
                    name, value = item.split("=", 1)
                    self.env[name] = value.strip("'")
        # ZOK_WINEDEBUG=+event (for one) traces a run into its reporter.out.
        self.env["WINEDEBUG"] = os.environ.get("ZOK_WINEDEBUG", "-all")
        self.env["DISPLAY"] = os.environ["DISPLAY"]
        if "XAUTHORITY" in os.environ:
            # xvfb-run's cookie is readable by root alone.
            cookie = os.path.join(self.env["HOME"], ".Xauthority")
            shutil.copy(os.environ["XAUTHORITY"], cookie)
            os.chown(cookie, self.user.pw_uid, self.user.pw_gid)
            self.env["XAUTHORITY"] = cookie
        self.wine = self.env["ZOK_WINE"]
        self.dosdevices = os.path.join(self.env["WINEPREFIX"], "dosdevices")
        self.used = set()
        # A server left by an earlier scenario lives in that scenario's namespace and would not see our
        # mounts; this one is kept alive for all runs of the scenario.
        self.server(["-k"], check_rc=False)
        self.server(["-p"])

    def as_user(self, cmd):
        return ["setpriv", f"--reuid={self.user.pw_uid}", f"--regid={self.user.pw_gid}", "--clear-groups", *cmd]

    def server(self, args, check_rc=True):
        # A persistent server stays in the background: it must not hold a pipe of ours.
        done = subprocess.run(["timeout", "30", *self.as_user(["wineserver", *args])], env=self.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        check(done.returncode == 0 or not check_rc, f"wineserver {' '.join(args)}: status {done.returncode}")

    def command(self, cmd):
        """The command line that runs the Windows program `cmd` as the user in the prefix."""
        return self.as_user(["env", "-i", *(f"{k}={v}" for k, v in self.env.items()), self.wine, *cmd])

    def map_drive(self, folder):
        """A free drive letter mapped to `folder`; the letter."""
        # Never a letter of an earlier run: nothing Wine remembers of a drive can leak into the next run.
        for letter in LETTERS:
            link = os.path.join(self.dosdevices, letter + ":")
            if letter not in self.used:
                if os.path.lexists(link):
                    os.remove(link)
                os.symlink(folder, link)
                self.used.add(letter)
                return letter.upper()
        raise Failure(f"no drive letter left among {LETTERS}")

    def unmap_drive(self, letter):
        link = os.path.join(self.dosdevices, letter.lower() + ":")
        if os.path.islink(link):
            os.remove(link)

    def close(self):
        self.server(["-k"], check_rc=False)


class WineRun(e2e.Run):
    """A Windows program on a drive letter of its own, as the ordinary user, with the stubs of the build.

    drive: "rw", "ro" (a read-only tmpfs) or "full" (a tmpfs with no byte free). install: a folder of the drive
    to hold the program and its files instead of the drive's root; the program then starts from a folder on
    another drive."""

    def __init__(self, ctx, folder, program, files=(), zok=True, drive="rw", install=None):
        self.ctx = ctx
        self.out = folder
        self.proc = None
        self.wid = None
        self.shots = 0
        self.mounted = False
        session = ctx.session
        if os.path.ismount(os.path.join(folder, "drive")):
            subprocess.run(["umount", os.path.join(folder, "drive")], check=True)
        shutil.rmtree(folder, ignore_errors=True)
        self.records = os.path.join(folder, "records")
        self.drive = os.path.join(folder, "drive")
        os.makedirs(self.records)
        os.makedirs(self.drive)
        self.program = os.path.basename(program)
        contents = [program, *files] + ([ctx.zok] if zok else [])
        if drive != "rw":
            size = sum(os.path.getsize(path) for path in contents) + (1 << 20)
            subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0777", "tmpfs", self.drive],
                           check=True)
            self.mounted = True
        self.install = install
        home = os.path.join(self.drive, install) if install else self.drive
        os.makedirs(home, exist_ok=True)
        for path in contents:
            shutil.copy(path, home)
        if drive == "full":
            fd = os.open(os.path.join(self.drive, "filler"), os.O_WRONLY | os.O_CREAT, 0o644)
            try:
                while os.write(fd, b"\0" * 4096) > 0:
                    pass
            except OSError:
                pass
            os.close(fd)
            check(os.statvfs(self.drive).f_bavail == 0, "the full drive has room left")
        for path in {folder, self.records, self.drive, home}:
            os.chown(path, session.user.pw_uid, session.user.pw_gid)
        for base in {self.drive, home}:
            for name in os.listdir(base):
                os.chown(os.path.join(base, name), session.user.pw_uid, session.user.pw_gid)
        if drive == "ro":
            subprocess.run(["mount", "-o", "remount,ro", self.drive], check=True)
        self.letter = session.map_drive(self.drive)
        # The program's folder as Windows names it.
        self.home = f"{self.letter}:\\" + (install.replace("/", "\\") + "\\" if install else "")
        self.env = dict(session.env, ZOK_E2E_OUT=windows_path(self.records))
        if install:
            # Wine reads its command line in the locale's character set.
            self.env["LC_ALL"] = "C.UTF-8"
        self.preload = None

    def start(self):
        program = [self.ctx.session.wine, self.home + self.program]
        # Preloaded behind setpriv, so that only the user's processes load it.
        preload = ["env", f"LD_PRELOAD={self.preload}"] if self.preload else []
        cmd = self.ctx.session.as_user(preload + program)
        log(f"run: {' '.join(cmd)} on {self.letter}: -> {self.drive}")
        self.stdout = open(os.path.join(self.out, "reporter.out"), "wb")
        # Started from its records' folder (on drive Z:) when installed in a folder: nothing the reporter needs
        # is there, nor on that drive.
        self.proc = subprocess.Popen(cmd, env=self.env, stdout=self.stdout, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, start_new_session=True,
                                     cwd=self.records if self.install else None)
        return self

    def cleanup(self):
        for name in ("viewer.release", "zok.release", "zok.open"):
            open(os.path.join(self.records, name), "w").close()
        super().cleanup()
        self.ctx.session.unmap_drive(self.letter)

    def unmount(self):
        if self.mounted:
            subprocess.run(["umount", "-l", self.drive], check=False)
            self.mounted = False

    # Under Wine a box takes keys only from XTEST with the pointer over it.
    def press_in_dialog(self, wid, key):
        xdotool = e2e.xdotool
        xdotool("windowfocus", "--sync", str(wid))
        size = xdotool("getwindowgeometry", "--shell", str(wid))
        geometry = dict(item.split("=", 1) for item in size)
        xdotool("mousemove", "--window", str(wid), str(int(geometry["WIDTH"]) // 2),
                str(int(geometry["HEIGHT"]) // 2))
        xdotool("key", key)

    # Wine sends keys to its own foreground window, which follows the window manager's WM_TAKE_FOCUS, not
    # the X focus. When a program's first window and a box of another of its threads come up together,
    # the two threads' answers to the manager cross and leave the desktop in the foreground, with the X
    # focus on the window: keys then reach nobody until the window is activated again, as a click does.
    # So the window is activated through the manager, not focused behind its back.
    def focus(self):
        wid = str(self.window())
        try:
            done = subprocess.run(["xdotool", "windowactivate", "--sync", wid], capture_output=True, text=True,
                                  timeout=e2e.DEADLINE)
        except subprocess.TimeoutExpired:
            raise Failure(f"the window manager did not activate window {wid}") from None
        check(done.returncode == 0, f"xdotool windowactivate {wid}: {done.stderr.strip()}")

    def close_window(self):
        x_close(self.window())

    def crash_log(self):
        path = os.path.join(self.drive, "zoklog.txt")
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def wait_for_file(self, name, what):
        deadline = time.monotonic() + e2e.DEADLINE
        while not os.path.exists(os.path.join(self.records, name)):
            check(self.alive(), f"the program ended before {what}")
            check(time.monotonic() < deadline, f"timed out waiting for {what}")
            time.sleep(0.05)

    def wait_for_start(self, kind):
        deadline = time.monotonic() + e2e.DEADLINE
        while not self.starts(kind):
            check(time.monotonic() < deadline, f"{kind} was not started")
            time.sleep(0.05)

    def release(self, name):
        open(os.path.join(self.records, name), "w").close()

    def starts(self, kind):
        """The starts of a stub ("viewer" or "zok") as tests/wine/stubs/stub.c records them, in order."""
        found, n = [], 1
        while os.path.exists(os.path.join(self.records, f"{kind}.{n}.started")):
            base = os.path.join(self.records, f"{kind}.{n}")
            entry = {"args": open(base + ".args", encoding="latin-1").read().splitlines(),
                     "cwd": open(base + ".cwd", encoding="utf-8").read(),
                     "ended": os.path.exists(base + ".ended")}
            if os.path.exists(base + ".log"):
                with open(base + ".log", "rb") as f:
                    entry["log"] = f.read()
            found.append(entry)
            n += 1
        return found


    # What tests/e2e/run.py's walks need of the platform.

    def viewer_argument(self):
        return f"{self.letter}:\\zoklog.txt"

    def zok_started(self):
        """zok.exe has been started, or its start is held at the gate."""
        return bool(self.starts("zok")) or os.path.exists(os.path.join(self.records, "zok.waiting"))

    def expect_restart(self, exact=True, screen=True):
        """From the start of zok.exe, held at the gate while the restart message is read, to the reporter's
        end; zok.exe runs detached and outlives it. `exact`: as in tests/e2e/run.py. `screen`: False where
        other windows may stand over the reporter's, so that its screen cannot be read back."""
        self.wait_for_file("zok.waiting", "zok.exe's start")
        if screen:
            e2e.expect_restart_screen(self, exact)
        check(self.alive() and not self.starts("zok"), "zok.exe ran while its start was held")
        self.release("zok.open")
        self.expect_exit_0()
        self.wait_for_start("zok")
        zok = self.starts("zok")
        check(len(zok) == 1, f"zok.exe started {len(zok)} times")
        check(zok[0]["args"] == [], f"zok.exe arguments {zok[0]['args']}, expected none")
        # A working directory ends in a backslash only at a drive's root.
        home = self.home if self.home.endswith(":\\") else self.home.rstrip("\\")
        check(zok[0]["cwd"] == home, f"zok.exe ran in {zok[0]['cwd']!r}, not the reporter's folder {home!r}")
        check(not zok[0]["ended"], "zok.exe ended before it was told to: it must outlive the reporter")
        self.release("zok.release")
        deadline = time.monotonic() + e2e.DEADLINE
        while not self.starts("zok")[0]["ended"]:
            check(time.monotonic() < deadline, "zok.exe did not end when released")
            time.sleep(0.05)
        log("zok.exe started detached, outlived the reporter")


class WineRunProbe(WineRun):
    WINDOW_CLASS = "^zok_wine_probe\\.exe$"


class ZokRun(WineRun):
    """zokcrash.exe with its logo (unless `logo` is False) and the stub zok.exe, its clock frozen at the Linux
    scenarios' moment. `font`: the prefix's SYSTEMROOT\\Fonts\\cour.ttf is there (a fixed-width face, as on
    Linux) or missing."""

    WINDOW_CLASS = "^zokcrash\\.exe$"

    def __init__(self, ctx, folder, logo=True, font=True, **options):
        files = [os.path.join(ctx.app, "zok256b.bmp")] if logo else []
        super().__init__(ctx, folder, os.path.join(ctx.app, "zokcrash.exe"), files=files, **options)
        fonts = os.path.join(ctx.session.env["WINEPREFIX"], "drive_c", "windows", "Fonts")
        cour = os.path.join(fonts, "cour.ttf")
        if font:
            shutil.copy(e2e.MONO_FONT, cour)
        elif os.path.exists(cour):
            os.remove(cour)
        # Wine's clock is the host's: the suite's frozen wall clock, preloaded for the reporter alone, gives the
        # Linux scenarios' moment (libfaketime's freezes Wine's own timers as well).
        # The gate holds its start of zok.exe (tests/wine/start_gate.cpp) until the runner opens it.
        self.preload = f"{ctx.clock}:{ctx.gate}"
        self.env.update({"ZOK_E2E_FIXED_TIME": "1734611696", "TZ": "UTC", "ZOK_E2E_GATE_DIR": self.records})

    def press_in_dialog(self, wid, key):
        # The reporter's boxes, shown from its script thread, take neither XTEST keys nor clicks under Wine
        # (the probe's, shown from the window's own thread, do): the button is pressed from inside the prefix.
        caption = e2e.window_name(wid)
        session = self.ctx.session
        done = subprocess.run(session.command([windows_path(self.ctx.answer), caption, key]),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        check(done.returncode == 0, f"pressing {key} in \"{caption}\": status {done.returncode}")


class Context:
    logo_rows = e2e.Context.logo_rows

    def __init__(self, args):
        self.build = os.path.abspath(args.build)
        self.app = self.build
        self.credit = args.credit
        self._logo = None
        self.out = os.path.abspath(args.out)
        tests = os.path.join(self.build, "tests")
        self.zok = os.path.join(tests, "zok.exe")
        self.probe = os.path.join(tests, "wine", "zok_wine_probe.exe")
        self.clock = os.path.join(tests, "wine", "libzok_wine_fixed_clock.so")
        self.gate = os.path.join(tests, "wine", "libzok_wine_start_gate.so")
        self.answer = os.path.join(tests, "wine", "zok_wine_answer.exe")
        self.hung_window = os.path.join(tests, "wine", "zok_wine_hung_window.exe")
        self.editor = os.path.join(tests, "wine", "zok_wine_editor.exe")
        self.session = Session(os.path.join(self.build, "wine-e2e"), os.path.join(tests, "stubviewer.exe"))
        glyphs = os.path.join(tests, "wine", "zok_wine_glyphs.exe")
        # Through a file: the services Wine starts beside a program keep its output open while the server lives.
        tables = os.path.join(self.out, "glyphs.json")
        self.glyphs = e2e.Glyphs(["sh", "-c", 'f=$1; shift; "$@" >"$f" 2>"$f.err" </dev/null && cat "$f"', "sh", tables,
                                  *self.session.command([windows_path(glyphs)])])
        self.runs = []

    def run(self, name, kind=ZokRun, **options):
        r = kind(self, os.path.join(self.out, name), **options)
        self.runs.append(r)
        return r

    def done(self, run):
        run.cleanup()
        run.unmount()


# --- The harness on its own probe -----------------------------------------------------------------------


def probe_screen(run, outcome):
    s = run.wait_screen(lambda s: s.shows(1, 1, "PROBE", e2e.WHITE), "the probe's screen")
    check((s.image.width, s.image.height) == (640, 480), f"window of {s.image.width} x {s.image.height}")
    s.expect_row(1, [(1, "PROBE", e2e.WHITE)], "probe row 1")
    s.expect_row(2, [(1, outcome, e2e.WHITE)], "the drive's answer")
    s.expect_blank_rows(range(3, 31), "probe")
    run.save("probe.png", s)


# What the drive answers to the probe's append to "\zoklog.txt", and the log it keeps (None: no log, so no
# viewer either). Windows gives 19 (ERROR_WRITE_PROTECT) for a write-protected drive; Wine gives 5
# (ERROR_ACCESS_DENIED). A full drive takes the open and refuses the write with 112 (ERROR_DISK_FULL).
PROBE_DRIVES = [("rw", "written", b"probe\r\n"), ("ro", "open 5", None), ("full", "write 112", b"")]


def scenario_harness(ctx):
    """The harness's parts on the probe: drive letters of their own, the screen read back, a box answered
    both ways, the close button, the viewer waited for and zok.exe started after it."""
    for drive, outcome, log_bytes in PROBE_DRIVES:
        log(f"probe on a {drive} drive")
        run = ctx.run(f"drive-{drive}", kind=WineRunProbe, program=ctx.probe, drive=drive).start()
        probe_screen(run, outcome)
        run.key("Return")
        run.answer_dialog("Unhandled Error #70", "y", "dialog.png")
        if log_bytes is not None:
            run.wait_for_file("viewer.1.started", "the viewer started")
            viewer = run.starts("viewer")[0]
            check(viewer["args"] == [f"{run.letter}:\\zoklog.txt"], f"viewer arguments {viewer['args']}")
            check(viewer.get("log") == log_bytes, f"the viewer saw {viewer.get('log')!r}, expected {log_bytes!r}")
            # The program must be held by its viewer.
            time.sleep(0.5)
            check(run.alive() and not run.starts("zok"), "the program went on while its viewer was open")
            run.release("viewer.release")
        run.expect_exit_0()
        check(len(run.starts("viewer")) == (log_bytes is not None), f"viewer starts {run.starts('viewer')}")
        # zok.exe is not waited for: its start may come after the program's end.
        run.wait_for_start("zok")
        zok = run.starts("zok")
        check(len(zok) == 1 and zok[0]["args"] == [], f"zok.exe starts {zok}")
        check(zok[0]["cwd"] == f"{run.letter}:\\", f"zok.exe ran in {zok[0]['cwd']!r}")
        check(not zok[0]["ended"], "zok.exe did not outlive the program")
        run.expect_log(log_bytes)
        ctx.done(run)

    log("probe: No at the box")
    run = ctx.run("answer-no", kind=WineRunProbe, program=ctx.probe).start()
    probe_screen(run, "written")
    run.key("Return")
    run.answer_dialog("Unhandled Error #70", "n", "dialog.png")
    rc = run.wait_exit()
    check(rc == 3, f"exit status {rc} after No, expected 3")
    e2e.expect_nothing_started(run)
    ctx.done(run)

    log("probe: window closed")
    run = ctx.run("closed", kind=WineRunProbe, program=ctx.probe).start()
    probe_screen(run, "written")
    run.close_window()
    run.expect_exit_0()
    check(not run.starts("viewer") and not run.starts("zok"), "a stub was started")
    ctx.done(run)


# --- zokcrash.exe ---------------------------------------------------------------------------------------


def scenario_full_drive(ctx):
    # No byte free and no log: the open creates an empty log, its first line's write fails with 112.
    run = ctx.run("run", kind=ZokRun, drive="full").start()
    faults.write_refused_run(run, 41)
    run.wait_for_file("viewer.1.started", "the viewer started")
    viewer = run.starts("viewer")[0]
    check(viewer.get("log") == b"", f"the viewer saw {viewer.get('log')!r}")
    run.release("viewer.release")
    # The status screen is drawn over what the last error screen left, as with a full disk on Linux.
    e2e.restart_and_exit(run, exact=False)
    run.expect_log(b"")


def reach_viewer(run):
    """From the start to the viewer wait: the viewer is running and the window is frozen."""
    e2e.boot_then_notice(run)
    run.key("Return")
    run.wait_for_file("viewer.1.started", "the viewer started")


def expect_no_restart(run):
    """zok.exe is not waited for, so its start could come after the reporter's end: give it the time one
    takes here before looking."""
    time.sleep(2.0)
    check(not run.zok_started(), f"zok.exe was started: {run.starts('zok')}")


def scenario_viewer_wait(ctx):
    """A close or Break while the viewer is open ends the run at step 19's check point once the viewer has
    ended: exit 0 and nothing restarted. A Pause then holds the run there until a key ends it."""
    # Break as Ctrl+Scroll Lock: Wine turns Ctrl+Pause into Ctrl+Num Lock, which is a Pause.
    for how, stop in (("close", lambda run: run.close_window()),
                      ("break", lambda run: run.key("ctrl+Scroll_Lock"))):
        log(f"{how} while the viewer is open")
        run = ctx.run(f"stop-{how}", kind=ZokRun).start()
        reach_viewer(run)
        stop(run)
        # The request must wait for the viewer: the reporter is still there.
        time.sleep(0.5)
        check(run.alive(), f"{how}: the reporter ended while its viewer was open")
        run.release("viewer.release")
        rc = run.wait_exit()
        check(rc == 0, f"{how}: exit status {rc}; output: {run.output()}")
        expect_no_restart(run)
        check(run.starts("viewer")[0]["ended"], f"{how}: the viewer did not end")
        run.expect_log(e2e.BOOT_RECORD)
        ctx.done(run)

    log("Pause while the viewer is open")
    run = ctx.run("pause", kind=ZokRun).start()
    reach_viewer(run)
    run.key("Pause")
    run.release("viewer.release")
    # Paused at step 19's check point: no restart until a key ends the pause.
    time.sleep(2.0)
    check(run.alive() and not run.zok_started(), "the Pause pressed while the viewer was open was lost")
    run.key("space")
    e2e.restart_and_exit(run)
    run.expect_log(e2e.BOOT_RECORD)
    ctx.done(run)


# Characters outside any ANSI code page Wine picks for a Western locale, and one inside it.
INSTALL_FOLDER = "Z.O.K \u00f6 \u0417\u041e\u041a \u65e5\u672c"


def scenario_install_folder(ctx):
    """Installed in a folder whose name the ANSI code page cannot spell, started from another drive: the
    reporter still works in its own folder (its logo shown, the log at the root of that folder's drive, zok.exe
    started from beside it)."""
    run = ctx.run("run", kind=ZokRun, install=INSTALL_FOLDER).start()
    s = e2e.boot_then_notice(run)
    e2e.expect_notice(run, s)
    run.save("notice.png", s)
    run.key("Return")
    viewer = e2e.finish_normally(run, debug=False)
    check(viewer.get("log") == e2e.BOOT_RECORD, f"the viewer saw {viewer.get('log')!r}")
    run.expect_log(e2e.BOOT_RECORD)


def reporters_of(run):
    """The pids of the reporters of this run still alive: zokcrash.exe processes with the run's records."""
    mark = f"ZOK_E2E_OUT={run.env['ZOK_E2E_OUT']}".encode()
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/environ", "rb") as f:
                    environ = f.read().split(b"\0")
                with open(f"/proc/{name}/cmdline", "rb") as f:
                    cmdline = f.read()
            except OSError:
                continue
            if mark in environ and b"zokcrash.exe" in cmdline:
                found.append(int(name))
    return found


def scenario_tenth_error(ctx):
    run = ctx.run("run", kind=ZokRun, font=False, logo=False, drive="ro").start()
    failures = [(258, 33), (70, 40), (52, 41), (52, 42), (52, 43), (258, 107), (258, 108), (258, 108),
                (258, 110)]
    for count, (code, step) in enumerate(failures, start=1):
        logo_box = "Unhandled Error #9" if step < 109 else "Unhandled Error #5"
        log_box = "Unhandled Error #76" if count == 1 else "Unhandled Error #70"
        e2e.handle_error(run, code, step, count, [logo_box, log_box, "Unhandled Error #52"], answer="n")
    first = reporters_of(run)
    check(len(first) == 1, f"reporters before the tenth error: {first}")
    for i, caption in enumerate(["Unhandled Error #5", "Unhandled Error #70", "Unhandled Error #52"]):
        run.answer_dialog(caption, "y", f"dialog-10-{i + 1}.png")
    # The tenth error: no prompt, a fresh reporter instead, and the first one ends. No gate holds the fresh
    # start here, so the first reporter's last screen may be gone before it can be read.
    rc = run.wait_exit()
    check(rc == 0, f"exit status {rc}")
    deadline = time.monotonic() + e2e.DEADLINE
    while True:
        fresh = [p for p in reporters_of(run) if p not in first]
        boxes = e2e.dialogs()
        windows = [w for w in e2e.xdotool("search", "--onlyvisible", "--classname", ZokRun.WINDOW_CLASS,
                                          check_rc=False) if int(w) not in boxes]
        if fresh and windows:
            break
        check(time.monotonic() < deadline, f"no fresh reporter window (processes {fresh})")
        time.sleep(0.1)
    check(len(fresh) == 1, f"{len(fresh)} fresh reporters started")
    image = e2e.grab(int(windows[0]))
    if image is not None:
        image.write_png(os.path.join(run.out, "fresh.png"))
    log(f"fresh reporter {fresh[0]} seen; the session's end ends it")
    check(not run.starts("viewer") and not run.zok_started(), "the viewer or zok.exe was started")
    check(run.crash_log() is None, "the read-only drive got a log")


def expected_icon(ctx):
    """The logo as the window icon: sampled down to 32 x 32, in the palette's nearest colours, opaque."""
    rows = ctx.logo_rows()
    height, width = len(rows), len(rows[0])
    g = ctx.glyphs
    icon = []
    for y in range(32):
        for x in range(32):
            r, gr, b = g.palette[g.nearest(rows[y * height // 32][x * width // 32])]
            icon.append(0xFF000000 | r << 16 | gr << 8 | b)
    return icon


HUNG_CONTROL = "zok hung control"


def reads_as_hung(ctx, caption):
    """IsHungAppWindow for the window of that caption, asked from inside the prefix."""
    done = subprocess.run(ctx.session.command([windows_path(ctx.hung_window), "check", caption]),
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    check(done.returncode in (0, 1), f"IsHungAppWindow of {caption!r}: status {done.returncode}")
    return done.returncode == 1


def scenario_not_hung(ctx):
    """Ten seconds into the viewer wait the frozen window is not taken as hung, while a window that stopped
    reading its queue as long ago is; a Pause pressed at the start of the wait still holds the run at the
    check point after it."""
    control = subprocess.Popen(ctx.session.command([windows_path(ctx.hung_window), "freeze", HUNG_CONTROL]),
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        run = ctx.run("run", kind=ZokRun).start()
        reach_viewer(run)
        run.key("Pause")
        time.sleep(10.0)
        check(reads_as_hung(ctx, HUNG_CONTROL),
              "the control window, frozen for as long, does not read as hung: the check would prove nothing")
        check(not reads_as_hung(ctx, f"{e2e.TITLE} -- {ctx.credit}"),
              "the reporter's window reads as hung after 10 s of the viewer wait")
        log("after 10 s of waiting: the control reads as hung, the reporter does not")
        check(run.alive() and not run.zok_started(), "the reporter went on while its viewer was open")
        run.release("viewer.release")
        time.sleep(2.0)
        check(run.alive() and not run.zok_started(), "the Pause pressed during the viewer wait was lost")
        run.key("space")
        e2e.restart_and_exit(run)
        run.expect_log(e2e.BOOT_RECORD)
    finally:
        os.killpg(control.pid, signal.SIGKILL)
        control.wait()


def scenario_covered_window(ctx):
    """During the viewer wait, under openbox (which keeps no picture of a covered window), another program's
    window is moved over the reporter's and away again: while the viewer is still open, the reporter's
    window shows the whole status screen, repainted from its last frame. (Wine's X11 driver repaints from a
    surface of its own as well, so here this guards the paints dispatched during the wait rather than
    showing a black window without them, as openbox does on Linux.)"""
    run = ctx.run("run", kind=ZokRun).start()
    reach_viewer(run)
    s = run.wait_screen(lambda s: s.shows(7, 1, e2e.OPENING, e2e.WHITE), "the status screen")
    e2e.expect_status(run, s, debug=False)
    reporter = run.window()
    x, y, w, h = e2e.geometry(reporter)
    cover = subprocess.Popen(["xlogo", "-name", "zokcover", "-geometry", f"{w - 40}x{h // 2}+{x + 20}+{y + 10}"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + e2e.DEADLINE
        while True:
            found = e2e.xdotool("search", "--onlyvisible", "--classname", "zokcover", check_rc=False)
            if found:
                break
            check(time.monotonic() < deadline, "the covering window did not appear")
            time.sleep(0.1)
        e2e.expect_redrawn_once_uncovered(run, found[0])
        check(run.alive() and not run.zok_started() and not run.starts("viewer")[0]["ended"],
              "the viewer wait ended early")
        log("the reporter's window showed the status screen again once uncovered, the viewer still open")
    finally:
        cover.terminate()
        cover.wait()
    run.release("viewer.release")
    e2e.restart_and_exit(run)
    run.expect_log(e2e.BOOT_RECORD)
    ctx.done(run)


ICON_RUNS = 20


def scenario_icon(ctx):
    """The window shows the logo as its icon by the notice, run after run (SDL alone changed only the class
    icon, and the title bar kept the default one now and then)."""
    want = expected_icon(ctx)
    # One drive for all the runs: the letters are few.
    run = ctx.run("run", kind=ZokRun)
    for n in range(1, ICON_RUNS + 1):
        run.wid = None
        run.start()
        e2e.boot_then_notice(run)
        # Wine passes the icon on to the X server by itself: give it a moment.
        deadline = time.monotonic() + 2.0
        while True:
            icon = net_wm_icons(run.window()).get((32, 32))
            if icon == want or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        check(icon is not None, f"run {n}: the window has no 32 x 32 icon")
        differ = sum(1 for got, expected in zip(icon, want) if got != expected)
        check(differ == 0, f"run {n}: {differ} of the icon's 1024 pixels are not the logo's")
        run.close_window()
        run.expect_exit_0()
    log(f"the logo was the icon in all {ICON_RUNS} runs")


# --- The log in the editors people use (tests/wine/editor.c) -------------------------------------------

EDITOR_HOME = "zok-editors"
# How long the reporter looks for the log's window when no process of its own shows it (kWindowLookMs).
WINDOW_LOOK = 5.0
LOG_WINDOW = "zoklog\\.txt - "

# Where the single-instance editor is installed in the prefix: as the editors the reporter knows, with what
# they have beside them, and under names it does not know.
EDITOR_FILES = {
    "npp/notepad++.exe": "editor",
    "vscode/Code.exe": "editor",
    "vscode/resources/app/out/cli.js": "script",
    "sublime/sublime_text.exe": "editor",
    "sublime/subl.exe": "editor",
    "plain/plainpad.exe": "editor",
    "launch/launcher.exe": "editor",
    "quiet/quietpad.exe": "editor",
}


def editor_path(relative):
    return "C:\\" + EDITOR_HOME + "\\" + relative.replace("/", "\\")


# name, the .txt association, the instance's program and the name on its window, and what the program the
# reporter started must have been given (its record's lines) for the wait to be the editor's waiting form.
EDITOR_CASES = [
    ("Notepad++", f'"{editor_path("npp/notepad++.exe")}" "%1"', "npp/notepad++.exe", "notepad++",
     ["notepad++", "-multiInst", "-nosession"]),
    ("VS Code", f'"{editor_path("vscode/Code.exe")}" "%1"', "vscode/Code.exe", "Code",
     ["Code", editor_path("vscode/resources/app/out/cli.js"), "--wait", "ELECTRON_RUN_AS_NODE=1"]),
    ("Sublime Text", f'"{editor_path("sublime/sublime_text.exe")}" "%1"', "sublime/sublime_text.exe",
     "sublime_text", ["subl", "--wait"]),
    ("an unknown editor", f'"{editor_path("plain/plainpad.exe")}" "%1"', "plain/plainpad.exe", "plainpad",
     ["plainpad"]),
    ("a launcher of an unknown editor",
     f'"{editor_path("launch/launcher.exe")}" --launch "{editor_path("plain/plainpad.exe")}" "%1"',
     "plain/plainpad.exe", "plainpad", ["launcher", "--launch"]),
]


def install_editors(ctx):
    session = ctx.session
    home = os.path.join(session.env["WINEPREFIX"], "drive_c", EDITOR_HOME)
    shutil.rmtree(home, ignore_errors=True)
    for relative, kind in EDITOR_FILES.items():
        path = os.path.join(home, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if kind == "editor":
            shutil.copy(ctx.editor, path)
        else:
            with open(path, "w") as f:
                f.write("// the command-line script of the editor's stand-in\n")
    for base, dirs, files in os.walk(home):
        for name in [base, *(os.path.join(base, n) for n in dirs + files)]:
            os.chown(name, session.user.pw_uid, session.user.pw_gid)


def set_text_association(ctx, command):
    """Text files open with `command` in the prefix, as the prefix sets its stub viewer."""
    session = ctx.session
    value = command.replace("\\", "\\\\").replace('"', '\\"')
    reg = os.path.join(session.env["TMPDIR"], "zok-editors.reg")
    with open(reg, "w", newline="") as f:
        f.write('REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\.txt]\r\n@="txtfile"\r\n\r\n')
        f.write(f'[HKEY_CLASSES_ROOT\\txtfile\\shell\\open\\command]\r\n@="{value}"\r\n\r\n')
    os.chown(reg, session.user.pw_uid, session.user.pw_gid)
    done = subprocess.run(session.command(["regedit", "/S", windows_path(reg)]), stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    check(done.returncode == 0, f"regedit: status {done.returncode}")


def editor_pids(ctx):
    """The editors running in this scenario's prefix (another build's scenario may run beside it)."""
    prefix = f"WINEPREFIX={ctx.session.env['WINEPREFIX']}".encode()
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/cmdline", "rb") as f:
                    cmdline = f.read()
                with open(f"/proc/{name}/environ", "rb") as f:
                    environ = f.read().split(b"\0")
            except OSError:
                continue
            if EDITOR_HOME.encode() in cmdline and prefix in environ:
                found.append(int(name))
    return found


def end_editors(ctx):
    """The editors of a case end (by their ids) before the next case begins."""
    for pid in editor_pids(ctx):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + e2e.DEADLINE
    while editor_pids(ctx):
        check(time.monotonic() < deadline, f"editors left running: {editor_pids(ctx)}")
        time.sleep(0.05)
    # Wine takes the windows of a killed program down a moment after it: none may be taken for the next
    # case's.
    while e2e.windows_named(LOG_WINDOW):
        check(time.monotonic() < deadline, "the log's windows stay after their editors ended")
        time.sleep(0.05)


def log_window(run):
    """The title of the log's window in this run: the log's path on the run's drive, then the editor."""
    return f"^{run.letter}:\\\\zoklog\\.txt - "


def wait_for_window(pattern, what):
    deadline = time.monotonic() + e2e.DEADLINE
    while True:
        found = [int(w) for w in e2e.xdotool("search", "--onlyvisible", "--name", pattern, check_rc=False)]
        if found:
            return found[0]
        check(time.monotonic() < deadline, f"no window for {what}")
        time.sleep(0.05)


def start_instance(ctx, relative, title):
    """The editor's instance started by the user before the reporter runs: its process, once its window is
    up."""
    proc = subprocess.Popen(ctx.session.command([editor_path(relative)]), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    wait_for_window(f"^{re.escape(title)}$", f"the instance of {title}")
    return proc


def expect_instance(how, title, proc=None):
    """The editor's instance is still there: its window (found by its title, since Wine may give a window
    another X window meanwhile, and a search that meets a dying window ends early) and, for one the user
    started, its process."""
    check(proc is None or proc.poll() is None, f"{how}: the instance's process ended with {proc and proc.returncode}")
    deadline = time.monotonic() + 2.0
    while not e2e.windows_named(f"^{re.escape(title)}$"):
        check(time.monotonic() < deadline, f"{how}: the instance's window is gone")
        time.sleep(0.1)


def editor_records(run):
    found, n = [], 1
    while os.path.exists(os.path.join(run.records, f"editor.{n}.args")):
        with open(os.path.join(run.records, f"editor.{n}.args"), encoding="utf-8") as f:
            found.append(f.read().splitlines())
        n += 1
    return found


def expect_waiting_form(run, name, wanted):
    """Some start of the editor's, by the reporter, was given each of `wanted` exactly once."""
    records = editor_records(run)
    check(any(all(r.count(w) == 1 for w in wanted) for r in records),
          f"{name}: no start was given {wanted}; starts: {records}")


def time_to_zok(run):
    """Seconds until zok.exe is started, from now: its start as the gate holds it, for expect_restart."""
    start = time.monotonic()
    path = os.path.join(run.records, "zok.waiting")
    while not os.path.exists(path):
        check(time.monotonic() - start < e2e.DEADLINE, "zok.exe was not started")
        time.sleep(0.01)
    return time.monotonic() - start


def again(run):
    """The same drive for the next start, its records and log gone: the drive letters are few."""
    if run.proc is not None:
        e2e.Run.cleanup(run)
    for name in os.listdir(run.records):
        os.remove(os.path.join(run.records, name))
    if os.path.exists(os.path.join(run.drive, "zoklog.txt")):
        os.remove(os.path.join(run.drive, "zoklog.txt"))
    run.wid = None
    return run.start()


def scenario_editors(ctx):
    """The log opened in a single-instance editor under the names the reporter knows and under others, with
    its instance running first or not: Z.O.K starts only once the log's window is closed, and the instance's
    own window stays. Closing the reporter's window during the wait ends the run once the log is closed and
    leaves the editor open; a reporter ended from outside leaves it open too. A program that shows no window
    is waited for no longer than the window look."""
    install_editors(ctx)
    # A fresh Wine server starts its desktop process inside the job of the first program that looks at
    # windows: one of ours does first (its answer, 2 for no such window, is of no interest).
    subprocess.run(ctx.session.command([windows_path(ctx.hung_window), "check", "no such window"]),
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    delays = []
    try:
        for index, (name, command, instance_program, instance_title, wanted) in enumerate(EDITOR_CASES):
            set_text_association(ctx, command)
            run = ctx.run(re.sub(r"\W+", "-", name), kind=ZokRun)
            for first in (True, False):
                how = f"{name}, instance {'running first' if first else 'not running'}"
                log(how)
                instance = start_instance(ctx, instance_program, instance_title) if first else None
                again(run)
                e2e.boot_then_notice(run)
                run.key("Return")
                document = wait_for_window(log_window(run), f"{how}: the log")
                # Past the window look's bound: a wait that ended with it would show here.
                time.sleep(WINDOW_LOOK + 1.0)
                check(run.alive() and not run.zok_started(), f"{how}: Z.O.K started while the log is open")
                x_close(document)
                delay = time_to_zok(run)
                delays.append((how, delay))
                log(f"{how}: Z.O.K started {delay:.2f} s after the log's window was closed")
                # The editors' windows may stand over the reporter's: its screen is not read here.
                run.expect_restart(screen=False)
                expect_waiting_form(run, how, wanted)
                # The instance that the start made (Notepad++'s own copy makes none) stays open too.
                if instance is not None or name != "Notepad++":
                    expect_instance(how, instance_title, instance)
                end_editors(ctx)

            # A stop request while the log is open, over the editor's window: the reporter's close button,
            # or Break (as Ctrl+Scroll Lock, see scenario_viewer_wait) once the user has gone back to the
            # reporter's window, by turns.
            stop = "closed" if index % 2 == 0 else "stopped by Break"
            log(f"{name}: the reporter {stop} while the log is open")
            instance = start_instance(ctx, instance_program, instance_title)
            again(run)
            e2e.boot_then_notice(run)
            run.key("Return")
            document = wait_for_window(log_window(run), f"{name}: the log")
            if index % 2 == 0:
                run.close_window()
            else:
                run.key("ctrl+Scroll_Lock")
            time.sleep(2.5)
            check(run.alive(), f"{name}: the reporter ended while the log was open")
            x_close(document)
            rc = run.wait_exit()
            check(rc == 0, f"{name}, {stop}: exit status {rc}; output: {run.output()}")
            expect_no_restart(run)
            expect_instance(f"{name}, {stop}", instance_title, instance)
            ctx.done(run)
            end_editors(ctx)

        log("the reporter ended from outside while the log is open")
        set_text_association(ctx, EDITOR_CASES[0][1])
        run = ctx.run("killed", kind=ZokRun).start()
        e2e.boot_then_notice(run)
        run.key("Return")
        document = wait_for_window(log_window(run), "the log")
        # The reporter's process alone: the programs Wine starts from it share its process group.
        os.kill(run.proc.pid, signal.SIGKILL)
        run.proc.wait()
        time.sleep(1.0)
        check(e2e.window_name(document) is not None, "the editor ended with the reporter's job")
        ctx.done(run)
        end_editors(ctx)

        log("a program that shows no window")
        set_text_association(ctx, f'"{editor_path("quiet/quietpad.exe")}" --no-window "%1"')
        run = ctx.run("no-window", kind=ZokRun).start()
        e2e.boot_then_notice(run)
        run.key("Return")
        delay = time_to_zok(run)
        log(f"no window: Z.O.K started {delay:.2f} s after Enter")
        check(WINDOW_LOOK - 0.5 <= delay <= WINDOW_LOOK + 5.0,
              f"no window: Z.O.K started {delay:.2f} s after Enter, not after the {WINDOW_LOOK} s look")
        run.expect_restart()
        ctx.done(run)
    finally:
        end_editors(ctx)
        set_text_association(ctx, f'"{windows_path(ctx.session.viewer)}" "%1"')
    for how, delay in delays:
        log(f"delay: {delay:.2f} s  {how}")


SCENARIOS = {
    "harness": scenario_harness,
    "tenth_error": scenario_tenth_error,
    # The walks written once, in tests/e2e/run.py.
    "clean": e2e.scenario_clean,
    "no_font": lambda ctx: e2e.walk_without_font(ctx.run("run", font=False).start()),
    "no_logo": e2e.scenario_no_logo,
    "read_only": e2e.scenario_read_only,
    "full_drive": scenario_full_drive,
    "window_closed": e2e.scenario_window_closed,
    "install_folder": scenario_install_folder,
    "viewer_wait": scenario_viewer_wait,
    "icon": scenario_icon,
    "not_hung": scenario_not_hung,
    "covered_window": scenario_covered_window,
    "editors": scenario_editors,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--build", required=True, help="the Windows build folder")
    parser.add_argument("--out", required=True, help="folder for the runs' drives, pictures and records")
    parser.add_argument("--credit", default=" Written by the Z.O.K team for the Z.O.K desktop.")
    args = parser.parse_args()

    if not os.environ.get("DISPLAY"):
        print("wine e2e: DISPLAY is not set; run under tests/wine/session", file=sys.stderr)
        return 1
    if os.geteuid() != 0:
        print("wine e2e: must run as root (private mounts, runs as another user)", file=sys.stderr)
        return 1
    for tool in ("xdotool", "xwd", "unshare", "setpriv", "wineserver"):
        if shutil.which(tool) is None:
            print(f"wine e2e: {tool} is missing", file=sys.stderr)
            return 1
    if os.environ.get(NAMESPACE_MARK) != str(os.getppid()):
        # Into a mount namespace of our own: the drives' mounts and the wine server end with us.
        env = dict(os.environ, **{NAMESPACE_MARK: str(os.getpid())})
        return subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable,
                               os.path.abspath(__file__), *sys.argv[1:]], env=env).returncode

    os.makedirs(args.out, exist_ok=True)
    ctx = None
    try:
        ctx = Context(args)
        SCENARIOS[args.scenario](ctx)
    except Failure as failure:
        print(f"wine e2e {args.scenario}: FAILED: {failure}", file=sys.stderr)
        for r in ctx.runs if ctx else []:
            if r.proc is not None:
                print(f"--- output of {r.out}:\n{r.output()}", file=sys.stderr)
        return 1
    finally:
        if ctx is not None:
            for r in ctx.runs:
                r.cleanup()
                r.unmount()
            ctx.session.close()
    print(f"wine e2e {args.scenario}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
