#!/usr/bin/env python3
"""Reliability scenarios of zokcrash: the installed reporter driven through faults of its drive, kills in
the middle of a record, a second writer, a log over 4 GiB, and every way a run can be ended early.

Built on run.py (its drive, screens, dialogs and stubs); the scenarios here are added to its table.

usage: faults.py SCENARIO --app DIR --out DIR --glyphs EXE --gate LIB --close EXE [--credit TEXT]
       (ZOK_E2E_KILL_LIB names the kill shim; ZOK_E2E_SEED fixes the random kill points)
"""

import os
import pwd
import random
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import run as e2e  # noqa: E402
from run import (BOOT_RECORD, QUIT_PROMPT, RESUME_PROMPT, Failure, check, error_record,  # noqa: E402
                 error_screen_shows, expect_error_screen, expect_notice, expect_nothing_started, handle_error,
                 log, boot_then_notice, restart_and_exit, finish_normally)

e2e.ERROR_TEXTS.update({75: "Path or File error access error"})

CLOCK = e2e.CLOCK.encode()
# The boot record item by item, each with the step that writes it: what a kill or a full disk cuts into.
BOOT_ITEMS = [(41, b"\r\n"), (42, b"Z.O.K Crash Reporter boot "), (42, CLOCK), (42, b" on "),
              (42, e2e.DATE.encode()), (42, b"\r\n"), (43, b"\r\n")]
assert b"".join(item for _, item in BOOT_ITEMS) == BOOT_RECORD
PAGE = 4096
NOBODY = "nobody"
OLD_TAIL = b"12:00:00|PRG_ERR-# 53 @L# 106 | 1 | File not found\r\nan older run's last line, no line end"


def error_items(code, step, count):
    text = e2e.ERROR_TEXTS[code].encode()
    items = [CLOCK, b"|PRG_ERR-#", f" {code} ".encode(), b"@L#", f" {step} ".encode(), b"|",
             f" {count} ".encode(), b"| ", text, b"\r\n"]
    assert b"".join(items) == error_record(code, step, count)
    return items


def debug_items(answer):
    return [CLOCK, b"|", answer, b"| ", b"\r\n"]


def old_log(size):
    """An earlier run's log of exactly `size` bytes, its last line cut short."""
    body = (b"\r\nZ.O.K Crash Reporter boot 11:00:00 on 12-18-2024\r\n\r\n" * (size // 54 + 2))
    return (body + OLD_TAIL)[-size:] if size else b""


# --- Shaping a run --------------------------------------------------------------------------------------


def shape(run, setup=None, after=None, beside=None, size=None, user=None, old=None, env=None):
    """Gives the drive wrapper its setup, hooks, size and user, before run.start()."""
    def script(name, text):
        if text is not None:
            with open(os.path.join(run.out, name), "w") as f:
                f.write(text)

    if old is not None:
        with open(os.path.join(run.out, "old.log"), "wb") as f:
            f.write(old)
        setup = f'cp "{run.out}/old.log" zoklog.txt\n' + (setup or "")
    script("setup.sh", setup)
    script("after.sh", after)
    script("beside.sh", beside)
    if size is not None:
        run.env["ZOK_E2E_DRIVE_SIZE"] = size
    if user is not None:
        run.env["ZOK_E2E_RUN_AS"] = user
        home = run.env["HOME"]
        # The user's own X cookie, since xvfb-run's file is readable by root alone.
        if "XAUTHORITY" in os.environ:
            cookie = os.path.join(home, ".Xauthority")
            shutil.copy(os.environ["XAUTHORITY"], cookie)
            run.env["XAUTHORITY"] = cookie
        subprocess.run(["chown", "-R", f"{user}:", home], check=True)
        subprocess.run(["chown", f"{user}:", run.out], check=True)
    run.env.update(env or {})
    return run


def expect_exit(run, rc):
    got = run.wait_exit()
    check(got == rc, f"exit status {got}, expected {rc}; output: {run.output()}")
    check(not run.dialogs(), f"message boxes left open: {run.dialogs()}")


def strays(run):
    """Processes still alive that came from this run: every child inherits ZOK_E2E_OUT."""
    mark = f"ZOK_E2E_OUT={run.out}".encode()
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit() and int(name) != os.getpid():
            try:
                with open(f"/proc/{name}/environ", "rb") as f:
                    if mark in f.read().split(b"\0"):
                        found.append(int(name))
            except OSError:
                pass
    return found


def expect_no_strays(run):
    deadline = time.monotonic() + e2e.DEADLINE
    while strays(run):
        if time.monotonic() > deadline:
            cmds = {p: open(f"/proc/{p}/cmdline", "rb").read().replace(b"\0", b" ") for p in strays(run)}
            raise Failure(f"processes left behind by the run: {cmds}")
        time.sleep(0.1)


def expect_ended_cleanly(run, expected_log):
    """Exit 0, no box, nothing started after the end, no process left, the log as it stood."""
    expect_exit(run, 0)
    expect_nothing_started(run)
    expect_no_strays(run)
    run.expect_log(expected_log)


# --- Flows through a run ------------------------------------------------------------------------------


LOGO_FAILURES = e2e.LOGO_FAILURES


def logo_box(step):
    # Before step 109 there is no captured logo to draw; after it, one too short to draw.
    return "Unhandled Error #9" if step < 109 else "Unhandled Error #5"


def reach_error_prompt(run, count, code, step, boxes):
    """Answers the boxes of one handled failure with Yes and waits for its prompt, unanswered."""
    for i, caption in enumerate(boxes):
        run.answer_dialog(caption, "y", f"dialog-{count}-{i + 1}.png")
    prompt = QUIT_PROMPT if count == 5 else RESUME_PROMPT
    s = run.wait_screen(error_screen_shows(code, step, count, prompt), f"error screen {count}")
    expect_error_screen(s, code, step, count, prompt)
    run.save(f"error-{count}.png", s)
    return s


def logo_errors(run, upto):
    """Handles the logo-missing failures 1 .. upto - 1 (the quit question answered N); their records."""
    records = BOOT_RECORD
    for count, (code, step) in enumerate(LOGO_FAILURES[:upto - 1], start=1):
        handle_error(run, code, step, count, [logo_box(step)], answer="n")
        records += error_record(code, step, count)
    return records


# --- Scenarios -----------------------------------------------------------------------------------------


def write_refused_run(run, fault_step):
    """A log whose writes fail with 75 from the boot record's step `fault_step` on (a full disk, a file-size
    limit): every screen up to the viewer, with the handled errors the failed writes give."""
    # The interrupted line's item fails with 75; the boot record's later lines find the slot closed by the
    # handler. The handler's own open finds the slot still open (55) only the first time.
    failures = [(75, fault_step)] + [(52, s) for s in range(fault_step + 1, 44)]
    for count, (code, step) in enumerate(failures, start=1):
        boxes = ["Unhandled Error #9"] + (["Unhandled Error #55"] if count == 1 else []) + ["Unhandled Error #75"]
        handle_error(run, code, step, count, boxes, ttf_console=True)
    s = boot_then_notice(run)
    expect_notice(run, s)
    run.key("Return")
    # The debug record's first item is refused too, inside the handler of its own failure.
    handle_error(run, 75, 120, len(failures) + 1, ["Unhandled Error #55", "Unhandled Error #75"])


# Bytes left free on the drive when the reporter starts: the last page of an existing log has that many
# bytes unused and every other page is taken by a filler file (0 with no log at all).
FULL_DISK_CASES = [0, 1, 2, 31, 51, 53]


def scenario_full_disk(ctx):
    for free in FULL_DISK_CASES:
        old = old_log(PAGE - free) if free else None
        log(f"full disk: {free} bytes free, {len(old or b'')} bytes of older log")
        run = shape(ctx.run(f"free-{free}"), old=old,
                    setup='dd if=/dev/zero of=filler bs=4096 2>/dev/null || true\n'
                          f'df -B1 --output=avail . | tail -1 > "{ctx.out}/free-{free}/avail"\n').start()
        kept = BOOT_RECORD[:free]
        ends = [len(b"".join(item for _, item in BOOT_ITEMS[:i + 1])) for i in range(len(BOOT_ITEMS))]
        fault_step = next(step for (step, _), end in zip(BOOT_ITEMS, ends) if end > free)
        write_refused_run(run, fault_step)
        run.wait_for_file("viewer.1.started", "the viewer started")
        viewer = run.starts("viewer")[0]
        check(viewer.get("log") == (old or b"") + kept, f"the viewer saw {viewer.get('log')!r}")
        run.release("viewer.release")
        restart_and_exit(run, exact=False)
        with open(os.path.join(run.out, "avail")) as f:
            check(int(f.read()) == 0, "the filler left pages free")
        run.expect_log((old or b"") + kept)
        log(f"full disk with {free} bytes free: the fault at step {fault_step}, {len(kept)} bytes of the "
            "boot record kept, nothing after them")
        ctx.done(run)


def scenario_root_not_writable(ctx):
    run = shape(ctx.run("run"), setup="chown root:root . && chmod 0755 .\n", user=NOBODY).start()
    e2e.dead_log_run(run)
    restart_and_exit(run, exact=False)
    check(not run.starts("viewer"), "the viewer was started without a log")
    check(run.crash_log() is None, f"a log was created: {run.crash_log()!r}")
    expect_no_strays_but_zok(run)
    expect_ran_as(run, NOBODY)


def expect_ran_as(run, user):
    """The stub Z.O.K inherits the reporter's user: its start record is owned by that user."""
    owner = os.stat(os.path.join(run.out, "zok.1.started")).st_uid
    check(owner == pwd.getpwnam(user).pw_uid, f"the reporter ran as uid {owner}, not as {user}")


def expect_no_strays_but_zok(run):
    zok = [z["pid"] for z in run.starts("zok")]
    left = [p for p in strays(run) if p not in zok]
    check(not left, f"processes left behind: {left}")


def scenario_log_read_only(ctx):
    old = old_log(700)
    run = shape(ctx.run("run"), old=old, user=NOBODY,
                setup="chown root:root zoklog.txt && chmod 0444 zoklog.txt && chown nobody: .\n",
                after=f'stat -c %a:%U zoklog.txt > "{ctx.out}/run/mode" && cp zoklog.txt "{ctx.out}/run/"\n'
                ).start()
    e2e.dead_log_run(run)
    # The log exists, so it is shown, unchanged.
    run.wait_for_file("viewer.1.started", "the viewer started")
    check(run.starts("viewer")[0].get("log") == old, "the viewer saw a changed log")
    run.release("viewer.release")
    restart_and_exit(run, exact=False)
    run.expect_log(old)
    with open(os.path.join(run.out, "mode")) as f:
        mode = f.read().strip()
    check(mode == "444:root", f"the log's mode and owner became {mode}")
    expect_ran_as(run, NOBODY)


WRITER_LINES = 10000
WRITER_LINE = re.compile(rb"second writer (\d{5})\n")


def second_writer(path, lines, ready):
    """Appends `lines` lines to `path`, one write each, a little apart, as another program would."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
    for i in range(lines):
        line = b"second writer %05d\n" % i
        check(os.write(fd, line) == len(line), "short write of the second writer")
        if i == 100:
            open(ready, "w").close()
        time.sleep(0.001)
    os.close(fd)


def scenario_second_writer(ctx):
    run = ctx.run("run", logo=False)
    ready = os.path.join(run.out, "beside.ready")
    # The reporter starts once the writer has 100 lines in, so that the two overlap from the boot record on.
    shape(run, beside=f'exec {sys.executable} "{os.path.abspath(__file__)}" --second-writer "$1/zoklog.txt" '
                      f'{WRITER_LINES} "{ready}"\n')
    run.start()
    records = logo_errors(run, len(LOGO_FAILURES) + 1)
    s = boot_then_notice(run)
    expect_notice(run, s, exact=False)
    run.type("w")
    run.key("Return")
    finish_normally(run, debug=True)
    records += b"12:34:56|w| \r\n"
    got = run.crash_log()
    check(got is not None, "no log")
    numbers = [int(m.group(1)) for m in WRITER_LINE.finditer(got)]
    check(numbers == list(range(WRITER_LINES)),
          f"the second writer's lines: {len(numbers)} found, in order: {numbers == sorted(numbers)}")
    mine = WRITER_LINE.sub(b"", got)
    check(mine == records, f"the reporter's bytes, the second writer's taken out: {mine!r}, expected "
                           f"{records!r}")
    # The overlap that makes this a test: writer lines between the reporter's first and last byte.
    spans = [m.span() for m in WRITER_LINE.finditer(got)]
    ranges, pos = [], 0
    for a, b in spans + [(len(got), len(got))]:
        if a > pos:
            ranges.append((pos, a))
        pos = b
    first, last = ranges[0][0], ranges[-1][1]
    between = sum(1 for a, _ in spans if first < a < last)
    inside = sum(1 for a, _ in spans if first < a < last and got[a - 1] != ord("\n"))
    check(between > 0, "the second writer never wrote while the reporter was writing its records")
    log(f"{len(got)} bytes: {WRITER_LINES} writer lines intact and in order, {len(records)} reporter bytes "
        f"intact; {between} writer lines fell between the reporter's first and last byte, {inside} of them "
        "inside a reporter line")


def scenario_huge_log(ctx):
    size = 5 << 30
    run = shape(ctx.run("run"),
                setup=f"truncate -s {size} zoklog.txt && printf '%s' 'old tail' >> zoklog.txt\n",
                after=f'stat -c "%s %b %B" zoklog.txt > "{ctx.out}/run/stat" && '
                      f'tail -c 4096 zoklog.txt > "{ctx.out}/run/tail"\n').start()
    s = boot_then_notice(run)
    expect_notice(run, s)
    run.key("Return")
    finish_normally(run, debug=False)
    with open(os.path.join(run.out, "stat")) as f:
        length, blocks, block_size = map(int, f.read().split())
    with open(os.path.join(run.out, "tail"), "rb") as f:
        tail = f.read()
    expected = size + len(b"old tail") + len(BOOT_RECORD)
    check(length == expected, f"log of {length} bytes, expected {expected}")
    want = b"\0" * (4096 - len(b"old tail") - len(BOOT_RECORD)) + b"old tail" + BOOT_RECORD
    check(tail == want, f"the log ends {tail[-80:]!r}")
    # Nothing was written into the hole: it still takes no space.
    check(blocks * block_size <= 16 * PAGE, f"the log takes {blocks * block_size} bytes on the drive")
    with open(os.path.join(run.out, "viewer.1.size")) as f:
        check(int(f.read()) == expected, "the viewer was shown the log before the boot record was in")
    log(f"log of {length} bytes, {blocks * block_size} allocated; the boot record at {size + 8}")


# --- Kills ---------------------------------------------------------------------------------------------


def kill_lib():
    path = os.environ.get("ZOK_E2E_KILL_LIB", "")
    check(os.path.exists(path), f"the kill shim {path!r} is missing (ZOK_E2E_KILL_LIB)")
    return path


def killed_run(ctx, name, k, **options):
    run = ctx.run(name, **options)
    shape(run, old=OLD_TAIL, env={"ZOK_E2E_KILL_AFTER": str(k),
                                  "ZOK_E2E_KILL_LEDGER": os.path.join(run.out, "ledger")})
    run.env["ZOK_E2E_PRELOAD"] += ":" + kill_lib()
    return run.start()


def expect_killed(run, items, k):
    """The reporter died of SIGKILL right after its k-th write to the log: the log holds the older bytes
    and exactly the first k items, each written whole by one write."""
    expect_exit(run, 128 + 9)
    with open(os.path.join(run.out, "ledger")) as f:
        ledger = [line.split() for line in f.read().splitlines()]
    check(len(ledger) == k, f"{len(ledger)} writes to the log, expected {k}")
    written = [bytes.fromhex(entry[2]) if len(entry) > 2 else b"" for entry in ledger]
    for i, (entry, data) in enumerate(zip(ledger, written)):
        check(int(entry[0]) == int(entry[1]), f"write {i + 1} was short: {entry[:2]}")
        check(data == items[i], f"write {i + 1} wrote {data!r}, expected the item {items[i]!r}")
    run.expect_log(OLD_TAIL + b"".join(items[:k]))
    expect_nothing_started(run)
    expect_no_strays(run)
    return sum(map(len, written))


def scenario_killed(ctx):
    boot = [item for _, item in BOOT_ITEMS]
    for k in range(1, len(boot) + 1):
        run = killed_run(ctx, f"boot-{k}", k)
        n = expect_killed(run, boot, k)
        log(f"killed after write {k} of the boot record: {len(OLD_TAIL)} older bytes and {n} new ones kept")
        ctx.done(run)

    # A run with seven handled errors and a debug record: every error record is ten items.
    items = list(boot)
    for count, (code, step) in enumerate(LOGO_FAILURES, start=1):
        items += error_items(code, step, count)
    items += debug_items(b"k")
    seed = int(os.environ.get("ZOK_E2E_SEED", time.time_ns() % 100000))
    picks = sorted(random.Random(seed).sample(range(len(boot) + 1, len(items)), 4) + [len(items)])
    log(f"kill points {picks} of {len(items)} writes (ZOK_E2E_SEED={seed})")
    for k in picks:
        run = killed_run(ctx, f"errors-{k}", k, logo=False)
        record = (k - len(boot) - 1) // 10 + 1  # the error record the k-th write belongs to
        if record <= len(LOGO_FAILURES):
            logo_errors(run, record)
            run.answer_dialog(logo_box(LOGO_FAILURES[record - 1][1]), "y", "dialog-last.png")
        else:
            logo_errors(run, len(LOGO_FAILURES) + 1)
            boot_then_notice(run)
            run.type("k")
            run.key("Return")
        n = expect_killed(run, items, k)
        log(f"killed after write {k} (record {record}): {n} new bytes kept, nothing after them")
        ctx.done(run)


# --- Ends ----------------------------------------------------------------------------------------------


def stop(run, how):
    if how == "break":
        run.key("ctrl+Pause")
    else:
        run.close_window()


def scenario_stop_at_prompts(ctx):
    for how in ("break", "close"):
        log(f"{how} at the notice prompt")
        run = ctx.run(f"notice-{how}").start()
        boot_then_notice(run)
        stop(run, how)
        expect_ended_cleanly(run, BOOT_RECORD)
        ctx.done(run)

        for count, prompt in ((1, "resume prompt"), (5, "quit question")):
            log(f"{how} at the {prompt} of error {count}")
            run = ctx.run(f"error-{count}-{how}", logo=False).start()
            records = logo_errors(run, count)
            code, step = LOGO_FAILURES[count - 1]
            reach_error_prompt(run, count, code, step, [logo_box(step)])
            stop(run, how)
            expect_ended_cleanly(run, records + error_record(code, step, count))
            ctx.done(run)


def scenario_no_at_dialogs(ctx):
    boxes = ["Unhandled Error #9", "Unhandled Error #76", "Unhandled Error #52"]
    for i, caption in enumerate(boxes):
        log(f"SYSTEMROOT unset, No at \"{caption}\"")
        run = ctx.run(f"font-{i + 1}", systemroot="unset").start()
        for earlier in boxes[:i]:
            run.answer_dialog(earlier, "y", f"dialog-{earlier[-2:]}.png")
        run.answer_dialog(caption, "n", "dialog-no.png")
        expect_ended_cleanly(run, None)
        ctx.done(run)

    for count, (code, step) in enumerate(LOGO_FAILURES, start=1):
        log(f"logo missing, No at the box of error {count} ({code} at step {step})")
        run = ctx.run(f"logo-{count}", logo=False).start()
        records = logo_errors(run, count)
        run.answer_dialog(logo_box(step), "n", "dialog-no.png")
        expect_ended_cleanly(run, records)
        ctx.done(run)


FAULT_SCENARIOS = {
    "full_disk": scenario_full_disk,
    "root_not_writable": scenario_root_not_writable,
    "log_read_only": scenario_log_read_only,
    "second_writer": scenario_second_writer,
    "huge_log": scenario_huge_log,
    "killed": scenario_killed,
    "stop_at_prompts": scenario_stop_at_prompts,
    "no_at_dialogs": scenario_no_at_dialogs,
}


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--second-writer":
        second_writer(sys.argv[2], int(sys.argv[3]), sys.argv[4])
        sys.exit(0)
    e2e.SCENARIOS.update(FAULT_SCENARIOS)
    sys.exit(e2e.main())
