#!/usr/bin/env python3
"""What a desktop does to zokcrash besides keys: SIGHUP (the terminal that started it was closed) at each
prompt and box, a standard error that nobody reads any more while there is no display, and too little
memory to start.

Built on run.py (its drive, screens, dialogs and stubs) and faults.py (its flows); the scenarios here are
added to run.py's table.

usage: signals.py SCENARIO --app DIR --out DIR --glyphs EXE --gate LIB --close EXE [--credit TEXT]
"""

import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import run as e2e  # noqa: E402
from run import BOOT_RECORD, Failure, boot_then_notice, check, error_record, expect_nothing_started, log  # noqa: E402
from faults import (LOGO_FAILURES, expect_ended_cleanly, expect_no_strays, logo_box, logo_errors,  # noqa: E402
                    reach_error_prompt)


def hang_up(run):
    os.kill(run.reporter_pid(), signal.SIGHUP)


def wait_for_box(run, caption):
    deadline = time.monotonic() + e2e.DEADLINE
    while caption not in run.dialogs().values():
        check(run.alive(), f"the reporter ended before the box \"{caption}\"")
        check(time.monotonic() < deadline, f"no box \"{caption}\" appeared")
        time.sleep(0.05)


def scenario_sighup_at_prompts(ctx):
    """SIGHUP is a stop request like SIGTERM: at the notice prompt, the resume prompt, the quit question and
    a message box the run ends at once with exit 0, and nothing more is started."""
    log("SIGHUP at the notice prompt")
    run = ctx.run("notice").start()
    boot_then_notice(run)
    hang_up(run)
    expect_ended_cleanly(run, BOOT_RECORD)
    ctx.done(run)

    for count, prompt in ((1, "resume prompt"), (5, "quit question")):
        log(f"SIGHUP at the {prompt} of error {count}")
        run = ctx.run(f"error-{count}", logo=False).start()
        records = logo_errors(run, count)
        code, step = LOGO_FAILURES[count - 1]
        reach_error_prompt(run, count, code, step, [logo_box(step)])
        hang_up(run)
        expect_ended_cleanly(run, records + error_record(code, step, count))
        ctx.done(run)

    log("SIGHUP while \"Unhandled Error #9\" is up")
    run = ctx.run("box", systemroot="unset").start()
    wait_for_box(run, "Unhandled Error #9")
    hang_up(run)
    expect_ended_cleanly(run, None)
    ctx.done(run)


def scenario_no_display_closed_stderr(ctx):
    """No display, and a standard error whose reader has gone: the one line cannot be written, and the
    reporter still ends with status 1 instead of dying of SIGPIPE."""
    run = ctx.run("run")
    env = dict(run.env)
    env.pop("DISPLAY", None)
    read, write = os.pipe()
    os.close(read)
    try:
        proc = subprocess.Popen([os.path.join(ctx.app, "zokcrash")], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=write, cwd=run.out)
    finally:
        os.close(write)
    try:
        rc = proc.wait(timeout=e2e.DEADLINE)
    except subprocess.TimeoutExpired:
        proc.kill()
        raise Failure("the reporter did not end without a display")
    check(rc == 1, f"exit status {rc}, expected 1" + (" (SIGPIPE)" if rc == -signal.SIGPIPE else ""))
    ctx.done(run)


LOW_MEMORY_KB = 30000


def scenario_low_memory(ctx):
    """Under `ulimit -v 30000` the reporter cannot get what it needs to start (its script thread): the fatal
    "Out of memory" box, and after OK exit 0, with no boot record and nothing started."""
    if e2e.sanitizer_runtime(os.path.join(ctx.app, "zokcrash")):
        log("a sanitizer runtime alone takes more than the limit: nothing to see")
        return
    run = ctx.run("low")
    script = os.path.join(run.stage, "low_memory.sh")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nulimit -v {LOW_MEMORY_KB}\nexec "$(dirname "$0")/zokcrash"\n')
    os.chmod(script, 0o755)
    run.env["ZOK_E2E_START"] = "low_memory.sh"
    run.start()
    wait_for_box(run, "Critical Error #1")
    # The box takes the focus once it is mapped; a key sent before that is lost.
    time.sleep(1.0)
    run.answer_dialog("Critical Error #1", "Return", "out-of-memory.png")
    rc = run.wait_exit()
    check(rc == 0, f"exit status {rc}, expected 0; output: {run.output()}")
    check(not run.dialogs(), f"message boxes left open: {run.dialogs()}")
    check("terminate called" not in run.output(), f"an uncaught exception: {run.output()}")
    expect_nothing_started(run)
    expect_no_strays(run)
    run.expect_log(None)
    ctx.done(run)


SIGNAL_SCENARIOS = {
    "sighup_at_prompts": scenario_sighup_at_prompts,
    "no_display_closed_stderr": scenario_no_display_closed_stderr,
    "low_memory": scenario_low_memory,
}


if __name__ == "__main__":
    e2e.SCENARIOS.update(SIGNAL_SCENARIOS)
    sys.exit(e2e.main())
