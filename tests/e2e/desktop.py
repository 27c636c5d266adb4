"""Acts as a user on the X display named by $DISPLAY.

Windows are found and closed, and files dropped, with the xdesk helper
($XDESK, else build/native/xdesk under the repository); the mouse and the
keyboard go through xdotool, screenshots through ImageMagick's import.
There is no window manager: Wine's top-level windows are children of the
root window, and keys go to whichever window has the X input focus.
"""

import collections
import os
import subprocess
import time

_REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

XDESK = os.environ.get("XDESK") or os.path.join(_REPO, "build", "native", "xdesk")

# xdesk drop exit codes
DROP_DONE, DROP_REFUSED, DROP_NO_TARGET, DROP_TIMEOUT = 0, 3, 4, 5

Window = collections.namedtuple(
    "Window", "id x y width height mapped override_redirect title")


def _run(args, timeout=30, ok=(0,)):
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=timeout)
    if p.returncode not in ok:
        raise RuntimeError("%s failed (%d): %s" % (
            " ".join(args), p.returncode, p.stderr.decode(errors="replace").strip()))
    return p


def _parse(line):
    f = line.split("\t", 7)
    return Window(int(f[0], 16), int(f[1]), int(f[2]), int(f[3]), int(f[4]),
                  f[5] == "1", f[6] == "1", f[7])


def windows():
    """All top-level windows, mapped or not, bottom of the stack first."""
    out = _run([XDESK, "list"]).stdout.decode("utf-8", errors="replace")
    return [_parse(l) for l in out.splitlines() if l]


def poll(what, timeout, describe, error=TimeoutError, every=0.05):
    """Calls `what` until it gives something true, which it returns; after
    `timeout` seconds raises `error` with `describe` (a text, or a function
    that tells how far it got)."""
    end = time.monotonic() + timeout
    while True:
        r = what()
        if r:
            return r
        if time.monotonic() >= end:
            raise error(describe() if callable(describe) else describe)
        time.sleep(every)


def wait_window(title, size, timeout, describe, pid=None):
    """The mapped top-level window with this title and (width, height), once
    there is one; with `pid`, one of that process. (Not told apart by id from
    the windows there before: X hands a new client the ids of one that just
    went, so a copy started again can get the very ids of the last one.)"""
    return poll(lambda: next((w for w in windows() if w.title == title and w.mapped
                              and (w.width, w.height) == size
                              and (pid is None or net_wm_pid(w.id) == pid)), None),
                timeout, describe)


def info(wid):
    """The Window record of `wid`, or None when it does not exist."""
    p = _run([XDESK, "info", str(wid)], ok=(0, 4))
    return _parse(p.stdout.decode("utf-8", errors="replace").rstrip("\n")) \
        if p.returncode == 0 else None


def wait_gone(wid, timeout=10):
    """Waits until window `wid` is destroyed or unmapped."""
    def gone():
        w = info(wid)
        return w is None or not w.mapped
    poll(gone, timeout, "%r still there after %ss" % (wid, timeout))


def geometry(wid):
    """(x, y, width, height) of window `wid` in root coordinates."""
    w = info(wid)
    if w is None:
        raise LookupError("no window 0x%x" % wid)
    return w.x, w.y, w.width, w.height


def net_wm_state(wid):
    """Atom names in the window's _NET_WM_STATE (empty when unset)."""
    return _run([XDESK, "state", str(wid)]).stdout.decode().split()


def xprop(wid, *args, ok=(0,)):
    """What xprop prints of the window's properties named in `args`."""
    return _run(["xprop", "-id", str(wid)] + list(args), ok=ok).stdout.decode()


def net_wm_pid(wid):
    """The process id Wine gives the window (_NET_WM_PID), or None."""
    out = xprop(wid, "-notype", "_NET_WM_PID", ok=(0, 1))  # the window may be gone by now
    value = out.split("=", 1)[1].strip() if "=" in out else ""
    return int(value) if value.isdigit() else None


def net_wm_icons(wid):
    """The window's _NET_WM_ICON: {(width, height): [ARGB pixels, row by row]}."""
    out = xprop(wid, "-notype", "32c", "_NET_WM_ICON")
    if "=" not in out:
        return {}
    values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
    icons = {}
    while len(values) >= 2:
        w, h = values[0], values[1]
        icons[(w, h)] = values[2:2 + w * h]
        values = values[2 + w * h:]
    return icons


class NetWmStateKeeper:
    """While open, windows' _NET_WM_STATE follows what they ask a window
    manager for, as under a real one (without, it keeps what it had when the
    window was mapped)."""

    def __enter__(self):
        self.proc = subprocess.Popen([XDESK, "keep-state"], stdout=subprocess.PIPE)
        if self.proc.stdout.readline() != b"ready\n":
            self.proc.kill()
            raise RuntimeError("xdesk keep-state did not start")
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait()
        self.proc.stdout.close()


def grab(x, y, w, h):
    """Raw RGB bytes (3 a pixel, rows top to bottom) of a root-window region."""
    data = _run(["import", "-silent", "-window", "root",
                 "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                 "-depth", "8", "rgb:-"]).stdout
    if len(data) != w * h * 3:
        raise RuntimeError("grab %dx%d+%d+%d gave %d bytes (off screen?)"
                           % (w, h, x, y, len(data)))
    return data


def read_text(x, y, w, h):
    """The text drawn in a root-window region, by OCR (tesseract): its lines,
    without empty ones. Magnified 3 times, which reads Wine's 8 pt UI font
    letter for letter."""
    png = _run(["import", "-silent", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y),
                "+repage", "-filter", "Lanczos", "-resize", "300%", "-bordercolor", "white",
                "-border", "20", "png:-"]).stdout
    p = subprocess.run(["tesseract", "-", "-"], input=png, stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, check=True, timeout=60)
    return [l.strip() for l in p.stdout.decode().splitlines() if l.strip()]


def save_png(path, region=None):
    """Screenshot of the whole screen, or of region (x, y, w, h), to `path`."""
    args = ["import", "-silent", "-window", "root"]
    if region:
        args += ["-crop", "%dx%d+%d+%d" % (region[2], region[3], region[0], region[1]),
                 "+repage"]
    _run(args + [path])


def move(x, y):
    """Moves the pointer to root (x, y)."""
    _run(["xdotool", "mousemove", str(x), str(y)])


def down(button=1):
    _run(["xdotool", "mousedown", str(button)])


def up(button=1):
    _run(["xdotool", "mouseup", str(button)])


def click(button=1, repeat=1):
    """Clicks where the pointer is; repeat=2 double-clicks."""
    _run(["xdotool", "click", "--repeat", str(repeat), str(button)])


def key(*keysyms):
    """Presses and releases each keysym or chord in turn ("Escape", "alt+F4")."""
    _run(["xdotool", "key", "--"] + list(keysyms))


def type_text(text):
    """Types `text` with the keyboard, a character at a time."""
    _run(["xdotool", "type", "--delay", "40", "--", text])


def key_down(k):
    _run(["xdotool", "keydown", "--", k])


def key_up(k):
    _run(["xdotool", "keyup", "--", k])


def drop(x, y, paths, timeout_ms=5000):
    """Drags `paths` (Unix paths) from a file manager onto root (x, y) and
    returns xdesk's exit code (DROP_*)."""
    p = _run([XDESK, "--timeout", str(timeout_ms), "drop", str(x), str(y)]
             + [os.fsdecode(p) for p in paths],
             timeout=timeout_ms / 1000 + 10, ok=range(256))
    return p.returncode


def close(wid):
    """Asks window `wid` to close, as a window manager's close button does
    (Wine makes it WM_CLOSE). Returns xdesk's exit code: 0 sent, 4 no window."""
    return _run([XDESK, "close", str(wid)], ok=(0, 4)).returncode
