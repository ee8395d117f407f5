#!/usr/bin/env python3
"""Hostile files at the reporter's three input paths (the crash log, the logo, the console font), and a
reporter started with its standard descriptors closed: each run must end by itself with status 0.

Built on run.py and faults.py (their drive, screens, dialogs and stubs); the scenarios here are added to
run.py's table.

usage: inputs.py SCENARIO --app DIR --out DIR --glyphs EXE --gate LIB --close EXE [--credit TEXT]
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import run as e2e  # noqa: E402
from run import (BOOT_RECORD, LOGO_FAILURES, check, error_record, expect_notice, handle_error,  # noqa: E402
                 log, boot_then_notice, restart_and_exit, finish_normally)
from faults import shape  # noqa: E402

DEBUG_RECORD = b"12:34:56|| \r\n"


def read_text(run, name):
    with open(os.path.join(run.out, name)) as f:
        return f.read().strip()


def past_the_viewer(run):
    """Step 19 over a log that is no file to show: a viewer, if one is started, is let go at once. The
    run then goes on to the restart by itself."""
    deadline = time.monotonic() + e2e.DEADLINE
    while not (os.path.exists(os.path.join(run.out, "viewer.1.started")) or
               os.path.exists(os.path.join(run.out, "zok.waiting"))):
        check(run.alive(), "the reporter ended before step 19 was passed")
        check(time.monotonic() < deadline, f"step 19 never passed; screen:\n{run.dump()}")
        time.sleep(0.05)
    viewers = run.starts("viewer")
    if viewers:
        run.release("viewer.release")
    log(f"past step 19, {len(viewers)} viewer(s) started")
    return viewers


def refused_log(run):
    """A log that every open step refuses with 70: the whole run, to the restart and the exit."""
    e2e.dead_log_run(run)
    past_the_viewer(run)
    restart_and_exit(run, exact=False)


def scenario_fifo_inputs(ctx):
    log("FIFO at zoklog.txt")
    run = shape(ctx.run("log"), setup="mkfifo zoklog.txt\n",
                after=f'stat -c %F zoklog.txt > "{ctx.out}/log/kind"\n').start()
    refused_log(run)
    check(read_text(run, "kind") == "fifo", f"zoklog.txt became a {read_text(run, 'kind')}")
    ctx.done(run)

    log("FIFO at zok256b.bmp")
    run = shape(ctx.run("logo"), setup="rm zok256b.bmp && mkfifo zok256b.bmp\n").start()
    records = BOOT_RECORD
    for count, (code, step) in enumerate(LOGO_FAILURES, start=1):
        box = "Unhandled Error #9" if step < 109 else "Unhandled Error #5"
        handle_error(run, code, step, count, [box], answer="n")
        records += error_record(code, step, count)
    s = boot_then_notice(run)
    expect_notice(run, s, exact=False)
    run.key("Return")
    finish_normally(run, debug=True)
    run.expect_log(records + DEBUG_RECORD)
    ctx.done(run)

    log("FIFO at SYSTEMROOT/Fonts/cour.ttf")
    run = ctx.run("font")
    font = os.path.join(run.env["SYSTEMROOT"], "Fonts", "cour.ttf")
    os.remove(font)
    os.mkfifo(font)
    run.start()
    e2e.font_failure(run)
    s = boot_then_notice(run)
    expect_notice(run, s)
    run.key("Return")
    finish_normally(run, debug=True)
    run.expect_log(BOOT_RECORD + DEBUG_RECORD)
    ctx.done(run)


def scenario_planted_link(ctx):
    log("zoklog.txt a link of another user's, to a file of root's")
    victim = os.path.join(ctx.out, "other", "victim.txt")
    run = shape(ctx.run("other"),
                setup=f'printf "root\'s own file\\r\\n" > "{victim}"\n'
                      f'ln -s "{victim}" zoklog.txt && chown -h nobody: zoklog.txt\n',
                after=f'stat -c %F:%U zoklog.txt > "{ctx.out}/other/link"\n').start()
    refused_log(run)
    with open(victim, "rb") as f:
        kept = f.read()
    check(kept == b"root's own file\r\n", f"the link's target became {kept!r}")
    check(read_text(run, "link") == "symbolic link:nobody", f"zoklog.txt became {read_text(run, 'link')}")
    ctx.done(run)

    log("zoklog.txt a link of the reporter's user's, into a folder of the drive")
    run = shape(ctx.run("own"), setup="mkdir logs && ln -s logs/real.txt zoklog.txt\n",
                after=f'stat -c %F zoklog.txt > "{ctx.out}/own/link" && cp logs/real.txt "{ctx.out}/own/"\n'
                ).start()
    s = boot_then_notice(run)
    expect_notice(run, s)
    run.key("Return")
    viewer = finish_normally(run, debug=False)
    check(viewer.get("log") == BOOT_RECORD, f"the viewer saw {viewer.get('log')!r}")
    with open(os.path.join(run.out, "real.txt"), "rb") as f:
        got = f.read()
    check(got == BOOT_RECORD, f"the link's target holds {got!r}")
    check(read_text(run, "link") == "symbolic link", f"zoklog.txt became {read_text(run, 'link')}")
    ctx.done(run)


def scenario_log_directory(ctx):
    run = shape(ctx.run("run"), setup="mkdir zoklog.txt\n",
                after=f'stat -c %F zoklog.txt > "{ctx.out}/run/kind" && ls -A zoklog.txt > "{ctx.out}/run/in"\n'
                ).start()
    refused_log(run)
    check(read_text(run, "kind") == "directory", f"zoklog.txt became a {read_text(run, 'kind')}")
    check(read_text(run, "in") == "", f"the folder got {read_text(run, 'in')!r}")


def descriptors(pid):
    """{number: what it names} for the open descriptors of `pid`."""
    found = {}
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            found[int(fd)] = os.readlink(f"/proc/{pid}/fd/{fd}")
        except FileNotFoundError:
            pass
    return found


def scenario_closed_std(ctx):
    """Started with standard input, output and error closed: they are /dev/null before anything else is
    opened, so the X connections and the log get numbers of their own."""
    run = ctx.run("run")
    run.env["ZOK_E2E_CLOSED_STD"] = "1"
    # libfaketime opens its shared memory before any code of the reporter runs, and so would take 0 and 1
    # itself: the suite's own frozen clock opens nothing.
    fixed = os.path.join(os.path.dirname(ctx.gate), "libzok_e2e_fixed_clock.so")
    run.env["ZOK_E2E_PRELOAD"] = ":".join(fixed if lib == e2e.FAKETIME_LIB else lib for lib in ctx.preload)
    run.start()
    s = boot_then_notice(run)
    expect_notice(run, s)
    fds = descriptors(run.reporter_pid())
    check(all(fds.get(n) == "/dev/null" for n in (0, 1, 2)), f"descriptors 0 to 2: {fds}")
    sockets = [n for n, what in fds.items() if what.startswith("socket:")]
    check(sockets and min(sockets) > 2, f"the X connections are at {sockets}")
    run.key("Return")
    finish_normally(run, debug=False)
    run.expect_log(BOOT_RECORD)
    check(run.output() == "", f"the wrapper got output: {run.output()!r}")


INPUT_SCENARIOS = {
    "fifo_inputs": scenario_fifo_inputs,
    "planted_link": scenario_planted_link,
    "log_directory": scenario_log_directory,
    "closed_std": scenario_closed_std,
}


if __name__ == "__main__":
    e2e.SCENARIOS.update(INPUT_SCENARIOS)
    sys.exit(e2e.main())
