#!/usr/bin/env python3
"""Requests and keys of zokcrash on a real X server: a close, Break, Pause or SIGTERM while the viewer is
open or a message box is up, the X server going away during the viewer wait, Ctrl+Num Lock and the keys
that end a pause, and the repeat of a held key.

Built on run.py (its drive, screens, dialogs and stubs); the scenarios here are added to its table.

usage: requests.py SCENARIO --app DIR --out DIR --glyphs EXE --gate LIB --close EXE [--credit TEXT]
"""

import os
import re
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import run as e2e  # noqa: E402
from run import (BOOT_RECORD, LIGHT_CYAN, Failure, boot_then_notice, check, expect_nothing_started,  # noqa: E402
                 finish_normally, font_failure, log, restart_and_exit)
from faults import expect_ended_cleanly, expect_no_strays  # noqa: E402

# Where the notice prompt echoes what is typed.
ECHO_ROW, ECHO_COL = 27, 55


def reach_viewer(run):
    """From the start to the viewer wait: the viewer is running and the window is frozen."""
    boot_then_notice(run)
    run.key("Return")
    run.wait_for_file("viewer.1.started", "the viewer started")


def sigterm(run):
    os.kill(run.reporter_pid(), signal.SIGTERM)


STOPS = {
    "close": lambda run: run.close_window(),
    "break": lambda run: run.key("ctrl+Pause"),
    "sigterm": sigterm,
}


def scenario_stop_in_viewer_wait(ctx):
    """A stop asked for while the viewer is open ends the run at step 19's check point once the viewer has
    ended: nothing is started after it."""
    for how, stop in STOPS.items():
        log(f"{how} while the viewer is open")
        run = ctx.run(f"stop-{how}").start()
        reach_viewer(run)
        stop(run)
        # The request must wait for the viewer: the reporter is still there.
        time.sleep(0.3)
        check(run.alive(), f"{how}: the reporter ended while its viewer was open")
        run.release("viewer.release")
        rc = run.wait_exit()
        check(rc == 0, f"{how}: exit status {rc}; output: {run.output()}")
        check(not run.starts("zok") and not os.path.exists(os.path.join(run.out, "zok.waiting")),
              f"{how}: Z.O.K was started after the viewer ended")
        check(run.starts("viewer")[0]["ended"], f"{how}: the viewer did not end")
        expect_no_strays(run)
        run.expect_log(BOOT_RECORD)
        ctx.done(run)

    log("Pause while the viewer is open")
    run = ctx.run("pause").start()
    reach_viewer(run)
    run.key("Pause")
    run.release("viewer.release")
    # Paused at step 19's check point: no restart until a key ends the pause.
    time.sleep(1.0)
    check(run.alive() and not os.path.exists(os.path.join(run.out, "zok.waiting")),
          "the Pause pressed while the viewer was open was lost: Z.O.K was started")
    run.key("space")
    restart_and_exit(run)
    ctx.done(run)


class PrivateX:
    """An Xvfb of the scenario's own, which it can kill."""

    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                                      "-nolisten", "tcp", "-noreset"], pass_fds=(write,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        check(number.isdigit(), "the private X server did not start")
        self.display = f":{number}"

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


def scenario_x_gone_in_viewer_wait(ctx):
    """The X server goes away while the viewer is open: once the viewer ends, nothing more is started."""
    saved = {name: os.environ.get(name) for name in ("DISPLAY", "XAUTHORITY")}
    server = PrivateX()
    try:
        os.environ["DISPLAY"] = server.display
        os.environ.pop("XAUTHORITY", None)
        run = ctx.run("run")
        run.env["DISPLAY"] = server.display
        run.env.pop("XAUTHORITY", None)
        run.start()
        reach_viewer(run)
        server.kill()
        log("X server killed while the viewer is open")
        time.sleep(0.3)
        run.release("viewer.release")
        try:
            rc = run.proc.wait(timeout=e2e.DEADLINE)
        except subprocess.TimeoutExpired:
            raise Failure("the reporter did not end after its X server went away")
        log(f"reporter exited with {rc}; output: {run.output().strip()}")
        check(rc == 0, f"exit status {rc}, expected 0")
        check(not run.starts("zok") and not os.path.exists(os.path.join(run.out, "zok.waiting")),
              "Z.O.K was started after the X server went away")
        expect_no_strays(run)
        run.expect_log(BOOT_RECORD)
    finally:
        server.kill()
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


def scenario_stop_at_box(ctx):
    """A stop while a message box is up closes the box and ends the run, as at a prompt."""
    for how in ("sigterm", "close"):
        log(f"{how} while \"Unhandled Error #9\" is up")
        run = ctx.run(f"box-{how}", systemroot="unset").start()
        deadline = time.monotonic() + e2e.DEADLINE
        while "Unhandled Error #9" not in run.dialogs().values():
            check(run.alive(), "the reporter ended before its first message box")
            check(time.monotonic() < deadline, "no message box appeared")
            time.sleep(0.05)
        STOPS[how](run)
        expect_ended_cleanly(run, None)
        ctx.done(run)


def typed_at_notice(run, steps, typed):
    """Runs the key steps at the notice prompt and waits for exactly `typed` in its echo."""
    for keys in steps:
        run.key(*keys)
    s = run.wait_screen(lambda s: s.shows(ECHO_ROW, ECHO_COL, typed, LIGHT_CYAN), f"the echo {typed!r}")
    s.expect_row(ECHO_ROW, [(25, e2e.NOTICE_PROMPT, e2e.WHITE), (ECHO_COL, typed, LIGHT_CYAN)],
                 "only the keys after each pause are typed")
    return s


def scenario_pause_keys(ctx):
    """Ctrl+Num Lock pauses on every press (the Num Lock light goes on, off and on), and every other key,
    a modifier or a lock key alone too, ends the pause and is not typed."""
    run = ctx.run("run", systemroot="unset").start()
    font_failure(run)
    boot_then_notice(run)
    steps = []
    for letter in "abc":
        steps += [("ctrl+Num_Lock",), ("x",), (letter,)]
    for modifier, letter in (("shift", "d"), ("ctrl", "e"), ("alt", "f"), ("Scroll_Lock", "g")):
        steps += [("Pause",), (modifier,), (letter,)]
    s = typed_at_notice(run, steps, "abcdefg")
    run.save("typed.png", s)
    run.key("Return")
    finish_normally(run, debug=True)
    run.expect_log(BOOT_RECORD + b"12:34:56|abcdefg| \r\n")


def hold(run, key, seconds):
    """Holds `key` down for about `seconds`, the server's own autorepeat left on; gives the time held."""
    run.focus()
    start = time.monotonic()
    e2e.xdotool("keydown", key)
    time.sleep(seconds)
    e2e.xdotool("keyup", key)
    return time.monotonic() - start


DELAY, INTERVAL = 0.5, 0.03


def scenario_key_repeat(ctx):
    """A held key repeats after 500 ms, then every 30 ms. SDL's ticks read the wall clock, which the suite
    otherwise freezes: this run has the real one, so nothing here reads the clock texts."""
    run = ctx.run("run")
    run.env["ZOK_E2E_PRELOAD"] = ":".join(p for p in ctx.preload
                                          if p != e2e.FAKETIME_LIB and "fixed_clock" not in p)
    del run.env["FAKETIME"]
    run.start()
    boot_then_notice(run)
    short = hold(run, "a", 0.3)
    held = hold(run, "b", 2.0)
    # The echo runs on from the prompt into the rows below.
    deadline = time.monotonic() + e2e.DEADLINE
    last = None
    while True:
        time.sleep(0.2)
        s = run.screen()
        text = s.row_text(ECHO_ROW)[ECHO_COL - 1:] + s.row_text(ECHO_ROW + 1) + s.row_text(ECHO_ROW + 2)
        if text == last:
            break
        last = text
        check(time.monotonic() < deadline, "the echo did not settle")
    run.save("held.png", s)
    m = re.fullmatch(r"(a*)(b*) *", text)
    check(m is not None, f"the echo should hold only the held keys: {text!r}")
    a, b = len(m.group(1)), len(m.group(2))
    expected = 1 + int((held - DELAY) / INTERVAL)
    log(f"held a for {short:.2f} s: {a} character(s); b for {held:.2f} s: {b} characters "
        f"({expected} at 500 ms + 30 ms)")
    check(a == 1, f"a key held {short:.2f} s gave {a} characters: it repeated before 500 ms")
    check(0.85 * expected <= b <= expected + 2,
          f"a key held {held:.2f} s gave {b} characters, expected about {expected}")
    run.close_window()
    run.expect_exit_0()
    expect_nothing_started(run)


REQUEST_SCENARIOS = {
    "stop_in_viewer_wait": scenario_stop_in_viewer_wait,
    "x_gone_in_viewer_wait": scenario_x_gone_in_viewer_wait,
    "stop_at_box": scenario_stop_at_box,
    "pause_keys": scenario_pause_keys,
    "key_repeat": scenario_key_repeat,
}


if __name__ == "__main__":
    e2e.SCENARIOS.update(REQUEST_SCENARIOS)
    sys.exit(e2e.main())
