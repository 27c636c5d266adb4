"""Quorvane beside baseline programs of our own that do the least each part
of its job needs, measured side by side in one run under Wine on a virtual
display (these machines are shared and noisy: only the ratios mean much).

  1. per-file gap: one tool run's end to the next one's start, from the
     stand-in tool's log; Quorvane given a drop of N files against
     bench_launch_loop (CreateProcessW and WaitForSingleObject, N times),
     in interleaved rounds;
  2. start-up until the window is on screen (its painted pixels): Quorvane
     against bench_window (a white 119 x 119 popup), alternately;
  3. wake-ups (voluntary context switches) and CPU time of the UI thread:
     idle (Quorvane against bench_window) and while one 10 s tool run is
     waited for (Quorvane against bench_blink, which only blinks a picture
     as Quorvane does);
  4. the sizes of the stripped exes;
  5. Parallel Runs: the wall time of a batch of real encodes one at a time
     against the same batch with Parallel Runs on, in interleaved rounds;
  6. ReplayGain: the wall time of a batch of real encodes in one folder, one
     at a time, with ReplayGain on against the same batch with it off.

The goals are printed beside the figures as information; nothing here is a
test. Run with scripts/bench.sh (which builds first)."""

import os
import math
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import desktop  # noqa: E402
from app import CLEAR_OF_CONSOLE, REPO, TOOLS, WIN64, WINE_RUN, Quorvane, make_wav, wine_path  # noqa: E402
from screen import Screen  # noqa: E402
import threads  # noqa: E402

ROOT = os.path.join(REPO, "build", "bench")
BENCH = os.path.join(WIN64, "bench")
# Where Quorvane opens on a first start, and where the baselines are put.
HOME = (197, 112)
SIZE = 119
# Away from every window the benchmark opens: the pointer waits here.
BARE = (1015, 760)

# The goals (information only).
GAP_GOAL = 1.05
STARTUP_GOAL = 1.15
WAKEUP_GOAL = 1.1
# How long after a tool's start its wait is measured.
TOOL_SETTLE_S = 2.0
SIZE_GOALS = {"win32": 369152, "win64": 301056}
# Parallel Runs: at least this share of the runs at once.
PARALLEL_GOAL = 0.9
PARALLEL_LEAST = 1.6
# ReplayGain: the gain runs add at most this share to a batch's wall time.
GAIN_GOAL = 1.10


class Baseline(Quorvane):
    """One of our baseline programs in a folder set up as Quorvane's is: the
    stand-in tool under the encoder's name, and its log."""

    def __init__(self, name, exe, **kwargs):
        super().__init__(name, root=ROOT, **kwargs)
        self.exe = exe + ".exe"
        shutil.copy(os.path.join(BENCH, self.exe), self.dir)

    def start(self, *args):
        self.proc = subprocess.Popen([WINE_RUN, self.exe] + list(args), cwd=self.dir, env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self


def find_window(title, timeout=20):
    return desktop.wait_window(title, (SIZE, SIZE), timeout, "no %r window on screen" % title)


def fmt(value):
    return "%.2f" % value if abs(value) < 10 else "%.0f" % value


def median(values):
    return statistics.median(values)


def quartiles(values):
    q1, _, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return q1, q3


def median_interval(values, level=0.95):
    """A distribution-free interval for the median: the order statistics k and
    n - k + 1, k as large as keeps each binomial tail within (1 - level) / 2.
    Returns (low, high, coverage), or None when there are too few values."""
    x = sorted(values)
    n = len(x)
    tail, k = 0.0, 0
    while True:
        tail_next = tail + math.comb(n, k) / 2 ** n
        if tail_next > (1 - level) / 2:
            break
        tail, k = tail_next, k + 1
    if k == 0:
        return None
    return x[k - 1], x[n - k], 1 - 2 * tail


def describe(values):
    q1, q3 = quartiles(values)
    return "IQR %s .. %s, min .. max %s .. %s" % (fmt(q1), fmt(q3), fmt(min(values)), fmt(max(values)))


def verdict(ratios, goal):
    """Whether the goal (a ratio at most `goal`) holds beyond the spread, the
    spread being the interval for the median of the paired ratios."""
    found = median_interval(ratios)
    low, high = (found[0], found[1]) if found else (min(ratios), max(ratios))
    if high <= goal:
        return "met, beyond the spread"
    if low > goal:
        return "not met, beyond the spread"
    return "not resolved: the spread straddles it"


def ratio_row(label, ratios):
    found = median_interval(ratios)
    interval = ("%.0f%% interval for the median %s .. %s" % (found[2] * 100, fmt(found[0]), fmt(found[1]))
                if found else "too few for an interval")
    print("   %-26s %8s   %s; %s" % (label, fmt(median(ratios)), interval, describe(ratios)))


def paired(first, second, rounds=None, seconds=None, least=8):
    """Runs first() and second() once a round, taking turns at going first so
    that neither always follows the other: `rounds` rounds, or as many as
    start within `seconds` (at least `least`). Returns both lists of results."""
    a, b = [], []
    began = time.monotonic()
    r = 0
    while (r < rounds) if rounds is not None else (r < least or time.monotonic() - began < seconds):
        if r % 2:
            b.append(second(r))
            a.append(first(r))
        else:
            a.append(first(r))
            b.append(second(r))
        r += 1
    return a, b


def table(rows):
    print("   %-26s %8s   %s" % ("", "median", "spread"))
    for label, values in rows:
        print("   %-26s %8s   %s" % (label, fmt(median(values)), describe(values)))


# ---- 1. per-file gap

def gaps_of(runs, count):
    if len(runs) != count:
        raise RuntimeError("%d runs of %d" % (len(runs), count))
    return [b["start"] - a["end"] for a, b in zip(runs, runs[1:])]


def gap_quorvane(round_, files):
    app = Quorvane("gap-q%d" % round_, root=ROOT, ini=CLEAR_OF_CONSOLE).start()
    paths = [app.file("f%02d.wav" % i) for i in range(files)]
    result = app.drop(*paths)
    if result != desktop.DROP_DONE:
        raise RuntimeError("the drop failed (%d)" % result)
    runs = app.wait_runs(files, timeout=30 + files * 3)
    app.exit_by_double_click()
    return gaps_of(runs, files)


def gap_bare(round_, files):
    loop = Baseline("gap-b%d" % round_, "bench_launch_loop")
    paths = [wine_path(loop.file("f%02d.wav" % i)) for i in range(files)]
    loop.start("mppenc.exe", *paths)
    if loop.proc.wait(30 + files * 3) != 0:
        raise RuntimeError("bench_launch_loop failed (%d)" % loop.proc.returncode)
    return gaps_of(loop.runs(), files)


def per_file_gap(seconds, files):
    print("\n1. Per-file gap: a tool run's end to the next one's start (ms), the stand-in doing no")
    print("   work; %d files a batch; rounds for %.0f s, each one batch by Quorvane (one drop) and one"
          % (files, seconds))
    print("   by the bare launch-and-wait loop, taking turns at going first; spread of the per-round medians")
    q, b = paired(lambda r: median(gap_quorvane(r, files)), lambda r: median(gap_bare(r, files)),
                  seconds=seconds)
    print("   %d rounds; Quorvane/bare per round:" % len(q))
    pairs = ["%s/%s" % (fmt(x), fmt(y)) for x, y in zip(q, b)]
    for i in range(0, len(pairs), 10):
        print("     " + ", ".join(pairs[i:i + 10]))
    ratios = [x / y for x, y in zip(q, b)]
    table([("Quorvane", q), ("bare launch loop", b)])
    ratio_row("ratio (per round)", ratios)
    print("   goal: ratio at most %.2f, shown beyond the spread: %s" % (GAP_GOAL, verdict(ratios, GAP_GOAL)))
    return ratios


# ---- 2. start-up to the window on screen

# Pixels that are white once the window has painted its face: inside the
# one-pixel border Quorvane's panel has, clear of its labels and picture.
FACE = [(x, 2) for x in range(2, SIZE - 2)] + [(x, SIZE - 4) for x in range(2, SIZE - 2)]


def time_to_screen(screen, start, title):
    """Starts the program; ms until its window's face is white on screen."""
    if screen.all_white(HOME[0], HOME[1], FACE):
        raise RuntimeError("something white is already where the window will open")
    began = time.monotonic()
    program = start()
    while not screen.all_white(HOME[0], HOME[1], FACE):
        if time.monotonic() - began > 20:
            raise TimeoutError("%s did not paint" % title)
        time.sleep(0.002)
    elapsed = (time.monotonic() - began) * 1000
    window = find_window(title)  # it is the program's own window that is there
    if (window.x, window.y) != HOME:
        raise RuntimeError("%s opened at %d,%d" % (title, window.x, window.y))
    return program, window, elapsed


def start_quorvane(screen, n):
    app = Quorvane("start-q%d" % n, root=ROOT)
    app, window, ms = time_to_screen(screen, lambda: app.start(wait=False), "Quorvane")
    app.wid = window.id
    app.exit_by_double_click()
    return ms


def start_window(screen, n):
    base = Baseline("start-w%d" % n, "bench_window")
    base, window, ms = time_to_screen(screen, lambda: base.start("%d" % HOME[0], "%d" % HOME[1]),
                                      "bench window")
    desktop.close(window.id)
    base.wait_exit()
    return ms


def startup(rounds):
    print("\n2. Start-up until the window is on screen (ms): from starting wine to the window's white")
    print("   face, looked for on the screen every 2 ms; %d starts each, taking turns, after a warm-up"
          % rounds)
    screen = Screen()
    desktop.move(*BARE)
    try:
        start_quorvane(screen, 0)
        start_window(screen, 0)
        q, w = paired(lambda r: start_quorvane(screen, r + 1), lambda r: start_window(screen, r + 1),
                      rounds=rounds)
    finally:
        screen.close()
    ratios = [a / b for a, b in zip(q, w)]
    table([("Quorvane", q), ("minimal window", w)])
    ratio_row("ratio (per pair)", ratios)
    print("   %-26s %8s" % ("ratio of the medians", fmt(median(q) / median(w))))
    print("   goal: ratio at most %.2f, shown beyond the spread: %s"
          % (STARTUP_GOAL, verdict(ratios, STARTUP_GOAL)))
    return ratios


# ---- 3. UI-thread wake-ups and CPU time

def measure(pid, tid, seconds):
    """(wake-ups, CPU ms by utime + stime, CPU ms by schedstat), each a second,
    of the thread over `seconds`."""
    before = threads.sample(pid, tid)
    began = time.monotonic()
    time.sleep(seconds)
    after = threads.sample(pid, tid)
    elapsed = time.monotonic() - began
    return tuple((a - b) / elapsed for a, b in zip(after, before))


def settle_pointer():
    desktop.move(*BARE)
    time.sleep(1.0)


def identify(pid, window, label):
    tid, woke, others = threads.ui_thread(pid, (window.x, window.y, window.width, window.height))
    count = len(threads.threads(pid))
    print("   %s: UI thread %d, %s; it woke %d times for 20 pointer moves, the other %d thread(s) "
          "at most %d" % (label, tid, "the initial one (tid == pid)" if tid == pid else "NOT the initial one",
                          woke, count - 1, others))
    return tid


def wakeups_quorvane(round_, idle_s, run_s):
    app = Quorvane("wake-q%d" % round_, root=ROOT, ini=CLEAR_OF_CONSOLE,
                   env={"QV_STANDIN_SLEEP_MS": str(int(run_s * 1000))}).start()
    pid = threads.wine_process("Quorvane.exe", app.dir)
    window = desktop.info(app.wid)
    tid = identify(pid, window, "Quorvane")
    settle_pointer()
    idle = measure(pid, tid, idle_s)
    if app.drop(app.file("song.wav")) != desktop.DROP_DONE:
        raise RuntimeError("the drop failed")
    app.wait_begun(1)
    began = time.monotonic()
    # The tool's console window takes Wine a while to open and settle, and
    # our window hears of it; the wait itself is measured after that.
    time.sleep(TOOL_SETTLE_S)
    waiting = measure(pid, tid, run_s - TOOL_SETTLE_S - 1.0)
    if app.runs() or time.monotonic() - began > run_s:
        raise RuntimeError("the tool run ended before the measurement did")
    app.wait_runs(1, timeout=run_s + 10)
    app.exit_by_double_click()
    return idle, waiting


def wakeups_baseline(name, exe, title, seconds):
    base = Baseline(name, exe).start("%d" % HOME[0], "%d" % HOME[1])
    window = find_window(title)
    pid = threads.wine_process(base.exe, base.dir)
    tid = identify(pid, window, exe)
    settle_pointer()
    result = measure(pid, tid, seconds)
    desktop.close(window.id)
    base.wait_exit()
    return result


def wakeups(rounds, idle_s=10.0, run_s=10.0):
    print("\n3. The UI thread's wake-ups (voluntary context switches) and CPU time, a second: idle for")
    print("   %.0f s, and while one %.0f s tool run is waited for (over %.1f s of it); %d rounds"
          % (idle_s, run_s, run_s - TOOL_SETTLE_S - 1.0, rounds))
    q_idle, q_wait, w_idle, b_wait = [], [], [], []
    for r in range(rounds):
        idle, waiting = wakeups_quorvane(r, idle_s, run_s)
        q_idle.append(idle)
        q_wait.append(waiting)
        w_idle.append(wakeups_baseline("wake-w%d" % r, "bench_window", "bench window", idle_s))
        b_wait.append(wakeups_baseline("wake-b%d" % r, "bench_blink", "bench window", run_s - TOOL_SETTLE_S - 1.0))
    print("   %-30s %10s %14s %16s   %s" % ("", "wake-ups", "utime+stime ms", "schedstat ms", "(min .. max)"))
    for label, values in (("idle: Quorvane", q_idle), ("idle: minimal window", w_idle),
                          ("tool run: Quorvane", q_wait), ("tool run: blink-only window", b_wait)):
        columns = list(zip(*values))
        print("   %-30s %10s %14s %16s   (%s)" % (
            label, *(fmt(median(c)) for c in columns),
            "; ".join("%s .. %s" % (fmt(min(c)), fmt(max(c))) for c in columns)))
    wake_ratios = [q[0] / b[0] for q, b in zip(q_wait, b_wait)]
    cpu_ratios = [q[2] / b[2] for q, b in zip(q_wait, b_wait)]
    print("   %-30s %10s %14s %16s   (per round: %s)" % (
        "tool run: ratio", fmt(median(wake_ratios)), "", fmt(median(cpu_ratios)),
        ", ".join(fmt(r) for r in wake_ratios)))
    print("   goal: wake-ups while a tool runs at most %.1fx the blink-only window's: %s"
          % (WAKEUP_GOAL, "met" if max(wake_ratios) <= WAKEUP_GOAL else
             "not met" if min(wake_ratios) > WAKEUP_GOAL else "not resolved"))
    idle_most = max(v[0] for v in q_idle)
    print("   goal: no wake-ups idle: %s (Quorvane at most %s a second)"
          % ("met" if idle_most == 0 else "not met", fmt(idle_most)))
    return wake_ratios


# ---- 4. sizes

def sizes():
    print("\n4. Stripped exe sizes (bytes)")
    for preset, prefix in (("win32", "i686-w64-mingw32-"), ("win64", "x86_64-w64-mingw32-")):
        exe = os.path.join(REPO, "build", preset, "Quorvane.exe")
        stripped = os.path.join(ROOT, "Quorvane-%s-stripped.exe" % preset)
        subprocess.run([prefix + "strip", "-o", stripped, exe], check=True)
        size = os.path.getsize(stripped)
        goal = SIZE_GOALS[preset]
        print("   %-6s %9s   goal: no more than %s: %s (%+d)"
              % (preset, format(size, ","), format(goal, ","), "met" if size <= goal else "not met", size - goal))


# ---- 5. Parallel Runs

def batch_wall_time(round_, parallel, sources, gain=False, name="parallel"):
    """Seconds from the drop to the last output of a batch of real encodes (with
    ReplayGain: to the end of the gain run and the tags after it)."""
    app = Quorvane("%s-%s%d" % (name, "on" if parallel or gain else "off", round_), root=ROOT, tools="real",
                   ini=dict(CLEAR_OF_CONSOLE, Parallel="1" if parallel else "0", ReplayGain="1" if gain else "0"))
    if gain:
        shutil.copy(os.path.join(TOOLS, "mpcgain.exe"), app.dir)
    app.start()
    paths = [shutil.copy(source, app.dir) for source in sources]
    outputs = [p[:-4] + ".mpc" for p in paths]
    began = time.monotonic()
    if app.drop(*paths) != desktop.DROP_DONE:
        raise RuntimeError("the drop failed")
    # The gain tool counts among the tools; the tags after it are the last thing written.
    desktop.poll(lambda: all(map(os.path.exists, outputs)) and not app.tools_running() and
                 (not gain or all(tagged(o) for o in outputs)), 300, "the batch did not end", every=0.02)
    took = time.monotonic() - began
    app.exit_by_double_click()
    return took


def tagged(mpc):
    """Whether the program has written the APEv2 tag with the gains onto `mpc`."""
    with open(mpc, "rb") as f:
        f.seek(-32, os.SEEK_END)
        return f.read(8) == b"APETAGEX"


def sources_for(files, seconds):
    sources_dir = os.path.join(ROOT, "parallel-sources")
    os.makedirs(sources_dir, exist_ok=True)
    sources = []
    for i in range(files):
        path = os.path.join(sources_dir, "song%d.wav" % i)
        if not os.path.exists(path):
            make_wav(path, seconds=seconds)
        sources.append(path)
    return sources


def replay_gain(rounds, files, seconds):
    print("\n6. ReplayGain: a batch of %d real encodes of %d-second WAVs in one folder, one at a time, wall"
          % (files, seconds))
    print("   time (s) from the drop to the last output, with ReplayGain off and on (to the end of the")
    print("   album's gain run and its tags); %d rounds, taking turns" % rounds)
    sources = sources_for(files, seconds)
    off, on = paired(lambda r: batch_wall_time(r, False, sources, name="gain"),
                     lambda r: batch_wall_time(r, False, sources, gain=True, name="gain"), rounds=rounds)
    ratios = [b / a for a, b in zip(off, on)]
    table([("ReplayGain off", off), ("ReplayGain on", on)])
    ratio_row("on / off (per round)", ratios)
    print("   goal: the gain runs add at most %.0f%%, shown beyond the spread: %s"
          % ((GAIN_GOAL - 1) * 100, verdict(ratios, GAIN_GOAL)))
    return ratios


def parallel_runs(rounds, files, seconds):
    print("\n5. Parallel Runs: a batch of %d real encodes of %d-second WAVs, wall time (s) from the drop to"
          % (files, seconds))
    print("   the last output, one at a time and with Parallel Runs on; %d rounds, taking turns" % rounds)
    sources = sources_for(files, seconds)
    # Never more runs go than there are files.
    runs = min(files, int(subprocess.run([WINE_RUN, os.path.join(BENCH, "bench_runs_at_once.exe")],
                                         capture_output=True, text=True, check=True).stdout))
    off, on = paired(lambda r: batch_wall_time(r, False, sources), lambda r: batch_wall_time(r, True, sources),
                     rounds=rounds)
    speedups = [a / b for a, b in zip(off, on)]
    table([("one at a time", off), ("Parallel Runs", on)])
    print("   %-26s %8s   per round: %s" % ("speed-up", fmt(median(speedups)), ", ".join(fmt(x) for x in speedups)))
    goal = PARALLEL_GOAL * runs
    least = PARALLEL_LEAST * runs / 2
    print("   runs at once here: %d; goal: a median of at least %s and none below %s: %s"
          % (runs, fmt(goal), fmt(least),
             "met" if median(speedups) >= goal and min(speedups) >= least else "not met"))
    return speedups


def main():
    began = time.monotonic()
    os.makedirs(ROOT, exist_ok=True)
    # The prefix's wineserver and its services stay up between the many
    # short starts, so that none of them pays for starting those.
    # (A wineserver already running would not be told to stay: end it first.)
    subprocess.run(["wineserver", "-k"], check=False)
    subprocess.run(["wineserver", "-w"], check=False)
    subprocess.run(["wineserver", "-p"], check=True)
    subprocess.run([WINE_RUN, "cmd", "/c", "exit"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    print("Quorvane beside its baselines, under %s on display %s" % (
        subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip(),
        os.environ.get("DISPLAY")))
    try:
        per_file_gap(seconds=float(os.environ.get("QV_BENCH_GAP_SECONDS", "1200")),
                     files=int(os.environ.get("QV_BENCH_FILES", "16")))
        startup(rounds=int(os.environ.get("QV_BENCH_STARTS", "60")))
        wakeups(rounds=int(os.environ.get("QV_BENCH_WAKE_ROUNDS", "3")))
        sizes()
        parallel_runs(rounds=int(os.environ.get("QV_BENCH_PARALLEL_ROUNDS", "5")),
                      files=int(os.environ.get("QV_BENCH_PARALLEL_FILES", "6")), seconds=40)
        replay_gain(rounds=int(os.environ.get("QV_BENCH_GAIN_ROUNDS", "9")), files=6, seconds=40)
    finally:
        subprocess.run(["wineserver", "-k"], check=False)
    print("\nbench.py took %.0f s" % (time.monotonic() - began))


if __name__ == "__main__":
    main()
