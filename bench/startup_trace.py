"""Where Quorvane's start-up goes, step by step: the marks a build with
QUORVANE_TRACE prints (src/batch/Trace.h), as times since wine was started,
beside the minimal window's, whose traced build marks when its exe is
loaded (its window's face on screen is looked for as in figure 2 of
bench.py). They are started in turns, on a display of its own:

    cmake --preset win64-trace && cmake --build --preset win64-trace
    scripts/with-display.sh python3 bench/startup_trace.py [ROUNDS]

QV_TRACE_BUILDS names other traced builds of Quorvane.exe to start in the
same turns (separated by ":"; the first is the one the others are set
beside), QV_TRACE_WINDOWS other programs that open the minimal window.
Prints, for each program and mark, the median time since wine was started
and the median time since the mark before (information only)."""

import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import desktop  # noqa: E402
from app import REPO, WINE_RUN, Quorvane  # noqa: E402
from screen import Screen  # noqa: E402
import bench  # noqa: E402

TRACE = os.path.join(REPO, "build", "win64-trace")
# Traced builds of Quorvane.exe (separated by ":"), the first one the reference.
BUILDS = (os.environ.get("QV_TRACE_BUILDS") or os.path.join(TRACE, "Quorvane.exe")).split(":")
# The traced minimal window, or other programs that open the same window (separated by ":").
WINDOWS = (os.environ.get("QV_TRACE_WINDOWS") or os.path.join(TRACE, "bench", "bench_window_trace.exe")).split(":")
ROOT = os.path.join(REPO, "build", "bench-trace")


def now_us():
    # The clock the traced programs' steady clock reads under Wine.
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW) // 1000


def marks_of(log, began):
    """[(step, ms since `began`)] from the trace lines of a log, in order."""
    found = []
    with open(log, errors="replace") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 3 and parts[0] == "trace":
                found.append((" ".join(parts[2:]), (int(parts[1]) - began) / 1000))
    return found


def wait_face(screen, began, title):
    while not screen.all_white(bench.HOME[0], bench.HOME[1], bench.FACE):
        if now_us() - began > 20e6:
            raise TimeoutError("%s did not paint" % title)
        time.sleep(0.002)
    return (now_us() - began) / 1000


def start_quorvane(screen, n, exe, k=0):
    app = Quorvane("q%d-%d" % (k, n), root=ROOT)
    shutil.copy(exe, os.path.join(app.dir, "Quorvane.exe"))
    app.start(wait=False)
    began = now_us() - int((time.monotonic() - app.launched) * 1e6)
    face = wait_face(screen, began, "Quorvane")
    app.wid = bench.find_window("Quorvane").id
    time.sleep(0.3)  # what it defers to after the first paint is traced too
    app.exit_by_double_click()
    return marks_of(app.wine_log, began) + [("face on screen", face)]


def start_window(screen, n, exe):
    folder = os.path.join(ROOT, "w%d" % n)
    os.makedirs(folder, exist_ok=True)
    shutil.copy(exe, folder)  # a fresh copy, as Quorvane's
    exe = os.path.join(folder, os.path.basename(exe))
    log = os.path.join(folder, "stderr.log")
    with open(log, "wb") as err:
        began = now_us()
        proc = subprocess.Popen([WINE_RUN, exe,
                                 str(bench.HOME[0]), str(bench.HOME[1])], cwd=folder,
                                stdout=subprocess.DEVNULL, stderr=err)
        try:
            face = wait_face(screen, began, "bench window")
        except TimeoutError:
            proc.kill()
            proc.wait()
            raise
    window = bench.find_window("bench window")
    desktop.close(window.id)
    proc.wait(20)
    return marks_of(log, began) + [("face on screen", face)]


def summary(label, runs):
    """The marks of the first run, by their median time, over the runs that
    have the same marks in the same order."""
    steps = [step for step, _ in runs[0]]
    whole = [[at for _, at in run] for run in runs if [s for s, _ in run] == steps]
    medians = [statistics.median(run[i] for run in whole) for i in range(len(steps))]
    order = sorted(range(len(steps)), key=lambda i: medians[i])
    print("\n%s: %d starts (%d with every mark in the same order)" % (label, len(runs), len(whole)))
    print("   %-34s %10s %10s" % ("mark", "since wine", "step"))
    before = None
    for i in order:
        delta = statistics.median(run[i] - (run[before] if before is not None else 0) for run in whole)
        print("   %-34s %10.1f %10.1f" % (steps[i], medians[i], delta))
        before = i


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    subprocess.run([WINE_RUN, "cmd", "/c", "exit"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-k"], check=False)
    subprocess.run(["wineserver", "-w"], check=False)
    subprocess.run(["wineserver", "-p"], check=True)
    subprocess.run([WINE_RUN, "cmd", "/c", "exit"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    screen = Screen()
    desktop.move(*bench.BARE)
    try:
        programs = [lambda r, exe=exe, k=k: start_quorvane(screen, r, exe, k) for k, exe in enumerate(BUILDS)]
        programs += [lambda r, exe=exe: start_window(screen, r, exe) for exe in WINDOWS]
        for start in programs:
            start(-1)
        results = bench.in_turns(programs, rounds=rounds)
    finally:
        screen.close()
        subprocess.run(["wineserver", "-k"], check=False)
    q = results[0]
    for exe, runs in zip(BUILDS + WINDOWS, results):
        summary(exe, runs)
        for step in ("exe-loaded", "face on screen"):
            differences = [dict(b)[step] - dict(a)[step] for a, b in zip(q, runs) if step in dict(b)]
            if differences:
                print("   %s, this less the first build, per round: median %+.1f ms"
                      % (step, statistics.median(differences)))
        ratios = [dict(b)["face on screen"] / dict(a)["face on screen"] for a, b in zip(q, runs)]
        print("   face on screen, this / the first build, per round: median %.3f" % statistics.median(ratios))


if __name__ == "__main__":
    main()
