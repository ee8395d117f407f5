#!/usr/bin/env python3
"""The crash log in the real desktop editors Debian ships, each the default application for text/plain on a
private session bus under a real window manager: first with the editor not running, then with it already
open on a document of the user's. The log's window is seen, Z.O.K is not started while it is open and is
started once it is closed, and the user's own window stays open with its document.

Built on run.py (its drive, screens and stubs); the scenarios here are added to run.py's table.

usage: editors.py SCENARIO --app DIR --out DIR --glyphs EXE --gate LIB --close EXE [--credit TEXT]
"""

import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import faults  # noqa: E402
import run as e2e  # noqa: E402
from run import (BOOT_RECORD, Failure, check, log, boot_then_notice,  # noqa: E402
                 expect_notice, finish_normally, restart_and_exit, window_name, windows_named)

# Each editor: its program and its desktop file in /usr/share/applications.
EDITORS = {
    "gedit": ("gedit", "org.gnome.gedit.desktop"),
    "gnome_text_editor": ("gnome-text-editor", "org.gnome.TextEditor.desktop"),
    "mousepad": ("mousepad", "org.xfce.mousepad.desktop"),
    "pluma": ("pluma", "pluma.desktop"),
    "geany": ("geany", "geany.desktop"),
    "featherpad": ("featherpad", "featherpad.desktop"),
    # Debian's desktop file runs emacsclient inside `sh -c`; with no Emacs running, its server is started
    # for it.
    "emacsclient": ("emacsclient", "emacsclient.desktop"),
}
# The user's own copy, where it is not the program itself: an Emacs with its server running.
USER_COPY = {"emacsclient": "emacs -f server-start"}

# How long the reporter is given to go on wrongly while the log is open.
HOLD = 2.0


def wait_for(what, condition, deadline=e2e.DEADLINE):
    end = time.monotonic() + deadline
    while True:
        found = condition()
        if found:
            return found
        check(time.monotonic() < end, f"timed out waiting for {what}")
        time.sleep(0.1)


def started_after(run, since):
    """Seconds from `since` to Z.O.K's start (held at the gate), looked at every 10 ms."""
    end = time.monotonic() + e2e.DEADLINE
    while not os.path.exists(os.path.join(run.out, "zok.waiting")):
        check(time.monotonic() < end, "timed out waiting for Z.O.K's start")
        time.sleep(0.01)
    return time.monotonic() - since


def framed_probe():
    """True once the window manager has framed (and so manages) a probe window of its own."""
    probe = subprocess.Popen(["xlogo", "-name", "zokwmprobe"], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        end = time.monotonic() + 2.0
        while time.monotonic() < end:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", "zokwmprobe"],
                                   capture_output=True, text=True).stdout.split()
            for wid in found:
                extents = subprocess.run(["xprop", "-id", wid, "_NET_FRAME_EXTENTS"], capture_output=True,
                                         text=True).stdout
                if "=" in extents:
                    return True
            time.sleep(0.05)
        return False
    finally:
        probe.terminate()
        probe.wait()


class Desktop:
    """What the user's session has: openbox managing the display and a session bus of its own."""

    def __init__(self, run):
        self.procs = []
        if subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True,
                          text=True).stdout.find("window id") < 0:
            self.procs.append(subprocess.Popen(["openbox", "--sm-disable"], stdin=subprocess.DEVNULL,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            wait_for("openbox", lambda: "window id" in subprocess.run(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True).stdout)
            # openbox names itself before it manages windows: a window mapped in that moment can stay
            # unmapped for good. The reporter starts only once a probe window has been given a frame.
            wait_for("openbox to manage a window", framed_probe)
        address = f"unix:path={os.path.join(run.out, 'bus')}"
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                                f"--address={address}"], env=run.env, stdout=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, text=True)
        self.procs.append(bus)
        line = bus.stdout.readline().strip()
        check(line.startswith("unix:"), f"the private bus did not start: {line!r}")
        run.env["DBUS_SESSION_BUS_ADDRESS"] = line

    def close(self):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def prepare(run, program, desktop_id):
    """The editor's own desktop file as the user's default for text/plain, the system's schemas and
    data behind the run's own folders."""
    data = run.env["XDG_DATA_HOME"]
    os.symlink(os.path.join("/usr/share/applications", desktop_id), os.path.join(data, "applications", desktop_id))
    with open(os.path.join(run.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write(f"[Default Applications]\ntext/plain={desktop_id}\n")
    run.env["XDG_DATA_DIRS"] = f"{data}:/usr/share"
    run.env["XDG_CACHE_HOME"] = os.path.join(run.env["HOME"], ".cache")
    runtime = os.path.join(run.out, "runtime")
    os.makedirs(runtime, mode=0o700)
    run.env["XDG_RUNTIME_DIR"] = runtime
    # No accessibility bus to look for: it is not part of what is tested, and its time-out slows starts.
    run.env["NO_AT_BRIDGE"] = "1"
    tmp = os.path.join(run.out, "tmp")
    os.makedirs(tmp)
    run.env["TMPDIR"] = tmp
    check(shutil.which(program) is not None, f"{program} is not installed (scripts/deps)")


def open_beside(run, program, document, then=""):
    """The user's editor on `document`, started in the reporter's mount namespace before the reporter, so
    that an instance of it is running and can see the reporter's drive; `then` runs once its window is
    there, before the reporter starts."""
    with open(os.path.join(run.out, "beside.sh"), "w") as f:
        f.write(f"setsid {program} '{document}' </dev/null >'{run.out}/user-editor.out' 2>&1 &\n"
                f"echo $! > '{run.out}/user-editor.pid'\n"
                f"i=0; while [ $i -lt 300 ] && ! xdotool search --name 'mine\\.txt' >/dev/null 2>&1; do\n"
                f"  sleep 0.1; i=$((i + 1)); done\n"
                f"{then}\n"
                f"touch '{run.out}/beside.ready'\n")


def user_editor(run):
    path = os.path.join(run.out, "user-editor.pid")
    return int(open(path).read()) if os.path.exists(path) else None


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie has ended too.
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0] != "Z"


def editor_run(ctx, editor, already_open, locked_tmpdir=False):
    """`locked_tmpdir`: TMPDIR, where the user's running copy has its socket, takes no new folder (made
    immutable once that copy is up): the editor's private TMPDIR is made in XDG_RUNTIME_DIR instead."""
    program, desktop_id = EDITORS[editor]
    name = ("open" if already_open else "first") + ("-locked-tmpdir" if locked_tmpdir else "")
    run = ctx.run(name)
    prepare(run, program, desktop_id)
    tmp = run.env["TMPDIR"]
    desktop = Desktop(run)
    mine = os.path.join(run.out, "mine.txt")
    with open(mine, "w") as f:
        f.write("the user's own notes\n")
    user_windows = []
    try:
        if already_open:
            open_beside(run, USER_COPY.get(editor, program), mine, then=f"chattr +i '{tmp}'" if locked_tmpdir else "")
        run.start()
        s = boot_then_notice(run)
        expect_notice(run, s)
        if already_open:
            user_windows = windows_named(r"mine\.txt")
            check(user_windows, f"the user's {program} window did not appear")
        run.key("Return")
        def shown():
            named = windows_named(r"zoklog\.txt")
            if any(w in user_windows for w in named):
                raise Failure(f"the log was handed to the user's own {program} window")
            return named

        log_windows = wait_for("the log's window", shown)
        log(f"{program}: the log is shown in window {log_windows} ({window_name(log_windows[0])!r})")
        # The reporter must be held by the editor: give it the chance to go on wrongly.
        time.sleep(HOLD)
        check(run.alive(), "the reporter ended while the log was still open")
        # The reporter's screen is not read here: the editor's window covers it.
        check(not run.starts("zok") and not os.path.exists(os.path.join(run.out, "zok.waiting")),
              "Z.O.K was started while the log was still open")
        if already_open:
            check(all(window_name(w) is not None for w in user_windows), "the user's window went")
        for wid in log_windows:
            subprocess.run([ctx.close, str(wid)], check=False)
        delay = started_after(run, time.monotonic())
        log(f"{program} ({'already open' if already_open else 'not running'}): Z.O.K started "
            f"{delay:.2f} s after the log was closed")
        # The window manager may stack the user's own window over the reporter's once the log's is gone
        # (seen on two cores: the restart message read back as the editor's white page). The user looks at
        # the reporter's window: bring it up before reading it.
        e2e.xdotool("windowraise", str(run.window()))
        restart_and_exit(run)
        if already_open:
            pid = user_editor(run)
            check(pid is not None and alive(pid), "the user's editor ended with the log")
            still = [w for w in windows_named(r"mine\.txt") if w in user_windows]
            check(still, f"the user's window on mine.txt went; windows now {windows_named('.')}")
        run.expect_log(BOOT_RECORD)
        for where in ("TMPDIR", "XDG_RUNTIME_DIR"):
            left = [n for n in os.listdir(run.env[where]) if n.startswith("zokcrash-")]
            check(not left, f"the reporter left {left} in {where}")
        log(f"{program} ({'already open' if already_open else 'not running'}): waited for until the log "
            "was closed")
    finally:
        if locked_tmpdir:
            subprocess.run(["chattr", "-i", tmp], check=False)
        if editor == "emacsclient":
            # The server that emacsclient started (or the user's Emacs) outlives the run otherwise.
            subprocess.run(["emacsclient", "-e", "(kill-emacs)"], env=run.env, capture_output=True, timeout=20)
        pid = user_editor(run)
        if pid is not None:
            try:
                os.killpg(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        run.cleanup()
        desktop.close()


def stub_editor(run, windows=None):
    """The single-instance stub editor as the default for text/plain: not known to the reporter."""
    exe = os.environ.get("ZOK_E2E_STUB_EDITOR", "")
    check(os.path.exists(exe), f"ZOK_E2E_STUB_EDITOR names no program: {exe!r}")
    with open(os.path.join(run.env["XDG_DATA_HOME"], "applications", "stubeditor.desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=Stub editor\nExec={exe} %f\nMimeType=text/plain;\n")
    with open(os.path.join(run.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\ntext/plain=stubeditor.desktop\n")
    run.env["ZOK_E2E_EDITOR_SOCKET"] = os.path.join(run.out, "stubeditor.sock")
    if windows:
        run.env["ZOK_E2E_EDITOR_WINDOWS"] = windows
    return exe


def zok_waiting(run):
    return os.path.exists(os.path.join(run.out, "zok.waiting"))


def unknown_editor_run(ctx, case):
    """An editor not in the table that hands the log to its running copy and ends at once: the copy's
    window that names the log is waited for; without one, the reporter goes on once the look is over."""
    run = ctx.run(case)
    exe = stub_editor(run, windows="none" if case == "running-no-window" else None)
    desktop = Desktop(run)
    mine = os.path.join(run.out, "mine.txt")
    with open(mine, "w") as f:
        f.write("the user's own notes\n")
    try:
        running = case.startswith("running")
        if running:
            open_beside(run, exe, mine)
        run.start()
        s = boot_then_notice(run)
        expect_notice(run, s)
        user_windows = windows_named(r"mine\.txt") if running else []
        check(user_windows or not running, "the user's stub editor window did not appear")
        asked = time.monotonic()
        run.key("Return")
        if case == "running-no-window":
            wait_for("Z.O.K's start", lambda: zok_waiting(run), deadline=WINDOW_LOOK + LOOKUP_LIMIT)
            took = time.monotonic() - asked
            check(took >= WINDOW_LOOK, f"the reporter went on {took:.2f} s after Enter, before the look was over")
            check(not windows_named(r"zoklog\.txt"), "the stub showed the log after all")
            log(f"handed over, no window: Z.O.K started {took:.2f} s after Enter")
        else:
            log_windows = wait_for("the log's window", lambda: windows_named(r"zoklog\.txt"))
            check(not any(w in user_windows for w in log_windows), "the log went to the user's window")
            time.sleep(HOLD)
            check(run.alive() and not run.starts("zok") and not zok_waiting(run),
                  "Z.O.K was started while the log was still open")
            for wid in log_windows:
                subprocess.run([ctx.close, str(wid)], check=False)
            delay = started_after(run, time.monotonic())
            log(f"stub editor ({case}): Z.O.K started {delay:.2f} s after the log was closed")
        restart_and_exit(run)
        if running:
            pid = user_editor(run)
            check(pid is not None and alive(pid), "the user's editor ended with the log")
            check([w for w in windows_named(r"mine\.txt") if w in user_windows], "the user's window went")
        run.expect_log(BOOT_RECORD)
    finally:
        pid = user_editor(run)
        if pid is not None:
            try:
                os.killpg(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        run.cleanup()
        desktop.close()


# The reporter's look for the window of an editor that handed the log over, and the time a loaded machine
# may take beyond it.
WINDOW_LOOK = 3.0


def scenario_unknown_editor(ctx):
    for case in ("running-window", "not-running", "running-no-window"):
        unknown_editor_run(ctx, case)


def scenario_covered_window(ctx):
    """Under openbox, which keeps no picture of a covered window: the viewer's window is moved over the
    reporter's and away again, and while the viewer is still open the reporter's window shows the whole
    status screen, drawn again from its last frame."""
    run = ctx.run("run")
    stub_editor(run)
    desktop = Desktop(run)
    try:
        run.start()
        s = boot_then_notice(run)
        expect_notice(run, s)
        run.key("Return")
        viewer = wait_for("the viewer's window", lambda: windows_named(r"zoklog\.txt"))[0]
        # The status screen as drawn before the viewer step is what the window showed last.
        e2e.expect_redrawn_once_uncovered(run, viewer)
        check(window_name(viewer) is not None and run.alive() and not zok_waiting(run),
              "the viewer's wait ended early")
        log("the reporter's window showed the status screen again once uncovered, the viewer still open")
        subprocess.run([ctx.close, str(viewer)], check=False)
        restart_and_exit(run)
        run.expect_log(BOOT_RECORD)
    finally:
        run.cleanup()
        desktop.close()


# The exit status that tells CTest a scenario was skipped.
SKIPPED = 77


def scenario(editor):
    def run_both(ctx):
        if e2e.sanitizer_runtime(os.path.join(ctx.app, "zokcrash")):
            # The editors inherit what is preloaded for the reporter, and a sanitizer build's frozen clock
            # stops their main loops: the editors are tried with the plain build.
            print(f"e2e editor_{editor}: skipped in a sanitizer build", file=sys.stderr)
            sys.exit(SKIPPED)
        editor_run(ctx, editor, already_open=False)
        editor_run(ctx, editor, already_open=True)
        if editor == "pluma":
            probe = os.path.join(ctx.out, "chattr-probe")
            os.makedirs(probe, exist_ok=True)
            if subprocess.run(["chattr", "+i", probe], capture_output=True).returncode != 0:
                log("pluma with a TMPDIR that takes no folder: not tried, chattr +i does not work here")
                return
            subprocess.run(["chattr", "-i", probe], check=True)
            editor_run(ctx, editor, already_open=True, locked_tmpdir=True)
    return run_both


def scenario_no_mime_cache(ctx):
    """No list names a default and there is no MIME cache (no desktop-file-utils): GIO alone knows no
    program for text/plain, but the desktop's own tools take the desktop file that lists the type, and so
    does the reporter, instead of a pager in a terminal."""
    run = ctx.run("run")
    os.remove(os.path.join(run.env["XDG_CONFIG_HOME"], "mimeapps.list"))
    apps = os.path.join(run.env["XDG_DATA_HOME"], "applications")
    check(not os.path.exists(os.path.join(apps, "mimeinfo.cache")), "the run has a MIME cache")
    # A second program for the type, of a lower preference, which must not be taken.
    with open(os.path.join(apps, "aaa-other.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/false %f\nMimeType=text/plain;\n"
                "InitialPreference=-1\n")
    gio = subprocess.run(["gio", "mime", "text/plain"], env=run.env, capture_output=True, text=True)
    check("No default applications" in gio.stdout, f"GIO found a default: {gio.stdout!r}")
    if shutil.which("xdg-mime"):
        named = subprocess.run(["xdg-mime", "query", "default", "text/plain"], env=run.env, capture_output=True,
                               text=True).stdout.strip()
        check(named == "stubviewer.desktop", f"xdg-mime names {named!r}")
    run.start()
    s = boot_then_notice(run)
    expect_notice(run, s)
    run.key("Return")
    finish_normally(run, debug=False)
    run.expect_log(BOOT_RECORD)
    log("no MIME cache: the desktop file that lists text/plain opened the log and was waited for")


def scenario_pager_escapes(ctx):
    """No program for text files at all: the log is shown by `more` (the pager of a minimal Debian) in
    xterm, and the escape sequences someone appended to the shared log are shown as text, not obeyed (one
    would set the terminal's title)."""
    run = ctx.run("run")
    os.remove(os.path.join(run.env["XDG_CONFIG_HOME"], "mimeapps.list"))
    os.remove(os.path.join(run.env["XDG_DATA_HOME"], "applications", "stubviewer.desktop"))
    tools = os.path.join(run.out, "tools")
    os.makedirs(tools)
    os.symlink(shutil.which("more"), os.path.join(tools, "pager"))
    run.env["PATH"] = f"{tools}:{run.env['PATH']}"
    # More lines than the terminal has, so that more waits at its prompt with the escapes shown.
    old = b"\x1b]0;PWNED\x07\x1b[2J\x9b2J" + b"".join(b"old record %d\r\n" % i for i in range(200))
    faults.shape(run, old=old).start()
    s = boot_then_notice(run)
    expect_notice(run, s)
    run.key("Return")
    terminal = wait_for("the pager's terminal", lambda: [int(w) for w in e2e.xdotool(
        "search", "--onlyvisible", "--class", "xterm", check_rc=False)])
    time.sleep(HOLD)
    check(not windows_named("PWNED"), "the log's escape sequence set the terminal's title")
    check(run.alive() and not os.path.exists(os.path.join(run.out, "zok.waiting")),
          "the reporter went on while the pager was open")
    e2e.xdotool("windowfocus", "--sync", str(terminal[0]))
    e2e.xdotool("key", "q")
    restart_and_exit(run)
    run.expect_log(old + BOOT_RECORD)
    log("pager fallback: the escape sequences in the log were shown as text")


# How long the viewer step may hold the reporter when the look-up cannot be made: its few seconds of
# deadline and the time a loaded machine takes to go on from there.
LOOKUP_LIMIT = 8.0


def fifo_at(run, where):
    """A FIFO, with nobody ever writing to it, at one of the files the viewer look-up reads."""
    config, data = run.env["XDG_CONFIG_HOME"], run.env["XDG_DATA_HOME"]
    apps = os.path.join(data, "applications")
    if where.startswith("mime/"):
        # The user's MIME database: the system's files, one of them replaced.
        mime = os.path.join(data, "mime")
        os.remove(mime)
        os.makedirs(mime)
        for name in os.listdir("/usr/share/mime"):
            os.symlink(os.path.join("/usr/share/mime", name), os.path.join(mime, name))
    path = {
        "config mimeapps.list": os.path.join(config, "mimeapps.list"),
        "data mimeapps.list": os.path.join(apps, "mimeapps.list"),
        "defaults.list": os.path.join(apps, "defaults.list"),
        "mimeinfo.cache": os.path.join(apps, "mimeinfo.cache"),
        "desktop file": os.path.join(apps, "stubviewer.desktop"),
        "mime/mime.cache": os.path.join(data, "mime", "mime.cache"),
        "mime/globs2": os.path.join(data, "mime", "globs2"),
    }[where]
    if os.path.lexists(path):
        os.remove(path)
    os.mkfifo(path)


FIFO_PLACES = ["config mimeapps.list", "data mimeapps.list", "defaults.list", "mimeinfo.cache", "desktop file",
               "mime/mime.cache", "mime/globs2"]


def scenario_fifo_lookup(ctx):
    """A FIFO at each file of the user's that the viewer look-up reads: the step is passed over within a few
    seconds and Z.O.K is started; a close or SIGTERM during the look-up ends the run, with nothing started."""
    for where in FIFO_PLACES:
        run = ctx.run("fifo-" + where.replace(" ", "-").replace("/", "-"))
        fifo_at(run, where)
        run.start()
        s = boot_then_notice(run)
        expect_notice(run, s)
        asked = time.monotonic()
        run.key("Return")
        # Either the viewer opens the log (the file was not needed after all) or the step is passed over.
        while not os.path.exists(os.path.join(run.out, "zok.waiting")):
            if run.starts("viewer"):
                run.release("viewer.release")
            check(time.monotonic() - asked < LOOKUP_LIMIT + e2e.DEADLINE, f"{where}: Z.O.K was never started")
            time.sleep(0.05)
        took = time.monotonic() - asked
        check(run.starts("viewer") or took < LOOKUP_LIMIT, f"{where}: the look-up held the reporter {took:.1f} s")
        restart_and_exit(run)
        log(f"FIFO at {where}: {'viewer' if run.starts('viewer') else 'passed over'} after {took:.1f} s")
        ctx.done(run)
    for how in ("close", "SIGTERM"):
        run = ctx.run(f"stop-{how}")
        fifo_at(run, "config mimeapps.list")
        run.start()
        s = boot_then_notice(run)
        expect_notice(run, s)
        run.key("Return")
        run.wait_screen(lambda s: s.shows(7, 1, e2e.OPENING, e2e.WHITE), "the status screen")
        asked = time.monotonic()
        if how == "close":
            run.close_window()
        else:
            os.kill(run.reporter_pid(), signal.SIGTERM)
        rc = run.wait_exit()
        took = time.monotonic() - asked
        check(rc == 0, f"{how}: exit status {rc}; output: {run.output()}")
        check(took < LOOKUP_LIMIT, f"{how}: the reporter took {took:.1f} s to end")
        check(not run.starts("zok") and not os.path.exists(os.path.join(run.out, "zok.waiting")),
              f"{how}: Z.O.K was started")
        log(f"{how} during a look-up held by a FIFO: ended after {took:.1f} s, nothing started")
        ctx.done(run)


def scenario_tight_limits(ctx):
    """Descriptors nearly used up, or the reporter started under `ulimit -v 60000`: the viewer step that
    cannot start the viewer is passed over, and Z.O.K is still started. (Under `ulimit -n 8` from its start
    the reporter here cannot open its display, the preloaded clock and gate taking their share: the limit
    is set at the notice instead, three above the descriptors open then.)"""
    cases = ["nofile"]
    if not e2e.sanitizer_runtime(os.path.join(ctx.app, "zokcrash")):
        cases.append("as")  # a sanitizer's shadow memory alone is larger
    for name in cases:
        run = ctx.run(name)
        if name == "as":
            # prlimit execs the reporter, so the process the drive records is the reporter itself.
            wrapper = os.path.join(run.stage, "limited")
            with open(wrapper, "w") as f:
                f.write(f'#!/bin/sh\nexec prlimit --as={60000 * 1024} "${{0%/*}}/zokcrash"\n')
            os.chmod(wrapper, 0o755)
            run.env["ZOK_E2E_START"] = "limited"
        run.start()
        s = boot_then_notice(run)
        expect_notice(run, s)
        limit = ""
        if name == "nofile":
            pid = run.reporter_pid()
            limit = f"--nofile={len(os.listdir(f'/proc/{pid}/fd')) + 3}:"  # the soft limit, as ulimit -n sets
            subprocess.run(["prlimit", "--pid", str(pid), limit], check=True)
        run.key("Return")
        while not os.path.exists(os.path.join(run.out, "zok.waiting")):
            if run.starts("viewer"):
                run.release("viewer.release")
            check(run.alive(), f"{name}: the reporter ended at the viewer step: {run.output()}")
            time.sleep(0.05)
        if name == "nofile":
            # Past the viewer step and held before Z.O.K's start: the stub Z.O.K gets room for its records.
            subprocess.run(["prlimit", "--pid", str(run.reporter_pid()), "--nofile=1024:"], check=True)
        restart_and_exit(run)
        run.expect_log(BOOT_RECORD)
        log(f"{name} {limit}: {'viewer shown' if run.starts('viewer') else 'viewer step passed over'}, "
            "Z.O.K started")
        ctx.done(run)


EDITOR_SCENARIOS = {f"editor_{name}": scenario(name) for name in EDITORS}
EDITOR_SCENARIOS["unknown_editor"] = scenario_unknown_editor
EDITOR_SCENARIOS["covered_window"] = scenario_covered_window
EDITOR_SCENARIOS["fifo_lookup"] = scenario_fifo_lookup
EDITOR_SCENARIOS["tight_limits"] = scenario_tight_limits
EDITOR_SCENARIOS["pager_escapes"] = scenario_pager_escapes
EDITOR_SCENARIOS["no_mime_cache"] = scenario_no_mime_cache


if __name__ == "__main__":
    e2e.SCENARIOS.update(EDITOR_SCENARIOS)
    try:
        sys.exit(e2e.main())
    except Failure as failure:
        print(f"editors: {failure}", file=sys.stderr)
        sys.exit(1)
