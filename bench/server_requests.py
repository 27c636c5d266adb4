"""Requests of Wine's server for each file of a batch: Quorvane given a drop
of N files of the stand-in tool (doing no work), beside the bare
launch-and-wait loop and the loop going Quorvane's way (bench.py's figure
1), one batch each, under a server that logs every request (wineserver
-d1). Counted from the program's first launch of the tool to its last, so
per file; by request and by thread, and what the tools' own processes ask
in the same span beside it. On a display of its own:

    scripts/with-display.sh python3 bench/server_requests.py [FILES]

QV_SERVER_BUILDS names other builds' folders holding Quorvane.exe and
standin.exe to count too (separated by ":"). The logs stay in
build/bench-server/. Information only: Wine's server answers one request
at a time, so each one of ours made beside a tool's start holds it up a
little."""

import collections
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import app  # noqa: E402
import bench  # noqa: E402
from app import REPO, WIN64  # noqa: E402

ROOT = os.path.join(REPO, "build", "bench-server")
REQUEST = re.compile(r"([0-9a-f]{4,8}): (\w+)\((.*)")
CURRENT_PROCESS = ("ffffffff", "ffffffffffffffff")


class ServerLog:
    """Who asked what, from a server's log: each thread's process, each
    process's exe (named by the launch that made it, or `first` for the
    one started from Linux), and the requests in order as (thread, name, text)."""

    def __init__(self, path, first):
        self.requests = []
        self.process_of = {}  # thread id -> process id
        self.exe_of = {}      # process id -> exe's file name
        handles = {}          # (process id, handle) -> process id
        asked = {}            # thread id -> what its request awaiting a reply named
        with open(path, errors="replace") as f:
            for line in f:
                m = REQUEST.match(line)
                if not m:
                    continue
                thread, name, rest = m.groups()
                if not rest.startswith(") ="):
                    self.requests.append((thread, name, rest))
                    if name == "new_process":
                        image = re.search(r'imagepath=L"([^"]*)"', rest)
                        asked[thread] = image.group(1).split("\\")[-1] if image else "?"
                    elif name == "new_thread":
                        asked[thread] = re.search(r"process=(\w+)", rest).group(1)
                    continue
                if " = 0 " not in rest:
                    continue
                own = self.process_of.get(thread)
                if name == "init_first_thread":
                    ids = re.search(r"pid=(\w+), tid=(\w+)", rest)
                    self.process_of[ids.group(2)] = ids.group(1)
                    self.exe_of.setdefault(ids.group(1), first)
                elif name == "new_process":
                    ids = re.search(r"pid=(\w+), handle=(\w+)", rest)
                    self.exe_of[ids.group(1)] = asked.get(thread, "?")
                    handles[(own, ids.group(2))] = ids.group(1)
                elif name == "new_thread":
                    made = re.search(r"tid=(\w+)", rest).group(1)
                    target = asked.get(thread)
                    self.process_of[made] = own if target in CURRENT_PROCESS else handles.get((own, target), own)

    def exe(self, thread):
        return self.exe_of.get(self.process_of.get(thread), "?")


def count(path, program, tool="mppenc.exe"):
    """Per file: {request: count} of `program`'s threads, {thread: count},
    {exe: count} of every other process, and the files counted."""
    log = ServerLog(path, program)
    launches = [i for i, (thread, name, rest) in enumerate(log.requests)
                if name == "new_process" and tool in rest and log.exe(thread) == program]
    if len(launches) < 2:
        raise RuntimeError("%s: %d launches of %s in %s" % (program, len(launches), tool, path))
    files = len(launches) - 1
    ours, threads, others = collections.Counter(), collections.Counter(), collections.Counter()
    for thread, name, _ in log.requests[launches[0]:launches[-1]]:
        exe = log.exe(thread)
        if exe == program:
            ours[name] += 1
            threads[thread] += 1
        else:
            others[exe] += 1
    per_file = lambda counter: {k: v / files for k, v in counter.items()}
    return per_file(ours), per_file(threads), per_file(others), files


def logged(name, batch):
    """Runs `batch()` under a server that logs to build/bench-server/NAME.log."""
    os.makedirs(ROOT, exist_ok=True)
    path = os.path.join(ROOT, name + ".log")
    subprocess.run(["wineserver", "-k"], check=False, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], check=False)
    with open(path, "wb") as log:
        server = subprocess.Popen(["wineserver", "-f", "-d1"], stderr=log)
    time.sleep(0.5)
    try:
        batch()
    finally:
        subprocess.run(["wineserver", "-k"], check=False)
        server.wait()
    return path


def show(label, counted):
    ours, threads, others, files = counted
    print("\n%s: %.1f requests a file (%d files counted)" % (label, sum(ours.values()), files))
    print("   by thread: " + ", ".join("%s %.1f" % kv for kv in sorted(threads.items(), key=lambda kv: -kv[1])))
    print("   the other processes meanwhile: " +
          ", ".join("%s %.0f" % kv for kv in sorted(others.items(), key=lambda kv: -kv[1]) if kv[1] >= 1))
    for name, n in sorted(ours.items(), key=lambda kv: -kv[1]):
        if n >= 0.5:
            print("   %7.1f %s" % (n, name))


def main():
    files = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    builds = [WIN64] + [b for b in os.environ.get("QV_SERVER_BUILDS", "").split(":") if b]
    bench.ROOT = ROOT  # figure 1's batches, in a folder of their own
    for i, build in enumerate(builds):
        app.WIN64 = build
        path = logged("quorvane%d" % i, lambda: bench.gap_quorvane(i, files))
        show("Quorvane (%s)" % build, count(path, "Quorvane.exe"))
    app.WIN64 = WIN64
    for label, threads in (("bench_launch_loop", False), ("bench_launch_loop --threads", True)):
        path = logged("loop-threads" if threads else "loop", lambda: bench.gap_bare(0, files, threads))
        show(label, count(path, "bench_launch_loop.exe"))


if __name__ == "__main__":
    main()
