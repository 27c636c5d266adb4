"""Where the per-file gap goes, step by step: the traced build's marks for
each tool's process (src/batch/WinBatchSystem.cpp: its end seen by the
pool, the next launch call, its resumption) beside the stand-in's log (the
tool's end, its process's creation time, the next tool's start). Batches
of N files by the traced Quorvane, the stand-in doing no work, on a
display of its own:

    cmake --preset win64-trace && cmake --build --preset win64-trace
    scripts/with-display.sh python3 bench/gap_trace.py [BATCHES [FILES]]

Prints the median and quartiles of each step over every gap (information
only). QV_TRACED names another traced build's folder (holding
Quorvane.exe). The marks are on the steady clock, which under Wine is the
host's CLOCK_MONOTONIC_RAW; the stand-in's times are the system time in
ms; the two are set side by side by reading both clocks here."""

import os
import re
import shutil
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import app  # noqa: E402
from app import CLEAR_OF_CONSOLE, REPO, WIN64, Quorvane  # noqa: E402

TRACED = os.environ.get("QV_TRACED", os.path.join(REPO, "build", "win64-trace"))
ROOT = os.path.join(REPO, "build", "bench-gap-trace")
MARK = re.compile(r"trace (\d+) process (\d+): (.*)")
# The stand-in's times: ms since 1601, as Windows counts the system time.
UNIX_EPOCH_MS = 11644473600000
STEPS = ["the tool's end until the pool sees it", "until the next launch call",
         "until its process is made", "until it is resumed (from made)",
         "made until that tool's start", "the gap"]


def batch(name, files):
    """[(step, ms)] for each gap of one batch."""
    folder = os.path.join(ROOT, "exe")
    os.makedirs(folder, exist_ok=True)
    shutil.copy(os.path.join(TRACED, "Quorvane.exe"), folder)
    shutil.copy(os.path.join(WIN64, "standin.exe"), folder)
    app.WIN64 = folder
    # Microseconds to add to a steady-clock mark to get the system time.
    offset = time.time_ns() // 1000 - time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW) // 1000
    q = Quorvane(name, root=ROOT, ini=CLEAR_OF_CONSOLE).start()
    q.drop(*[q.file("f%02d.wav" % i) for i in range(files)])
    runs = q.wait_runs(files, timeout=30 + files * 3)
    time.sleep(0.3)
    q.exit_by_double_click()
    marks = {}
    with open(q.wine_log, errors="replace") as f:
        for line in f:
            m = MARK.match(line)
            if m:
                marks.setdefault(int(m.group(2)), {})[m.group(3)] = (int(m.group(1)) + offset) / 1000
    # The processes that were resumed are the tool's runs, in their order.
    started = [marks[p] for p in sorted(marks) if "resumed" in marks[p]]
    if len(started) != len(runs):
        raise RuntimeError("%d runs logged, %d resumed" % (len(runs), len(started)))
    ms = lambda value: value - UNIX_EPOCH_MS
    gaps = []
    for a, b, pa, pb in zip(runs, runs[1:], started, started[1:]):
        end, made, start = ms(a["end"]), ms(b["created"]), ms(b["start"])
        seen, launch, resumed = pa["its end is seen"], pb["launch"], pb["resumed"]
        gaps.append([seen - end, launch - seen, made - launch, resumed - made, start - made, start - end])
    return gaps


def main():
    batches = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 16
    gaps = []
    for i in range(batches):
        gaps += batch("gap%d" % i, files)
    print("%d gaps of %d batches of %d files, ms (the stand-in logs whole ms)" % (len(gaps), batches, files))
    for i, step in enumerate(STEPS):
        values = sorted(g[i] for g in gaps)
        print("   %-40s median %6.2f   quartiles %6.2f .. %6.2f" % (
            step, statistics.median(values), values[len(values) // 4], values[3 * len(values) // 4]))


if __name__ == "__main__":
    main()
