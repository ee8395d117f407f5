#!/usr/bin/env python3
"""Where a start's time goes: the phase marks of runs of the reporter and of the bare program (ZOK_PHASE_LOG,
host/platform/phase_marks.h), each beside first_frame's output of the same run, as one table of medians.

usage: phases.py BARE_DIR REPORTER_DIR

Each folder holds N.marks (the program's "NAME NANOSECONDS" lines) and N.frame (first_frame's output) for
runs N. Times count from the exec that first_frame stamped; "seen" is when first_frame saw the frame."""
import statistics
import sys
from pathlib import Path

# The phases in the order a start goes through them; marks of other names follow in the order first seen.
ORDER = ["main", "sdl_init", "script", "font", "log", "logo_read", "logo", "notice", "mode_set", "present", "seen"]


def runs(folder):
    """{phase: [ms from exec, one per run]} over the runs of one program."""
    phases = {}
    for frame in sorted(Path(folder).glob("*.frame")):
        stamps = dict(f.split("=") for f in next(
            (l.split()[1:] for l in frame.read_text().splitlines() if l.startswith("raw_ns ")), []))
        if "exec" not in stamps:
            continue
        exec_ns = int(stamps["exec"])
        first = {}
        marks = frame.with_suffix(".marks")
        for line in (marks.read_text().splitlines() if marks.exists() else []):
            parts = line.split()
            if len(parts) == 2 and parts[0] not in first:
                first[parts[0]] = int(parts[1])
        first["seen"] = int(stamps["seen"])
        for name, ns in first.items():
            phases.setdefault(name, []).append((ns - exec_ns) / 1e6)
    return phases


def main():
    bare, reporter = runs(sys.argv[1]), runs(sys.argv[2])
    names = [n for n in ORDER if n in bare or n in reporter]
    names += [n for n in list(reporter) + list(bare) if n not in names]
    def cells(phases, name, before):
        if name not in phases:
            return "", before
        m = statistics.median(phases[name])
        step = "" if before is None else f"(+{m - before:.2f})"
        return f"{m:8.2f} {step:>9}", m
    print(f"  {'phase':<10} {'bare SDL, ms from exec':>26} {'reporter, ms from exec':>26}   runs")
    b_before = r_before = None
    for name in names:
        b, b_before = cells(bare, name, b_before)
        r, r_before = cells(reporter, name, r_before)
        n = max(len(bare.get(name, [])), len(reporter.get(name, [])))
        print(f"  {name:<10} {b:>26} {r:>26}   {n}")
    print("  (medians of each phase's times; in brackets the time since the phase above)")


if __name__ == "__main__":
    main()
