"""The Linux side of a program running under Wine: its process, and the
thread that runs its window, with wake-ups and CPU time from /proc."""

import os
import time

import desktop

CLOCK_TICK_MS = 1000.0 / os.sysconf("SC_CLK_TCK")


def wine_process(exe, folder, timeout=20):
    """The pid of the Wine process running `exe` (a file name) from `folder`.
    Found by its command line and working folder, not assumed to be the pid
    of the process we started: wine's start-up goes through several execs."""
    exe = exe.lower()
    folder = os.path.realpath(folder)
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    argv0 = f.read().split(b"\0", 1)[0].decode("latin-1")
                cwd = os.readlink("/proc/%s/cwd" % pid)
            except OSError:
                continue
            if argv0.replace("\\", "/").rsplit("/", 1)[-1].lower() == exe and cwd == folder:
                return int(pid)
        time.sleep(0.05)
    raise TimeoutError("no Wine process for %s in %s" % (exe, folder))


def threads(pid):
    return sorted(int(t) for t in os.listdir("/proc/%d/task" % pid))


def sample(pid, tid):
    """(voluntary context switches, CPU ms in user and system mode, ms on a
    CPU by the scheduler's count) of one thread. The second counts in clock
    ticks (10 ms); the third, from schedstat, to the nanosecond."""
    base = "/proc/%d/task/%d/" % (pid, tid)
    with open(base + "status") as f:
        switches = next(int(l.split()[1]) for l in f if l.startswith("voluntary_ctxt_switches:"))
    with open(base + "stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()  # the name before it may hold spaces
    utime, stime = int(fields[11]), int(fields[12])  # stat fields 14 and 15
    with open(base + "schedstat") as f:
        ran_ns = int(f.read().split()[0])
    return switches, (utime + stime) * CLOCK_TICK_MS, ran_ns / 1e6


def ui_thread(pid, window, moves=20):
    """The Linux thread that runs the program's window, checked, not assumed.

    Under Wine on Linux the Windows main thread is the process's initial
    thread (tid == pid): Wine runs the exe's entry point on it. Rather than
    rely on that, this watches which thread wakes when the pointer moves over
    the window: Wine reads a window's X events on the thread that created it,
    so that thread wakes for each move and the others do not. Returns
    (tid, its wake-ups, the most any other thread woke)."""
    x, y, w, h = window
    before = {t: sample(pid, t)[0] for t in threads(pid)}
    for i in range(moves):
        desktop.move(x + 10 + i * (w - 20) // moves, y + h // 2 + (i % 2) * 4)
        time.sleep(0.02)
    time.sleep(0.2)
    woke = {t: sample(pid, t)[0] - s for t, s in before.items() if os.path.exists("/proc/%d/task/%d" % (pid, t))}
    tid = max(woke, key=woke.get)
    others = max([n for t, n in woke.items() if t != tid], default=0)
    if woke[tid] < moves // 2 or others * 2 > woke[tid]:
        raise RuntimeError("no thread of %d stands out as the window's: %r" % (pid, woke))
    return tid, woke[tid], others
