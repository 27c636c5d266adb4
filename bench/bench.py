"""Quorvane beside baseline programs of our own that do the least each part
of its job needs, measured side by side in one run under Wine on a virtual
display (these machines are shared and noisy: only the ratios mean much).

  1. per-file gap: one tool run's end to the next one's start, from the
     stand-in tool's log; Quorvane given a drop of N files against
     bench_launch_loop (CreateProcessW and WaitForSingleObject, N times),
     in interleaved rounds;
  2. start-up until the window is on screen (its painted pixels): Quorvane
     against bench_window (a white 119 x 119 popup), alternately; and
     against another build of Quorvane.exe when QV_BENCH_OTHER_EXE names one;
  3. wake-ups (voluntary context switches) and CPU time of the UI thread:
     idle (Quorvane against bench_window) and while one 10 s tool run is
     waited for (Quorvane against bench_blink, which only blinks a picture
     as Quorvane does);
  4. the sizes of the stripped exes;
  5. parallel albums: the wall time of an album of real encodes with
     Parallel Runs on against bench_encoders_at_once, which keeps as many
     encoders running as the program's count of runs at once; one at a
     time against the same program keeping one running;
  6. ReplayGain: the wall time of a batch of real encodes in one folder with
     ReplayGain on against the same batch with it off, one at a time and
     with Parallel Runs on;
  7. the prepare step against the encoder: a 24-bit 96 kHz FLAC decoded by
     flac.exe, converted to 48 kHz by the program's own PrepareWav
     (bench_prepare_wav), against the real encoder on the converted WAV.

The goals are printed beside the figures as information; nothing here is a
test. Run with scripts/bench.sh (which builds first)."""

import itertools
import math
import os
import shutil
import statistics
import struct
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
STARTUP_GOAL = 1.10
WAKEUP_GOAL = 1.1
# How long after a tool's start its wait is measured.
TOOL_SETTLE_S = 2.0
SIZE_GOALS = {"win32": 369152, "win64": 301056}
# Parallel Runs: an album takes at most this much longer than K encoders
# kept running; one at a time, than one kept running. Its speed-up over one
# at a time: at least this share of the runs at once.
ALBUM_GOAL = 1.05
PARALLEL_GOAL = 0.9
# ReplayGain: its analysis adds at most this share to a batch's wall time.
GAIN_GOAL = 1.03
# The prepare step takes at most this share of the encoder's time on the same track.
PREPARE_GOAL = 0.10


class Baseline(Quorvane):
    """One of our baseline programs in a folder set up as Quorvane's is: the
    stand-in tool under the encoder's name, and its log."""

    def __init__(self, name, exe, **kwargs):
        super().__init__(name, root=ROOT, **kwargs)
        self.exe = exe + ".exe"
        shutil.copy(os.path.join(BENCH, self.exe), self.dir)

    def start(self, *args):
        self.launched = time.monotonic()
        self.proc = subprocess.Popen([WINE_RUN, self.exe] + list(args), cwd=self.dir, env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self


def find_window(title, timeout=20):
    return desktop.wait_window(title, (SIZE, SIZE), timeout, "no %r window on screen" % title)


def fmt(value):
    return "%.2f" % value if abs(value) < 10 else "%.1f" % value if abs(value) < 100 else "%.0f" % value


def median(values):
    return statistics.median(values)


def quartiles(values):
    if len(values) < 2:
        return values[0], values[0]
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
    if len(ratios) < 2:
        return ("met" if ratios[0] <= goal else "not met") + " (one round: no spread)"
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


def in_turns(programs, rounds=None, seconds=None, least=8):
    """Runs each of `programs` once a round, in another order each round
    (every order in turn; two take turns at going first), so that none always
    follows another: `rounds` rounds, or as many as start within `seconds`
    (at least `least`). Returns a list of results for each program."""
    orders = list(itertools.permutations(range(len(programs))))
    results = [[] for _ in programs]
    began = time.monotonic()
    r = 0
    while (r < rounds) if rounds is not None else (r < least or time.monotonic() - began < seconds):
        for i in orders[r % len(orders)]:
            results[i].append(programs[i](r))
        r += 1
    return results


def paired(first, second, rounds=None, seconds=None, least=8):
    """in_turns() of two: both lists of results."""
    a, b = in_turns([first, second], rounds, seconds, least)
    return a, b


def table(rows):
    print("   %-26s %8s   %s" % ("", "median", "spread"))
    for label, values in rows:
        print("   %-26s %8s   %s" % (label, fmt(median(values)), describe(values)))


# ---- 1. per-file gap

def gaps_of(runs, count):
    """Medians over a batch's gaps: (the gap, the tool's end until the system
    made the next one's process, from then until that tool's start)."""
    if len(runs) != count:
        raise RuntimeError("%d runs of %d" % (len(runs), count))
    pairs = list(zip(runs, runs[1:]))
    return (median([b["start"] - a["end"] for a, b in pairs]),
            median([b["created"] - a["end"] for a, b in pairs]),
            median([b["start"] - b["created"] for a, b in pairs]))


def gap_quorvane(round_, files):
    app = Quorvane("gap-q%d" % round_, root=ROOT, ini=CLEAR_OF_CONSOLE).start()
    paths = [app.file("f%02d.wav" % i) for i in range(files)]
    result = app.drop(*paths)
    if result != desktop.DROP_DONE:
        raise RuntimeError("the drop failed (%d)" % result)
    runs = app.wait_runs(files, timeout=30 + files * 3)
    app.exit_by_double_click()
    return gaps_of(runs, files)


def gap_bare(round_, files, threads=False):
    loop = Baseline("gap-%s%d" % ("t" if threads else "b", round_), "bench_launch_loop")
    paths = [wine_path(loop.file("f%02d.wav" % i)) for i in range(files)]
    loop.start(*(["--threads"] if threads else []), "mppenc.exe", *paths)
    if loop.proc.wait(30 + files * 3) != 0:
        raise RuntimeError("bench_launch_loop failed (%d)" % loop.proc.returncode)
    return gaps_of(loop.runs(), files)


def per_file_gap(seconds, files):
    print("\n1. Per-file gap: a tool run's end to the next one's start (ms), the stand-in doing no")
    print("   work; %d files a batch; rounds for %.0f s, each one batch by Quorvane (one drop), one by"
          % (files, seconds))
    print("   the bare launch-and-wait loop, one by that loop going Quorvane's way (--threads), in turns;")
    print("   spread of the per-round medians")
    q, b, t = in_turns([lambda r: gap_quorvane(r, files), lambda r: gap_bare(r, files),
                        lambda r: gap_bare(r, files, threads=True)], seconds=seconds)
    print("   %d rounds; Quorvane/bare per round:" % len(q))
    pairs = ["%s/%s" % (fmt(x[0]), fmt(y[0])) for x, y in zip(q, b)]
    for i in range(0, len(pairs), 10):
        print("     " + ", ".join(pairs[i:i + 10]))
    rows = [("Quorvane", q), ("bare launch loop", b), ("the loop, our threads", t)]
    table([(label, [x[0] for x in values]) for label, values in rows])
    print("   of which (medians): the tool's end until its successor's process is made, and from then")
    print("   until that tool's start")
    for label, values in rows:
        print("   %-26s %8s %8s" % (label, fmt(median([x[1] for x in values])), fmt(median([x[2] for x in values]))))
    ratios = [x[0] / y[0] for x, y in zip(q, b)]
    ratio_row("ratio (per round)", ratios)
    print("   goal: ratio at most %.2f, shown beyond the spread: %s" % (GAP_GOAL, verdict(ratios, GAP_GOAL)))
    ratio_row("our threads / bare", [x[0] / y[0] for x, y in zip(t, b)])
    ratio_row("Quorvane / our threads", [x[0] / y[0] for x, y in zip(q, t)])
    return ratios


# ---- 2. start-up to the window on screen

# Pixels that are white once the window has painted its face: inside the
# one-pixel border Quorvane's panel has, clear of its labels and picture.
FACE = [(x, 2) for x in range(2, SIZE - 2)] + [(x, SIZE - 4) for x in range(2, SIZE - 2)]


def time_to_screen(screen, start, title):
    """Starts the program; ms from wine's start until its window's face is
    white on screen. What the helper does before it starts wine (Quorvane's
    lists the windows already there, with a program of its own) is left out."""
    if screen.all_white(HOME[0], HOME[1], FACE):
        raise RuntimeError("something white is already where the window will open")
    program = start()
    began = program.launched
    while not screen.all_white(HOME[0], HOME[1], FACE):
        if time.monotonic() - began > 20:
            raise TimeoutError("%s did not paint" % title)
        time.sleep(0.002)
    elapsed = (time.monotonic() - began) * 1000
    window = find_window(title)  # it is the program's own window that is there
    if (window.x, window.y) != HOME:
        raise RuntimeError("%s opened at %d,%d" % (title, window.x, window.y))
    return program, window, elapsed


def start_quorvane(screen, n, exe=None, name="start-q"):
    """ms to the window's face of this build, or of the Quorvane.exe `exe`."""
    app = Quorvane("%s%d" % (name, n), root=ROOT)
    if exe:
        shutil.copy(exe, os.path.join(app.dir, "Quorvane.exe"))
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


def startup(rounds, other=None):
    print("\n2. Start-up until the window is on screen (ms): from starting wine to the window's white")
    print("   face, looked for on the screen every 2 ms; %d starts each, taking turns, after a warm-up"
          % rounds)
    if other:
        print("   this build against the minimal window and against the build %s, in every order in turn" % other)
    screen = Screen()
    desktop.move(*BARE)
    programs = [lambda r: start_quorvane(screen, r + 1), lambda r: start_window(screen, r + 1)]
    if other:
        programs.append(lambda r: start_quorvane(screen, r + 1, exe=other, name="start-o"))
    try:
        for start in programs:
            start(-1)
        results = in_turns(programs, rounds=rounds)
    finally:
        screen.close()
    q, w = results[0], results[1]
    ratios = [a / b for a, b in zip(q, w)]
    rows = [("Quorvane", q), ("minimal window", w)]
    if other:
        rows.append(("the other build", results[2]))
    table(rows)
    ratio_row("ratio (per pair)", ratios)
    print("   %-26s %8s" % ("ratio of the medians", fmt(median(q) / median(w))))
    print("   goal: ratio at most %.2f, shown beyond the spread: %s"
          % (STARTUP_GOAL, verdict(ratios, STARTUP_GOAL)))
    if other:
        builds = [a / b for a, b in zip(q, results[2])]
        ratio_row("this build / the other", builds)
        print("   %-26s %8s" % ("ratio of the medians", fmt(median(q) / median(results[2]))))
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


# ---- the machine, and batches of real encodes

def processors():
    """(runs at once, logical processors, cores): the program's own count for
    this machine and the processors Windows reports under Wine, of which it is made."""
    out = subprocess.run([WINE_RUN, os.path.join(BENCH, "bench_runs_at_once.exe")], capture_output=True,
                         text=True, check=True).stdout.split()
    return tuple(int(x) for x in out[:3])


def machine(cpus):
    return "%d logical processors, %d cores" % cpus[1:]


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def tools_in(folder):
    """How many of the tools a batch starts (see Quorvane.tools_running) run
    from `folder`: Wine keeps a process's Unix working folder at its current
    one, which a tool shares with Quorvane (or the baseline) or is the
    album's folder. Other engineers' tests on the machine are not counted."""
    folder = os.path.realpath(folder)
    count = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv0 = f.read().split(b"\0", 1)[0].decode("latin-1")
            name = argv0.replace("\\", "/").rsplit("/", 1)[-1].lower()
            if name in ("mppenc.exe", "mppdec16.exe", "flac.exe", "wvunpack.exe", "mac.exe") \
                    and os.readlink("/proc/%s/cwd" % pid) == folder:
                count += 1
        except OSError:
            continue
    return count


def album_gain_written(mpc):
    """Whether the APEv2 tag at the end of `mpc` holds REPLAYGAIN_ALBUM_GAIN.
    Reads the footer and the tag only: it is asked many times a second."""
    try:
        with open(mpc, "rb") as f:
            end = f.seek(0, os.SEEK_END)
            if end >= 128:
                f.seek(end - 128)
                if f.read(3) == b"TAG":
                    end -= 128
            if end < 32:
                return False
            f.seek(end - 32)
            footer = f.read(32)
            if footer[:8] != b"APETAGEX":
                return False
            size, count = struct.unpack("<II", footer[12:20])
            if size < 32 or size > end:
                return False
            f.seek(end - size)
            body = f.read(size - 32)
    except OSError:
        return False
    at = 0
    for _ in range(count):
        if at + 8 > len(body):
            return False
        length = struct.unpack("<I", body[at:at + 4])[0]
        key_end = body.find(b"\0", at + 8)
        if key_end < 0:
            return False
        if body[at + 8:key_end].upper() == b"REPLAYGAIN_ALBUM_GAIN":
            return True
        at = key_end + 1 + length
    return False


def link_into(sources, folder):
    """The sources in `folder`, as hard links where the volume allows (no copy to wait for)."""
    paths = []
    for source in sources:
        path = os.path.join(folder, os.path.basename(source))
        try:
            os.link(source, path)
        except OSError:
            shutil.copy(source, path)
        paths.append(path)
    return paths


def quorvane_batch(name, sources, screen, parallel, gain=False):
    """Seconds from the drop of `sources` (in one folder) to the last output of
    their real encodes and the program idle: no tool of its running, its
    window's face as before the drop; with ReplayGain, to the album's gain in
    every output's tag as well. Gain is written into the outputs in place
    after the encodes, so an output that is there is not yet done."""
    app = Quorvane(name, root=ROOT, tools="real",
                   ini=dict(CLEAR_OF_CONSOLE, Parallel="1" if parallel else "0", ReplayGain="1" if gain else "0"))
    app.start()
    paths = link_into(sources, app.dir)
    outputs = [p[:-4] + ".mpc" for p in paths]
    desktop.move(*BARE)
    x, y, w, h = app.geometry()
    idle = screen.region(x, y, w, h)

    def ended():
        return (all(map(os.path.exists, outputs)) and not tools_in(app.dir) and
                (not gain or all(map(album_gain_written, outputs))) and screen.region(x, y, w, h) == idle)

    began = time.monotonic()
    if app.drop(*paths) != desktop.DROP_DONE:
        raise RuntimeError("the drop failed")
    desktop.poll(ended, batch_timeout(sources), "%s: the batch did not end" % name, every=0.02)
    took = time.monotonic() - began
    app.exit_by_double_click()
    shutil.rmtree(app.dir, ignore_errors=True)
    return took


def baseline_batch(name, sources, at_once):
    """Seconds from the go to the last output of bench_encoders_at_once keeping
    `at_once` encoders running, told as Quorvane's end is."""
    base = Baseline(name, "bench_encoders_at_once", tools="real")
    paths = link_into(sources, base.dir)
    outputs = [p[:-4] + ".mpc" for p in paths]
    proc = subprocess.Popen([WINE_RUN, base.exe, str(at_once), "mppenc.exe"] + [wine_path(p) for p in paths],
                            cwd=base.dir, env=base.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    try:
        ready = proc.stdout.readline()
        if ready.strip() != b"ready":
            raise RuntimeError("bench_encoders_at_once did not start (%r)" % ready)
        began = time.monotonic()
        proc.stdin.write(b"go\n")
        proc.stdin.flush()
        desktop.poll(lambda: all(map(os.path.exists, outputs)) and not tools_in(base.dir),
                     batch_timeout(sources), "%s: the batch did not end" % name, every=0.02)
        took = time.monotonic() - began
        if proc.wait(30) != 0:
            raise RuntimeError("bench_encoders_at_once failed (%d)" % proc.returncode)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    shutil.rmtree(base.dir, ignore_errors=True)
    return took


def batch_timeout(sources):
    # Far beyond what the slowest machine takes: the encoder runs at 20 times real time or more.
    return 120 + sum(os.path.getsize(s) for s in sources) / 176400 / 4


# ---- 5. parallel albums

def album_track(path, number, seconds):
    """Stereo 44.1 kHz 16-bit, music-like: in each channel pink noise and a tone
    sweeping up two octaves over the track, under a tremolo; each track a
    semitone above the one before, its tremolo at another pace."""
    low = 110 * 2 ** (number / 12)
    unfinished = path + ".new"
    subprocess.run(["sox", "-V1", "-R", "-c", "4", "-r", "44100", "-n", "-c", "2", "-b", "16", "-t", "wav", unfinished,
                    "synth", str(seconds), "pinknoise", "sine", "%.1f-%.1f" % (low, low * 4),
                    "pinknoise", "sine", "%.1f-%.1f" % (low * 1.5, low * 3),
                    "remix", "1v0.5,2v0.5", "3v0.5,4v0.5", "tremolo", "%.1f" % (2 + number % 4 * 0.7), "40"],
                   check=True)
    os.rename(unfinished, path)


def album_sources(files, seconds):
    folder = os.path.join(ROOT, "album-sources-%ds" % seconds)
    os.makedirs(folder, exist_ok=True)
    sources = []
    for i in range(files):
        path = os.path.join(folder, "track%02d.wav" % (i + 1))
        if not os.path.exists(path):
            album_track(path, i, seconds)
        sources.append(path)
    return sources


def parallel_albums(rounds, serial_rounds, files, seconds, cpus):
    at_once = min(files, cpus[0])  # never more runs go than there are files
    print("\n5. Parallel albums: an album of %d real encodes of %g-second WAVs (music-like, 44.1 kHz stereo,"
          % (files, seconds))
    print("   one folder), wall time (s) from the drop to the last output and the program idle; Quorvane")
    print("   against bench_encoders_at_once keeping K encoders running with Quorvane's command lines, each")
    print("   in a console of its own; rounds taking turns. %s, load %s;" % (machine(cpus), load()))
    print("   K = %d runs at once (the program's count, at most the files)" % at_once)
    sources = album_sources(files, seconds)
    screen = Screen()
    desktop.move(*BARE)
    try:
        on, base_on = paired(lambda r: quorvane_batch("album-q-on%d" % r, sources, screen, True),
                             lambda r: baseline_batch("album-b-%d-%d" % (at_once, r), sources, at_once),
                             rounds=rounds)
        off, base_off = paired(lambda r: quorvane_batch("album-q-off%d" % r, sources, screen, False),
                               lambda r: baseline_batch("album-b-1-%d" % r, sources, 1),
                               rounds=serial_rounds) if serial_rounds else ([], [])
    finally:
        screen.close()
    on_ratios = [a / b for a, b in zip(on, base_on)]
    print("   Parallel Runs on, rounds: %d" % rounds)
    table([("Quorvane", on), ("%d encoders kept running" % at_once, base_on)])
    ratio_row("ratio (per round)", on_ratios)
    print("   goal (K = %d runs at once on %s): ratio at most %.2f, shown beyond the spread: %s"
          % (at_once, machine(cpus), ALBUM_GOAL, verdict(on_ratios, ALBUM_GOAL)))
    if not serial_rounds:
        return on_ratios
    off_ratios = [a / b for a, b in zip(off, base_off)]
    print("   one at a time, rounds: %d" % serial_rounds)
    table([("Quorvane", off), ("1 encoder kept running", base_off)])
    ratio_row("ratio (per round)", off_ratios)
    print("   goal (one run at a time): ratio at most %.2f, shown beyond the spread: %s"
          % (ALBUM_GOAL, verdict(off_ratios, ALBUM_GOAL)))
    # K at once go through an album of equal tracks in this many turns at best.
    most = files / math.ceil(files / at_once)
    speedup = median(off) / median(on)
    print("   %-26s %8s   baseline's: %s; goal %.1f x %s (the most K runs give %d equal tracks) = %s: %s"
          % ("speed-up, of the medians", fmt(speedup), fmt(median(base_off) / median(base_on)), PARALLEL_GOAL,
             fmt(most), files, fmt(PARALLEL_GOAL * most), "met" if speedup >= PARALLEL_GOAL * most else "not met"))
    return on_ratios


# ---- 6. ReplayGain

def sources_for(files, seconds):
    sources_dir = os.path.join(ROOT, "gain-sources-%ds" % seconds)
    os.makedirs(sources_dir, exist_ok=True)
    sources = []
    for i in range(files):
        path = os.path.join(sources_dir, "song%d.wav" % i)
        if not os.path.exists(path):
            make_wav(path + ".new.wav", seconds=seconds)
            os.rename(path + ".new.wav", path)
        sources.append(path)
    return sources


def replay_gain(rounds, parallel_rounds, files, seconds, cpus):
    print("\n6. ReplayGain: a batch of %d real encodes of %d-second WAVs in one folder, wall time (s) from"
          % (files, seconds))
    print("   the drop to the last output and the program idle, with ReplayGain off and on (to the album")
    print("   gain in every output's tag), one at a time and with Parallel Runs on; %d and %d rounds, taking"
          % (rounds, parallel_rounds))
    print("   turns; %s, load %s" % (machine(cpus), load()))
    sources = sources_for(files, seconds)
    screen = Screen()
    desktop.move(*BARE)
    figures = {}
    try:
        for parallel in (False, True):
            mode = "on" if parallel else "off"
            figures[parallel] = paired(
                lambda r: quorvane_batch("gain-p%s-off%d" % (mode, r), sources, screen, parallel),
                lambda r: quorvane_batch("gain-p%s-on%d" % (mode, r), sources, screen, parallel, gain=True),
                rounds=parallel_rounds if parallel else rounds)
    finally:
        screen.close()
    all_ratios = []
    for parallel, (off, on) in figures.items():
        ratios = [b / a for a, b in zip(off, on)]
        print("   %s:" % ("Parallel Runs on (%d runs at once on %s)" % (min(files, cpus[0]), machine(cpus))
                          if parallel else "one at a time"))
        table([("ReplayGain off", off), ("ReplayGain on", on)])
        ratio_row("on / off (per round)", ratios)
        print("   goal: ReplayGain adds at most %.0f%%, shown beyond the spread: %s"
              % ((GAIN_GOAL - 1) * 100, verdict(ratios, GAIN_GOAL)))
        all_ratios.append(ratios)
    return all_ratios


# ---- 7. the prepare step against the encoder

def run_wine(args, cwd, what):
    result = subprocess.run([WINE_RUN] + args, cwd=cwd, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (what, result.returncode, result.stderr.strip()[-300:]))
    return result.stdout


def hi_res_flac(folder, seconds):
    """A 24-bit 96 kHz stereo FLAC, music-like as the album's tracks, by sox and flac."""
    flac = os.path.join(folder, "hi96-%ds.flac" % seconds)
    if not os.path.exists(flac):
        # Raw between the two: flac would warn of the chunk sox adds to a 24-bit WAV.
        raw = os.path.join(folder, "hi96-source.raw")
        subprocess.run(["sox", "-V1", "-R", "-c", "4", "-r", "96000", "-n", "-c", "2", "-b", "24", "-e", "signed",
                        "-t", "raw", raw, "synth", str(seconds), "pinknoise", "sine", "110-440",
                        "pinknoise", "sine", "165-330", "remix", "1v0.5,2v0.5", "3v0.5,4v0.5", "tremolo", "2.7", "40"],
                       check=True)
        subprocess.run(["flac", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed", "--channels=2",
                        "--bps=24", "--sample-rate=96000", "-o", flac + ".new", raw], check=True)
        os.rename(flac + ".new", flac)
        os.remove(raw)
    return flac


def prepare_vs_encoder(rounds, seconds):
    print("\n7. The prepare step against the encoder: a %g-minute 24-bit 96 kHz stereo FLAC, decoded by"
          % (seconds / 60))
    print("   flac.exe as the program decodes it, converted to the 48 kHz plain WAV the encoder takes by")
    print("   the program's own PrepareWav (bench_prepare_wav, timed inside), against the real encoder")
    print("   (--standard) on that WAV, timed as a whole process under Wine; %d rounds, taking turns"
          % rounds)
    folder = os.path.join(ROOT, "prepare")
    os.makedirs(folder, exist_ok=True)
    flac = hi_res_flac(folder, seconds)
    decoded = os.path.join(folder, "decoded.wav")
    if os.path.exists(decoded):
        os.remove(decoded)
    run_wine([os.path.join(TOOLS, "flac.exe"), "-d", "-s", "--force-legacy-wave-format", "-o", "decoded.wav",
              os.path.basename(flac)], folder, "flac.exe")
    converter = os.path.join(BENCH, "bench_prepare_wav.exe")
    # Once for the encoder's own copy of the result, which the rounds leave alone.
    print("   the encoder's input, made first: " +
          run_wine([converter, "decoded.wav", "encoder-in.wav"], folder, "bench_prepare_wav").strip())

    def prepare(_):
        return float(run_wine([converter, "decoded.wav", "prepared.wav"], folder, "bench_prepare_wav").split()[0])

    def encode(_):
        output = os.path.join(folder, "encoded.mpc")
        if os.path.exists(output):
            os.remove(output)  # the encoder would ask before overwriting it
        began = time.monotonic()
        run_wine([os.path.join(TOOLS, "mpcenc.exe"), "--standard", "encoder-in.wav", "encoded.mpc"], folder,
                 "the encoder")
        return (time.monotonic() - began) * 1000

    prepared, encoded = paired(prepare, encode, rounds=rounds)
    ratios = [a / b for a, b in zip(prepared, encoded)]
    table([("prepare step (ms)", prepared), ("encoder (ms)", encoded)])
    print("   %-26s %8s   encoder: %s" % ("times real time, prepare", fmt(seconds * 1000 / median(prepared)),
                                          fmt(seconds * 1000 / median(encoded))))
    ratio_row("prepare / encoder", ratios)
    print("   goal: ratio at most %.2f, shown beyond the spread: %s" % (PREPARE_GOAL, verdict(ratios, PREPARE_GOAL)))
    for name in ("decoded.wav", "encoder-in.wav", "prepared.wav", "encoded.mpc"):
        if os.path.exists(os.path.join(folder, name)):
            os.remove(os.path.join(folder, name))
    return ratios


def main():
    began = time.monotonic()
    os.makedirs(ROOT, exist_ok=True)
    # The prefix's wineserver and its services stay up between the many
    # short starts, so that none of them pays for starting those.
    # (A wineserver already running would not be told to stay: end it first.
    # A fresh tree has no prefix yet: the first run under Wine makes it.)
    subprocess.run([WINE_RUN, "cmd", "/c", "exit"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-k"], check=False)
    subprocess.run(["wineserver", "-w"], check=False)
    subprocess.run(["wineserver", "-p"], check=True)
    subprocess.run([WINE_RUN, "cmd", "/c", "exit"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    print("Quorvane beside its baselines, under %s on display %s" % (
        subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip(),
        os.environ.get("DISPLAY")))
    cpus = processors()
    print("Machine: %s as Windows reports them under Wine (Linux: %d online, %d for us), load %s;"
          % (machine(cpus), os.cpu_count(), len(os.sched_getaffinity(0)), load()))
    print("the program's runs at once here: %d. Goals of parallel figures are per run at once." % cpus[0])
    env = os.environ.get
    # Only the figures of these numbers, when given.
    chosen = {int(n) for n in env("QV_BENCH_ONLY", "1 2 3 4 5 6 7").replace(",", " ").split()}
    other = env("QV_BENCH_OTHER_EXE")
    try:
        if 1 in chosen:
            per_file_gap(seconds=float(env("QV_BENCH_GAP_SECONDS", "1200")), files=int(env("QV_BENCH_FILES", "16")))
        if 2 in chosen:
            startup(rounds=int(env("QV_BENCH_STARTS", "60")), other=os.path.abspath(other) if other else None)
        if 3 in chosen:
            wakeups(rounds=int(env("QV_BENCH_WAKE_ROUNDS", "3")))
        if 4 in chosen:
            sizes()
        if 5 in chosen:
            parallel_albums(rounds=int(env("QV_BENCH_ALBUM_ROUNDS", "6")),
                            serial_rounds=int(env("QV_BENCH_ALBUM_SERIAL_ROUNDS", "1")),
                            files=int(env("QV_BENCH_ALBUM_FILES", "12")),
                            seconds=float(env("QV_BENCH_ALBUM_SECONDS", "210")), cpus=cpus)
        if 6 in chosen:
            rounds = int(env("QV_BENCH_GAIN_ROUNDS", "6"))
            replay_gain(rounds=rounds, parallel_rounds=int(env("QV_BENCH_GAIN_PARALLEL_ROUNDS", str(rounds))),
                        files=6, seconds=40, cpus=cpus)
        if 7 in chosen:
            prepare_vs_encoder(rounds=int(env("QV_BENCH_PREPARE_ROUNDS", "8")),
                               seconds=float(env("QV_BENCH_PREPARE_SECONDS", "240")))
    finally:
        subprocess.run(["wineserver", "-k"], check=False)
    print("\nbench.py took %.0f s" % (time.monotonic() - began))


if __name__ == "__main__":
    main()
