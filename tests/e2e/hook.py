#!/usr/bin/env python3
"""Crash scenarios of zokcrash: a stand-in Z.O.K that links the crash hook lives in the app folder as `zok`,
crashes, and the installed reporter comes up in its place, opens the log and starts the stand-in again.

Built on run.py (its drive, screens and stubs); the scenarios here are added to its table.

usage: hook.py SCENARIO --app DIR --out DIR --glyphs EXE --gate LIB --close EXE [--credit TEXT]
       (ZOK_E2E_STANDIN names the stand-in program)
"""

import os
import resource
import shutil
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import faults  # noqa: E402
import run as e2e  # noqa: E402
from run import (BOOT_RECORD, DEADLINE, OPENING, RESTARTING, WHITE, check, boot_then_notice,  # noqa: E402
                 expect_notice, expect_status, log, processes_running)

RUNNING = "Z.O.K stand-in: running as pid "


def standin():
    path = os.environ.get("ZOK_E2E_STANDIN", "")
    check(os.path.exists(path), f"the stand-in {path!r} is missing (ZOK_E2E_STANDIN)")
    return path


def wait_until(condition, what):
    deadline = time.monotonic() + DEADLINE
    while not condition():
        check(time.monotonic() < deadline, f"timed out waiting for {what}")
        time.sleep(0.05)


def running_lines(run):
    return [line for line in run.output().splitlines() if line.startswith(RUNNING)]


# The wrapper's own program, the stand-in, ends at its crash: the wrapper stays until the scenario has seen
# the reporter end, and then copies the log out.
KEEP_WRAPPER = ('i=0\nwhile [ ! -e "$out/reporter.gone" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done\n'
                'if [ -e zoklog.txt ]; then cp zoklog.txt "$out/zoklog.txt"; fi\n')


def scenario_crash_restart(ctx):
    run = ctx.run("run", zok=False)
    shutil.copy2(standin(), os.path.join(run.stage, "zok"))
    # The reporter outlives the wrapper's own program, the stand-in: the log is copied out once the
    # scenario has seen the reporter end.
    with open(os.path.join(run.out, "after.sh"), "w") as f:
        f.write(KEEP_WRAPPER)
    run.env["ZOK_E2E_START"] = "zok --crash-after 0"
    reporter_exe, zok_exe = os.path.join(run.drive, "zokcrash"), os.path.join(run.drive, "zok")
    try:
        run.start()
        first = run.reporter_pid()
        s = boot_then_notice(run)
        expect_notice(run, s)
        run.save("notice.png", s)
        check(first not in processes_running(zok_exe), "the stand-in still runs beside its reporter")
        reporters = processes_running(reporter_exe)
        check(len(reporters) == 1, f"{len(reporters)} reporters run")
        with open(f"/proc/{reporters[0]}/stat") as f:
            sid = int(f.read().rsplit(")", 1)[1].split()[3])
        check(sid == reporters[0], "the reporter does not run in a session of its own")
        log(f"the stand-in {first} crashed; reporter {reporters[0]} shows its notice")

        run.key("Return")
        run.wait_for_file("viewer.1.started", "the viewer started")
        s = run.wait_screen(lambda s: s.shows(7, 1, OPENING, WHITE), "the status screen")
        expect_status(run, s, debug=False)
        viewer = run.starts("viewer")[0]
        check(viewer["args"] == [os.path.join(run.drive, "zoklog.txt")], f"viewer arguments {viewer['args']}")
        run.release("viewer.release")
        run.wait_for_file("zok.waiting", "the reporter's start of Z.O.K")
        s = run.wait_screen(lambda s: s.shows(9, 1, RESTARTING, WHITE), "the restart message")
        run.save("restart.png", s)
        run.release("zok.open")
        wait_until(lambda: not processes_running(reporter_exe), "the reporter's end")
        run.release("reporter.gone")
        rc = run.wait_exit()
        # The wrapper's status is the crashed stand-in's: its own signal, or a sanitizer's end after its report.
        if e2e.sanitizer_runtime(os.path.join(ctx.app, "zokcrash")):
            check(rc != 0, f"the crashed stand-in ended with status {rc}")
        else:
            check(rc == 128 + signal.SIGSEGV, f"the crashed stand-in ended with status {rc}, not SIGSEGV")

        # The reporter's standard descriptors are its own, not the crashed stand-in's: the restarted one
        # writes to /dev/null, and is seen through /proc.
        lines = running_lines(run)
        check(len(lines) == 1, f"the stand-in's lines: {lines}")
        wait_until(lambda: [p for p in processes_running(zok_exe) if p != first], "the restarted stand-in")
        again = [p for p in processes_running(zok_exe) if p != first]
        check(len(again) == 1, f"{len(again)} restarted stand-ins")
        restarted = again[0]
        stat = open(f"/proc/{restarted}/stat").read()
        check(stat[stat.rindex(")") + 2:].split()[3] == str(restarted), "the restarted stand-in shares a session")
        check(os.readlink(f"/proc/{restarted}/cwd") == run.drive, "the restarted stand-in runs elsewhere")
        check(os.readlink(f"/proc/{restarted}/fd/1") == "/dev/null",
              f"the restarted stand-in writes to {os.readlink(f'/proc/{restarted}/fd/1')}")
        # The count of quick crashes went from the hook through the reporter to the restarted stand-in.
        environ = open(f"/proc/{restarted}/environ", "rb").read().split(b"\0")
        check(b"ZOKCRASH_RESTARTED=0" in environ, "the restarted stand-in was not told it was restarted")

        def hooked():
            status = open(f"/proc/{restarted}/status").read()
            caught = int(next(line for line in status.splitlines() if line.startswith("SigCgt:")).split()[1], 16)
            return caught & (1 << (signal.SIGSEGV - 1)) != 0

        wait_until(hooked, "the restarted stand-in's crash hook")
        run.expect_log(BOOT_RECORD)
        log(f"the reporter restarted the stand-in as {restarted}, in its own session, hooked again")
    finally:
        for pid in processes_running(zok_exe) + processes_running(reporter_exe):
            os.kill(pid, signal.SIGKILL)


def capabilities(pid):
    """The capability sets of a process but the bounding one, as numbers."""
    with open(f"/proc/{pid}/status") as f:
        return {line.split(":")[0]: int(line.split()[1], 16) for line in f
                if line.startswith("Cap") and not line.startswith("CapBnd")}


def scenario_crash_capabilities(ctx):
    """A Z.O.K that an ordinary user runs with CAP_NET_RAW raised into its ambient and inheritable sets (as a
    program with file capabilities can do, with equal ids): the real reporter, the viewer it opens and the
    Z.O.K it restarts hold no capability at all."""
    if os.geteuid() != 0:
        log("skipped: needs root to give the stand-in a capability and run it as nobody")
        return
    run = ctx.run("run", zok=False)
    shutil.copy2(standin(), os.path.join(run.stage, "zok"))
    wrapper = os.path.join(run.stage, "capped")
    with open(wrapper, "w") as f:
        # The preloaded clock keeps its state where its first process puts it: that must be nobody's.
        f.write('#!/bin/sh\npreload=$LD_PRELOAD\nunset LD_PRELOAD FAKETIME_SHARED\n'
                'exec setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=+net_raw '
                '--ambient-caps=+net_raw env LD_PRELOAD="$preload" "$(dirname "$0")/zok" --crash-after 2\n')
    os.chmod(wrapper, 0o755)
    # Nobody's X cookie, home and output folder, as for the faults' runs as another user; the wrapper does
    # the change of user itself, with the capability.
    faults.shape(run, setup="chmod 1777 .\n", user=faults.NOBODY, after=KEEP_WRAPPER)
    del run.env["ZOK_E2E_RUN_AS"]
    run.env["ZOK_E2E_START"] = "capped"
    reporter_exe, zok_exe = os.path.join(run.drive, "zokcrash"), os.path.join(run.drive, "zok")
    none = {"CapInh": 0, "CapPrm": 0, "CapEff": 0, "CapAmb": 0}
    try:
        run.start()
        first = run.reporter_pid()
        # Running, before its crash: what it holds.
        wait_until(lambda: running_lines(run), "the stand-in's start")
        held = capabilities(first)
        check(held["CapAmb"] == 1 << 13, f"the stand-in did not get CAP_NET_RAW: {held}")
        s = boot_then_notice(run)
        expect_notice(run, s)
        reporters = processes_running(reporter_exe)
        check(len(reporters) == 1, f"{len(reporters)} reporters run")
        check(capabilities(reporters[0]) == none, f"the reporter holds {capabilities(reporters[0])}")
        run.key("Return")
        run.wait_for_file("viewer.1.started", "the viewer started")
        viewer = run.starts("viewer")[0]["pid"]
        check(capabilities(viewer) == none, f"the viewer holds {capabilities(viewer)}")
        run.release("viewer.release")
        run.wait_for_file("zok.waiting", "the reporter's start of Z.O.K")
        run.release("zok.open")
        wait_until(lambda: [p for p in processes_running(zok_exe) if p != first], "the restarted stand-in")
        again = [p for p in processes_running(zok_exe) if p != first][0]
        check(capabilities(again) == none, f"the restarted stand-in holds {capabilities(again)}")
        wait_until(lambda: not processes_running(reporter_exe), "the reporter's end")
        run.release("reporter.gone")
        run.wait_exit()
        log(f"the stand-in held CAP_NET_RAW; the reporter, the viewer {viewer} and the restarted stand-in "
            f"{again} hold none")
    finally:
        for pid in processes_running(zok_exe) + processes_running(reporter_exe):
            os.kill(pid, signal.SIGKILL)


HOOK_SCENARIOS = {
    "crash_restart": scenario_crash_restart,
    "crash_capabilities": scenario_crash_capabilities,
}


if __name__ == "__main__":
    # The stand-in crashes in the root folder: no core file may land there.
    resource.setrlimit(resource.RLIMIT_CORE, (0, resource.getrlimit(resource.RLIMIT_CORE)[1]))
    e2e.SCENARIOS.update(HOOK_SCENARIOS)
    sys.exit(e2e.main())
