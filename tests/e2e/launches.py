#!/usr/bin/env python3
"""What the installed reporter starts, and how: an executable log with commands in it, a file-size limit
below the log's size, a viewer that asks to be activated over D-Bus, and the environment and signals its
children get.

Built on run.py and faults.py (their drive, screens, dialogs and stubs); the scenarios here are added to
run.py's table.

usage: launches.py SCENARIO --app DIR --out DIR --glyphs EXE --gate LIB --close EXE [--credit TEXT]
"""

import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import faults  # noqa: E402
import run as e2e  # noqa: E402
from run import (BOOT_RECORD, RESTARTING, WHITE, check, expect_notice, log,  # noqa: E402
                 boot_then_notice, finish_normally, wait_for_zok)

# Environment entries GIO itself adds to every program it launches from a desktop file.
GIO_ADDS = {b"GIO_LAUNCHED_DESKTOP_FILE", b"GIO_LAUNCHED_DESKTOP_FILE_PID"}
# libfaketime, preloaded by the suite, sets this in the reporter before the reporter's own code runs.
PRELOAD_ADDS = {b"FAKETIME_SHARED"}


def environ_of(pid):
    """The environment a process was started with, as {name: value}."""
    with open(f"/proc/{pid}/environ", "rb") as f:
        entries = [e for e in f.read().split(b"\0") if e]
    return dict(e.split(b"=", 1) if b"=" in e else (e, b"") for e in entries)


def ignored_signals(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("SigIgn:"):
                mask = int(line.split()[1], 16)
                return {s for s in range(1, 65) if mask & (1 << (s - 1))}
    return set()


def expect_default_sigxfsz(pid, what):
    check(signal.SIGXFSZ not in ignored_signals(pid), f"{what} was started with SIGXFSZ ignored")


def restart_then(run, inspect):
    """restart_and_exit, with `inspect(pid)` called on the stub Z.O.K while it still runs."""
    run.wait_for_file("zok.waiting", "Z.O.K's start")
    run.wait_screen(lambda s: s.shows(9, 1, RESTARTING, WHITE), "the restart message")
    run.release("zok.open")
    run.expect_exit_0()
    deadline = time.monotonic() + e2e.DEADLINE
    while not run.starts("zok"):
        check(time.monotonic() < deadline, "Z.O.K was not started")
        time.sleep(0.05)
    inspect(run.starts("zok")[0]["pid"])
    wait_for_zok(run)


# --- Scenarios -----------------------------------------------------------------------------------------


def scenario_executable_log(ctx):
    """A log of mode 0755 holding commands, once bare and once behind a "#!" line: the viewer shows it, none
    of its commands runs."""
    for name, first in (("commands", b""), ("script", b"#!/bin/sh\n")):
        run = ctx.run(name)
        planted = os.path.join(run.out, "planted-command-ran")
        old = first + f"touch '{planted}'\r\n".encode()
        faults.shape(run, old=old, setup="chmod 0755 zoklog.txt\n").start()
        s = boot_then_notice(run)
        expect_notice(run, s)
        run.key("Return")
        viewer = finish_normally(run, debug=False)
        check(viewer.get("log") == old + BOOT_RECORD, f"the viewer saw {viewer.get('log')!r}")
        check(not os.path.exists(planted), "the command in the log was run")
        run.expect_log(old + BOOT_RECORD)
        log(f"executable log ({name}): shown by the viewer, not run")
        ctx.done(run)


def scenario_file_size_limit(ctx):
    """A file-size limit below the log's size: every write to the log fails with 75 and the run goes on to
    show the log and restart Z.O.K, whose stub, like the viewer, gets SIGXFSZ back at its default."""
    limit = 4096
    old = faults.old_log(limit + 904)
    run = faults.shape(ctx.run("run"), old=old, env={"ZOK_E2E_FSIZE": str(limit)}).start()
    # The boot record's first line fails, and its later lines find the slot closed by the handler.
    faults.write_refused_run(run, 41)
    run.wait_for_file("viewer.1.started", "the viewer started")
    viewer = run.starts("viewer")[0]
    expect_default_sigxfsz(viewer["pid"], "the viewer")
    with open(os.path.join(run.out, "viewer.1.size")) as f:
        check(int(f.read()) == len(old), "the viewer was shown a log of another size")
    run.release("viewer.release")
    restart_then(run, lambda pid: expect_default_sigxfsz(pid, "Z.O.K"))
    run.expect_log(old)
    log(f"file-size limit {limit} below a log of {len(old)} bytes: 75 at step 41, the run went on")


DBUS_NAME = "org.zok.StubViewer"


def start_bus(run):
    """A private session bus that activates DBUS_NAME from the run's own data folder."""
    data = run.env["XDG_DATA_HOME"]
    services = os.path.join(data, "dbus-1", "services")
    os.makedirs(services)
    with open(os.path.join(services, DBUS_NAME + ".service"), "w") as f:
        f.write(f"[D-BUS Service]\nName={DBUS_NAME}\n"
                f"Exec={os.path.join(e2e.STUBS, 'stubviewer')} --gapplication-service\n")
    address = f"unix:path={os.path.join(run.out, 'bus')}"
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1", f"--address={address}"],
                           env=run.env, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    line = bus.stdout.readline().strip()
    check(line.startswith("unix:"), f"the private bus did not start: {line!r}")
    run.env["DBUS_SESSION_BUS_ADDRESS"] = line
    return bus


def scenario_dbus_viewer(ctx):
    """The default viewer asks to be activated over D-Bus and a session bus is there: the reporter still
    waits for the viewer's own process and starts Z.O.K only after it ended."""
    run = ctx.run("run")
    data = run.env["XDG_DATA_HOME"]
    with open(os.path.join(data, "applications", DBUS_NAME + ".desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Activatable stub viewer\nDBusActivatable=true\n"
                f"Exec={os.path.join(e2e.STUBS, 'stubviewer')} %f\nMimeType=text/plain;\n")
    with open(os.path.join(run.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write(f"[Default Applications]\ntext/plain={DBUS_NAME}.desktop\n")
    bus = start_bus(run)
    try:
        run.start()
        s = boot_then_notice(run)
        expect_notice(run, s)
        run.key("Return")
        # Held by the viewer, which must have been started from its Exec line with the log.
        viewer = finish_normally(run, debug=False)
        check(viewer["args"] == [os.path.join(run.drive, "zoklog.txt")], f"viewer arguments {viewer['args']}")
        # An activation over the bus would have started the service's stub as a second viewer.
        check(len(run.starts("viewer")) == 1, f"the viewer was started again: {run.starts('viewer')}")
        run.expect_log(BOOT_RECORD)
        log("D-Bus activatable viewer: started from its Exec line and waited for")
    finally:
        bus.terminate()
        bus.wait()


def scenario_child_environment(ctx):
    """The viewer and Z.O.K get the environment the reporter was started with: nothing the reporter set for
    itself (SDL's video driver), nothing it took away."""
    run = ctx.run("run").start()
    boot_then_notice(run)
    reporter = environ_of(run.reporter_pid())
    check(b"SDL_VIDEODRIVER" not in reporter, "the run's environment already names a video driver")
    run.key("Return")
    run.wait_for_file("viewer.1.started", "the viewer started")
    viewer = environ_of(run.starts("viewer")[0]["pid"])
    added = {k: v for k, v in viewer.items() if k not in reporter}
    check(set(added) <= GIO_ADDS | PRELOAD_ADDS, f"the viewer got entries the reporter did not: {added}")
    missing = {k for k in reporter if k not in viewer}
    changed = {k for k in reporter if k in viewer and viewer[k] != reporter[k]}
    check(not missing and not changed, f"the viewer's environment lost {missing} and changed {changed}")
    run.release("viewer.release")

    def same_as_reporter(pid):
        zok = {k: v for k, v in environ_of(pid).items() if k not in PRELOAD_ADDS or k in reporter}
        check(zok == reporter, f"Z.O.K's environment differs: {set(zok.items()) ^ set(reporter.items())}")

    restart_then(run, same_as_reporter)
    run.expect_log(BOOT_RECORD)
    log(f"viewer and Z.O.K got the reporter's {len(reporter)} start-up entries (the viewer also {sorted(added)})")


LAUNCH_SCENARIOS = {
    "executable_log": scenario_executable_log,
    "file_size_limit": scenario_file_size_limit,
    "dbus_viewer": scenario_dbus_viewer,
    "child_environment": scenario_child_environment,
}


if __name__ == "__main__":
    e2e.SCENARIOS.update(LAUNCH_SCENARIOS)
    sys.exit(e2e.main())
