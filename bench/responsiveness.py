"""How long a user waits on Quorvane itself, under Wine on a virtual display:
  - start-up: from starting the exe to its painted window;
  - per-file overhead: in a drop of many files, the gap between one tool
    run's end and the next one's start (the wait loop, the output checks,
    the next launch), with the stand-in tool doing no work.
Run with scripts/with-display.sh python3 bench/responsiveness.py after
scripts/build.sh native win64. Figures are min / median / max; this machine
is shared, so compare medians of runs made side by side."""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from app import CLEAR_OF_CONSOLE, REPO, Quorvane  # noqa: E402

ROOT = os.path.join(REPO, "build", "bench")


def show(label, values, unit="ms"):
    print("%-28s min %7.1f  median %7.1f  max %7.1f %s  (%d samples)"
          % (label, min(values), statistics.median(values), max(values), unit, len(values)))


def startup(runs=5):
    times = []
    for i in range(runs + 1):
        app = Quorvane("startup", root=ROOT)
        began = time.monotonic()
        app.start()
        if i:  # the first start warms Wine up
            times.append((time.monotonic() - began) * 1000)
        app.exit_by_double_click()
    show("start-up to painted window", times)


def per_file_gap(files=20):
    app = Quorvane("gap", root=ROOT, ini=CLEAR_OF_CONSOLE).start()
    paths = [app.file("f%02d.wav" % i) for i in range(files)]
    app.drop(*paths)
    runs = app.wait_runs(files, timeout=120)
    gaps = [b["start"] - a["end"] for a, b in zip(runs, runs[1:])]
    show("gap between runs", gaps)
    app.exit_by_double_click()


if __name__ == "__main__":
    startup()
    per_file_gap()
