"""Checks cmake/DelayLoad.cmake on real builds, and reports what Quorvane's
start loads.

Checks (exit status 1 when one fails):
  - bench_delay_probe and bench_quorvane_delayed, win64 and win32: shell32
    and comdlg32 are not in the normal import table; their names and the
    functions' plain (undecorated) names are in the image, for the delay
    import descriptors;
  - bench_delay_probe under Wine (WINEDEBUG=+loaddll,+debugstr): neither
    DLL is loaded when the window shows; shell32 loads on the drop's
    DragQueryFileW, comdlg32 on GetOpenFileNameW, and the calls work
    (the dropped name comes back, ShellExecuteExW runs the stand-in and
    gets its exit code, the Open dialog shows and is cancelled).
Report (information): for the release Quorvane.exe and for
bench_quorvane_delayed (the same sources through the delay-import
libraries), which of shell32, comdlg32, ole32 and comctl32 load before the
window is closed, what brings each in, and which of their functions the
exe calls (WINEDEBUG=+relay).

Run: scripts/with-display.sh python3 bench/delay_load_check.py, after
scripts/build.sh native win64 win32."""

import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import desktop  # noqa: E402
from app import REPO, WIN64, wine_path  # noqa: E402

ROOT = os.path.join(REPO, "build", "bench", "delay")
OBJDUMP = {"win64": "x86_64-w64-mingw32-objdump", "win32": "i686-w64-mingw32-objdump"}
DELAYED = {
    "bench_delay_probe": {"shell32.dll": ["DragQueryFileW", "DragFinish", "ShellExecuteExW"],
                          "comdlg32.dll": ["GetOpenFileNameW", "CommDlgExtendedError"]},
    "bench_quorvane_delayed": {"shell32.dll": ["DragAcceptFiles", "DragFinish", "DragQueryFileA",
                                               "SHFileOperationA", "ShellExecuteExA"],
                               "comdlg32.dll": ["GetOpenFileNameA"]},
}
WATCHED = ("shell32.dll", "comdlg32.dll", "ole32.dll", "comctl32.dll")

failures = []


def check(ok, what):
    print("   %s %s" % ("ok  " if ok else "FAIL", what))
    if not ok:
        failures.append(what)


def normal_imports(preset, exe):
    dump = subprocess.run([OBJDUMP[preset], "-p", exe], check=True, capture_output=True, text=True).stdout
    return [m.lower() for m in re.findall(r"DLL Name: (\S+)", dump)]


def image_strings(exe):
    with open(exe, "rb") as f:
        return {s.decode() for s in re.findall(rb"[\x20-\x7e]{4,}", f.read())}


def static_checks():
    print("Import tables and delay-import names")
    for preset in ("win64", "win32"):
        for name, dlls in DELAYED.items():
            exe = os.path.join(REPO, "build", preset, "bench", name + ".exe")
            imports = normal_imports(preset, exe)
            found = image_strings(exe)
            for dll, functions in dlls.items():
                label = "%s/%s: %s" % (preset, name, dll)
                check(dll not in imports, label + " is not a normal import")
                check(dll in found, label + " named for its delay import")
                decorated = sorted(s for s in found if re.fullmatch(r"(%s)@\d+" % "|".join(functions), s))
                check(all(f in found for f in functions) and not decorated,
                      label + ": " + ", ".join(functions) + " looked up by their plain names")


# ---- runs under Wine with a debug log

class Traced:
    """A program run under Wine with WINEDEBUG channels, its log parsed for
    its own process (other processes of the prefix write there too)."""

    def __init__(self, name, exe, channels, args=(), env=None):
        self.dir = os.path.join(ROOT, name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        shutil.copy(exe, self.dir)
        self.exe = os.path.basename(exe)
        self.log = os.path.join(self.dir, "wine.log")
        environment = dict(os.environ, WINEDEBUG="+pid," + channels, **(env or {}))
        with open(self.log, "wb") as log:
            self.proc = subprocess.Popen(["wine", self.exe] + list(args), cwd=self.dir, env=environment,
                                         stdout=log, stderr=log)

    def lines(self):
        """(thread, text) of this process's log lines."""
        with open(self.log, "rb") as f:
            text = f.read().decode("utf-8", errors="replace")
        pid = None
        out = []
        for line in text.splitlines():
            m = re.match(r"([0-9a-f]{4}):([0-9a-f]{4}):(.*)", line)
            if not m:
                continue
            if pid is None and ("\\" + self.exe.lower() + "\" at") in line.lower():
                pid = m.group(1)
            if pid is not None and m.group(1) == pid:
                out.append((m.group(2), m.group(3)))
        return out

    def events(self):
        """("load", dll name) and ("say", probe text) in order."""
        out = []
        for _, text in self.lines():
            m = re.search(r'loaddll:build_module Loaded L"([^"]+)"', text)
            if m:
                out.append(("load", loaded_name(m.group(1))))
            m = re.search(r'debugstr:OutputDebugStringA "probe: (.*)\\n"', text)
            if m:
                out.append(("say", m.group(1).replace("\\\\", "\\")))
        return out

    def wait_said(self, prefix, timeout=20):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for kind, text in self.events():
                if kind == "say" and text.startswith(prefix):
                    return text
            time.sleep(0.1)
        raise TimeoutError("the probe never said %r" % prefix)

    def finish(self, window):
        desktop.close(window.id)
        self.proc.wait(30)


def loaded_name(path):
    """The DLL's name; comctl32 version 6 comes from a side-by-side folder."""
    name = path.replace("\\\\", "\\").rsplit("\\", 1)[-1].lower()
    return name


def wait_window(title, timeout=20):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        for w in desktop.windows():
            if w.title == title and w.mapped:
                return w
        time.sleep(0.05)
    raise TimeoutError("no %r window" % title)


def loads_before(events, text_prefix):
    done = []
    for kind, value in events:
        if kind == "say" and value.startswith(text_prefix):
            return done
        if kind == "load":
            done.append(value)
    raise LookupError(text_prefix)


def loads_between(events, first, last):
    inside, done = False, []
    for kind, value in events:
        if kind == "say" and value.startswith(first):
            inside = True
        elif kind == "say" and value.startswith(last):
            return done
        elif inside and kind == "load":
            done.append(value)
    raise LookupError(last)


def probe_run():
    print("\nbench_delay_probe under Wine")
    desktop.move(1015, 760)
    tool = os.path.join(WIN64, "standin.exe")
    run = Traced("probe", os.path.join(WIN64, "bench", "bench_delay_probe.exe"), "+loaddll,+debugstr",
                 args=["tool.exe"], env={"QV_STANDIN_EXIT": "7"})
    shutil.copy(tool, os.path.join(run.dir, "tool.exe"))
    song = os.path.join(run.dir, "song.wav")
    with open(song, "wb") as f:
        f.write(b"RIFF....WAVE")
    window = wait_window("delay probe")
    run.wait_said("window shown")
    time.sleep(0.5)
    at_start = loads_before(run.events(), "window shown")
    print("   loaded by the time the window showed: " + ", ".join(at_start))
    check("shell32.dll" not in at_start and "comdlg32.dll" not in at_start,
          "neither shell32 nor comdlg32 loaded at start")

    desktop.drop(window.x + 100, window.y + 60, [song])
    said = run.wait_said("DragQueryFileW gave")
    check(said == "DragQueryFileW gave 1: " + wine_path(song), "DragQueryFileW: " + said)
    during = loads_between(run.events(), "WM_DROPFILES", "DragQueryFileW gave")
    check("shell32.dll" in during, "shell32 loaded on the first DragQueryFileW")
    check("comdlg32.dll" not in [v for k, v in run.events() if k == "load"], "comdlg32 still not loaded")

    desktop.move(window.x + 100, window.y + 30)
    desktop.click()
    said = run.wait_said("ShellExecuteExW")
    check(said == "ShellExecuteExW ran it, exit code 7", said + " (the stand-in was told to exit with 7)")

    desktop.move(window.x + 100, window.y + 85)
    desktop.click()
    dialog = wait_window("Open")
    during = loads_between(run.events() + [("say", "(now)")], "Open pressed", "(now)")
    check("comdlg32.dll" in during, "comdlg32 loaded on the first GetOpenFileNameW (with %s)"
          % ", ".join(d for d in during if d != "comdlg32.dll"))
    desktop.close(dialog.id)
    said = run.wait_said("GetOpenFileNameW returned")
    check(said == "GetOpenFileNameW returned 0, CommDlgExtendedError 0",
          "the Open dialog showed and was cancelled: " + said)
    run.finish(window)


# ---- what Quorvane's start loads

def start_report(label, exe):
    """Starts the exe with +loaddll,+relay, waits for its window, closes it;
    reports the watched DLLs loaded before the close and what brought each in."""
    run = Traced(label, exe, "+loaddll,+relay")
    window = wait_window("Quorvane")
    time.sleep(1.5)
    run.finish(window)
    exe_name = run.exe.lower()
    imports = normal_imports("win64", exe)
    modules = {}  # base address -> module
    last_call = {}  # thread -> the last relayed call
    last_exe_call = {}  # thread -> the last call the exe made
    causes, first_use, calls = {}, {}, []
    for thread, text in run.lines():
        if "msg=WM_CLOSE" in text:
            break
        m = re.search(r'loaddll:build_module Loaded L"([^"]+)" at ([0-9A-Fa-f]+)', text)
        if m:
            name = loaded_name(m.group(1))
            modules[int(m.group(2), 16)] = name
            if name in WATCHED:
                causes[name] = cause(name, imports, last_call.get(thread), last_exe_call.get(thread), modules)
            continue
        m = re.match(r"Call ([\w.]+)\.(\w+)\((.*)\) ret=([0-9a-f]+)", text)
        if m:
            call = (m.group(1).lower(), m.group(2), m.group(3), int(m.group(4), 16))
            last_call[thread] = call
            if module_at(call[3], modules) == exe_name:
                last_exe_call[thread] = call
                dll = call[0] + ".dll"
                if dll in WATCHED:
                    calls.append("%s.%s" % (call[0], call[1]))
                    first_use.setdefault(dll, call[1])
    print("\n%s (%s): normal imports %s" % (label, run.exe, ", ".join(imports)))
    for name in WATCHED:
        if name not in causes:
            print("   %-13s not loaded" % name)
            continue
        used = " (first used by the exe's %s)" % first_use[name] if name in first_use else ""
        print("   %-13s loaded at start: %s%s" % (name, causes[name], used))
    print("   the exe's calls into %s before the close: %s"
          % ("/".join(w[:-4] for w in WATCHED), ", ".join(sorted(set(calls), key=calls.index)) or "none"))


def module_at(address, modules):
    below = [b for b in modules if b <= address]
    return modules[max(below)] if below else "?"


def cause(name, imports, call, exe_call, modules):
    if name in imports:
        return "a normal import of the exe"
    if exe_call and exe_call[1].startswith("LoadLibrary") and name in exe_call[2].lower():
        return "the exe's own %s.%s (its delay-load helper)" % exe_call[:2]
    if call is None:
        return "while the exe's imports were loading (a dependency of one of them)"
    if call[1] == "LdrResolveDelayLoadedAPI":
        return "a delay import of %s, on its first use" % module_at(int(call[2].split(",")[0], 16), modules)
    return "during %s.%s, called from %s" % (call[0], call[1], module_at(call[3], modules))


def main():
    os.makedirs(ROOT, exist_ok=True)
    subprocess.run(["wineserver", "-k"], check=False)
    subprocess.run(["wineserver", "-w"], check=False)
    subprocess.run(["wineserver", "-p"], check=True)  # the prefix's services stay out of the logs
    subprocess.run([os.path.join(REPO, "tests", "wine-run.sh"), "cmd", "/c", "exit"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        static_checks()
        probe_run()
        start_report("release", os.path.join(WIN64, "Quorvane.exe"))
        start_report("delay-loaded trial", os.path.join(WIN64, "bench", "bench_quorvane_delayed.exe"))
    finally:
        subprocess.run(["wineserver", "-k"], check=False)
    print("\n%d checks failed" % len(failures) if failures else "\nall checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
