"""The real Quorvane.exe, started under Wine in a folder of its own, as a
user would find it: with the stand-in tool as its encoder and decoder."""

import getpass
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import desktop

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WIN64 = os.environ.get("QV_WIN64") or os.path.join(REPO, "build", "win64")
WINE_RUN = os.path.join(REPO, "tests", "wine-run.sh")


def run_wine(args, **kwargs):
    """Runs a Windows program to its end, its output in .stdout and .stderr.
    Wine's services that the program's start may bring up inherit its output
    and live on, so the output goes to files: a pipe would not reach its end
    while they run."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        result = subprocess.run([WINE_RUN] + args, stdout=out, stderr=err, **kwargs)
        out.seek(0)
        err.seek(0)
        result.stdout, result.stderr = out.read(), err.read()
    return result
TMP = os.environ.get("QV_E2E_TMP") or os.path.join(REPO, "build", "e2e")
TOOLS = os.environ.get("QV_TOOLS") or os.path.join(REPO, "build", "tools")
# Where Wine's recycle bin puts what it takes: the freedesktop trash.
XDG_TRASH = os.path.join(os.environ.get("XDG_DATA_HOME") or os.path.join(TMP, "xdg-data"), "Trash", "files")

TITLE = "Quorvane"
# How a tool's console window is shown: never taking the keyboard.
SW_SHOWNOACTIVATE, SW_SHOWMINNOACTIVE = 4, 7
# Without a window manager nothing keeps a topmost window above other
# programs' windows, and a tool's console opens near the top left corner:
# whoever looks at the window during a run keeps it out of the console's way.
CLEAR_OF_CONSOLE = {"Left": "700", "Top": "450"}
KEYS = ["Left", "Top", "Encoder", "Decoder", "Switches", "DecoderSwitches",
        "Image", "OutputDir", "StayOnTop", "Minimize", "DeleteSource", "Parallel", "ReplayGain", "SkipExisting"]


def user_settings_path():
    """Where the program keeps its settings when the file beside it cannot be written."""
    prefix = os.environ.get("WINEPREFIX") or os.path.join(REPO, "build", "wineprefix")
    return os.path.join(prefix, "drive_c", "users", getpass.getuser(), "AppData", "Roaming",
                        "Quorvane", "Quorvane.ini")


def remove_user_settings():
    path = user_settings_path()
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.remove(path)


class AppTestCase(unittest.TestCase):
    """A test of one running Quorvane at a time, `self.app`, ended after the
    test together with any settings it left in the user's folder."""

    wait_timeout = 20  # for wait_for
    wait_every = 0.05

    def setUp(self):
        self.app = None

    def tearDown(self):
        if self.app:
            self.app.stop()
        remove_user_settings()

    def name(self):
        return self.id().split(".")[-1]

    def wait_for(self, condition, message, timeout=None):
        desktop.poll(condition, timeout or self.wait_timeout, message, self.failureException, self.wait_every)


WINTEXT = os.path.join(WIN64, "wintext.exe")


def window_texts(title):
    """(class, text) of each control of the visible window titled `title`, as
    the program itself holds them: exact, unlike what OCR reads off the screen."""
    out = subprocess.run([WINE_RUN, WINTEXT, title], check=True, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, timeout=60).stdout.decode()
    unescape = {"\\\\": "\\", "\\r": "\r", "\\n": "\n", "\\t": "\t"}
    return [tuple(re.sub(r"\\.", lambda m: unescape[m.group(0)], field) for field in line.split("\t"))
            for line in out.splitlines()]


def box_text(box):
    """What a message box says."""
    return "".join(text for kind, text in window_texts(box.title) if kind == "Static")


def foreground_title():
    """The title of the window that has the keyboard, as Windows programs see it."""
    return subprocess.run([WINE_RUN, WINTEXT, "--foreground"], check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, timeout=60).stdout.decode().strip()


# The program's log and ledger beside its settings: kept from batch to
# batch, never a run's leftovers.
BOOKKEEPING = ("Quorvane.log", "Quorvane.old.log", "Quorvane.db", "Quorvane.db-journal", "Quorvane.db-wal",
               "Quorvane.db-shm")


def listing(folder):
    """The names in `folder`, less the program's log and ledger, sorted."""
    return sorted(n for n in os.listdir(folder) if n not in BOOKKEEPING)


def wine_path(path):
    """A Unix path as the Windows program sees it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def tree(root, names):
    """A file at each of these paths below `root` that the program takes for
    a WAV by its name and the stand-in tool takes as it is."""
    for name in names:
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"RIFF....WAVE")
    return root


def make_wav(path, seconds=3, gain_db=0):
    """Stereo 44.1 kHz 16-bit: pink noise left, a tone right, raised by gain_db
    (a test that asks for gain wants it to clip: sox's warnings are off)."""
    gain = ["gain", str(gain_db)] if gain_db else []
    subprocess.run(["sox", "-V1", "-n", "-r", "44100", "-c", "2", "-b", "16", path,
                    "synth", str(seconds), "pinknoise", "sine", "660"] + gain, check=True)
    return path


def ape_tag_items(path):
    """The APEv2 items at the end of a file, as {key: value} (bytes), or {}."""
    with open(path, "rb") as f:
        data = f.read()
    if data[-128:-125] == b"TAG":
        data = data[:-128]
    footer = data[-32:]
    if footer[:8] != b"APETAGEX":
        return {}
    _, size, count, _ = struct.unpack("<IIII", footer[8:24])
    body = data[len(data) - size:len(data) - 32]
    items, at = {}, 0
    for _ in range(count):
        length, flags = struct.unpack("<II", body[at:at + 8])
        end = body.index(b"\0", at + 8)
        key = body[at + 8:end].decode("ascii")
        items[key] = body[end + 1:end + 1 + length]
        at = end + 1 + length
    return items


def samples(path):
    return int(subprocess.run(["soxi", "-s", path], check=True, capture_output=True,
                              text=True).stdout)


class Quorvane:
    def __init__(self, name, ini=None, tools="standin", env=None, root=TMP, side=119):
        """tools: "standin" (our stand-in tool), "real" (the MusePack tools) or None;
        side: the window's width and height, 119 at 96 dpi."""
        self.side = side
        self.dir = os.path.join(root, name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        shutil.copy(os.path.join(WIN64, "Quorvane.exe"), self.dir)
        # The default settings name the tools relative to the current folder.
        if tools == "standin":
            for tool in ("mppenc.exe", "mppdec16.exe"):
                shutil.copy(os.path.join(WIN64, "standin.exe"), os.path.join(self.dir, tool))
        elif tools == "real":
            shutil.copy(os.path.join(TOOLS, "mpcenc.exe"), os.path.join(self.dir, "mppenc.exe"))
            shutil.copy(os.path.join(TOOLS, "mpcdec.exe"), os.path.join(self.dir, "mppdec16.exe"))
        if ini is not None:
            with open(self.ini_path, "w", newline="\r\n") as f:
                f.write("[Options]\n" + "".join("%s=%s\n" % kv for kv in ini.items()))
        self.log = os.path.join(self.dir, "standin.log")
        # Beside the folder, not in it: tests compare what the exe's folder holds.
        self.wine_log = self.dir + ".wine.log"
        if os.path.exists(self.wine_log):
            os.remove(self.wine_log)
        self.env = dict(os.environ, QV_STANDIN_LOG=wine_path(self.log), **(env or {}))
        self.proc = None
        self.wid = None
        self.args = []  # the command line's arguments after the exe

    @property
    def ini_path(self):
        return os.path.join(self.dir, "Quorvane.ini")

    def start(self, wait=True, cwd=None, timeout=20):
        """Starts the exe, in its folder or with `cwd` as the current folder;
        Wine's own messages go to `wine_log`. Now and then, just after
        Wine's server starts, its desktop process does not get its display
        driver going, and a program that makes its window then gets none ("no
        driver could be loaded") and never shows: when waiting, Wine is then
        ended and the start made once more."""
        exe = "Quorvane.exe" if cwd is None else os.path.join(self.dir, "Quorvane.exe")
        for attempt in range(2):
            with open(self.wine_log, "ab") as log:
                self.launched = time.monotonic()  # when wine was started, for timing
                self.proc = subprocess.Popen([WINE_RUN, exe] + self.args, cwd=cwd or self.dir, env=self.env,
                                             stdout=subprocess.DEVNULL, stderr=log)
            if not wait:
                return self
            try:
                self.wid = self.wait_main(timeout)
                break
            except TimeoutError:
                if attempt:
                    raise
                if self.running():
                    self.proc.kill()
                    self.proc.wait()
                subprocess.run(["wineserver", "-k"], env=self.env, check=False)
                subprocess.run(["wineserver", "-w"], env=self.env, check=False)
                sys.stderr.write("note: a start showed no window; starting again\n")
                timeout = 60
        self.wait_painted()
        return self

    def wait_painted(self, timeout=10):
        """Until the window shows its white face (X shows black before Wine paints)."""
        def white():
            x, y, w, h = self.geometry()
            return desktop.grab(x + w // 2, y + 2, 1, 1) == b"\xff\xff\xff"
        desktop.poll(white, timeout, "the drop window was not painted")
        time.sleep(0.2)

    def wait_main(self, timeout=60):
        """The drop window: titled like the error box, but 119 x 119 (at 96 dpi),
        and this start's own (another copy's looks the same).
        A first start of Wine on a busy machine can take long."""
        return desktop.wait_window(TITLE, (self.side, self.side), timeout, "the drop window did not appear",
                                   self.proc.pid).id

    def boxes(self, title):
        """Mapped windows with this title that are not the drop window."""
        return [w for w in desktop.windows()
                if w.title == title and w.mapped and w.id != self.wid]

    def wait_box(self, title, timeout=10):
        return desktop.poll(lambda: self.boxes(title), timeout, "no %r box" % title)[-1]

    def dismiss(self, box):
        """Presses the box's default button with the keyboard."""
        desktop.move(box.x + box.width // 2, box.y + 10)
        desktop.click()
        desktop.key("Return")
        desktop.wait_gone(box.id)

    @staticmethod
    def answer(box, key, timeout=10):
        """Clicks into a box until it takes the keyboard, then presses `key`: a box
        just mapped may miss the first click."""
        end = time.monotonic() + timeout
        while True:
            desktop.move(box.x + box.width // 2, box.y + 10)
            desktop.click()
            desktop.key(key)
            try:
                desktop.wait_gone(box.id, timeout=2)
                return
            except TimeoutError:
                if time.monotonic() > end:
                    raise

    def geometry(self):
        return desktop.geometry(self.wid)

    def center(self):
        x, y, w, h = self.geometry()
        return x + w // 2, y + h // 2

    def exit_by_double_click(self):
        desktop.move(*self.center())
        desktop.click(1, repeat=2)
        self.wait_exit()

    def wait_output(self, path, timeout=60):
        """Until a real tool has written `path` and ended (it creates the file at once)."""
        desktop.poll(lambda: os.path.exists(path) and not self.tools_running(), timeout,
                     "no %s from the tool" % os.path.basename(path), every=0.1)

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def wait_exit(self, timeout=20):
        self.proc.wait(timeout)

    def stop(self):
        if self.running():
            self.proc.kill()
            self.proc.wait()
            # Ends what it left behind (tools, boxes), and waits, so the next start is clean.
            subprocess.run(["wineserver", "-k"], env=self.env, check=False)
            subprocess.run(["wineserver", "-w"], env=self.env, check=False)

    def settings(self):
        """The settings file as (key, value) pairs in file order."""
        with open(self.ini_path, newline="") as f:
            text = f.read()
        lines = text.split("\r\n")
        assert lines[0] == "[Options]", text
        return [tuple(l.split("=", 1)) for l in lines[1:] if l]

    def settings_lenient(self):
        """The program's own keys of the [Options] section, however much else the file holds."""
        with open(self.ini_path, "rb") as f:
            text = f.read().decode("latin-1")
        found, inside = [], False
        for line in text.replace("\r\n", "\n").split("\n"):
            stripped = line.strip()
            if stripped.startswith("[") and stripped.endswith("]"):
                inside = stripped[1:-1].strip().lower() == "options"
            elif inside and "=" in line:
                key, value = line.split("=", 1)
                if key.strip() in KEYS and key.strip() not in dict(found):
                    found.append((key.strip(), value.strip()))
        return found

    def runs(self):
        """The stand-in tool's runs: dicts of start, end, created (ms: when the
        system made its process), show and params."""
        if not os.path.exists(self.log):
            return []
        runs = []
        with open(self.log, "rb") as f:
            for line in f.read().decode("latin-1").splitlines():
                if line.startswith("begin "):
                    continue
                start, end, show, created, cmd = line.split(" ", 4)
                runs.append({"start": int(start), "end": int(end), "created": int(created[8:]),
                             "show": int(show[5:]), "cmd": cmd[4:]})
        return runs

    def begun(self):
        """How many runs of the stand-in tool have started."""
        if not os.path.exists(self.log):
            return 0
        with open(self.log, "rb") as f:
            return sum(1 for l in f.read().splitlines() if l.startswith(b"begin "))

    def wait_begun(self, count, timeout=20):
        desktop.poll(lambda: self.begun() >= count, timeout,
                     lambda: "%d of %d runs started" % (self.begun(), count))

    def wait_runs(self, count, timeout=20):
        desktop.poll(lambda: len(self.runs()) >= count, timeout,
                     lambda: "%d of %d runs" % (len(self.runs()), count), every=0.1)
        return self.runs()

    def unix_pid(self):
        """The process of the running program, as Linux sees it."""
        exe = (wine_path(self.dir) + "\\Quorvane.exe").lower()
        # Started by its bare name, it is the process we started (Wine execs in place).
        for pid in [str(self.proc.pid)] + os.listdir("/proc"):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    argv0 = f.read().split(b"\0", 1)[0].decode("latin-1")
            except OSError:
                continue
            if argv0.lower() == exe or (pid == str(self.proc.pid) and argv0.lower() == "quorvane.exe"):
                return int(pid)
        raise LookupError("no process of " + exe)

    def tools_running(self):
        """How many of the tools this program starts are alive."""
        return tools_running(self.dir)

    def file(self, name, content=b"RIFF....WAVE"):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def drop(self, *paths):
        x, y = self.center()
        return desktop.drop(x, y, paths)

    @staticmethod
    def close_menu(menu, timeout=5):
        """Closes the menu with a click beside it, as a user does. (Escape reaches it only
        while its window has the keyboard, which a tool's new console can take away.)
        While it is open the program's wait for a tool is held up, as on Windows."""
        end = time.monotonic() + timeout
        while True:
            desktop.move(1015, 760)  # bare screen, clear of every window the tests open
            desktop.click()
            try:
                desktop.wait_gone(menu.id, timeout=0.5)
                return
            except TimeoutError:
                if time.monotonic() > end:
                    raise

    def open_menu(self):
        """Right-clicks the window; returns the menu's window once it shows."""
        before = {w.id for w in desktop.windows()}
        x, y = self.center()
        desktop.move(x, y)
        desktop.click(3)
        new = desktop.poll(lambda: [w for w in desktop.windows()
                                    if w.id not in before and w.mapped and w.override_redirect],
                           5, "no menu")
        time.sleep(0.2)  # until the menu takes the keyboard and mouse
        return new[-1]


def tools_running(under=TMP):
    """How many of the tools the program starts (the encoder and decoder by the
    names the settings give, the sources' decoders) are alive,
    of those started from a folder below `under`: other programs' runs on the
    machine are none of a test's business."""
    under = os.path.abspath(under).lower()
    count = 0
    for pid in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv0 = f.read().split(b"\0", 1)[0].decode("latin-1")
        except OSError:
            continue
        path = argv0.replace("\\", "/").lower()
        if path.startswith("z:"):
            path = path[2:]
        name = path.rsplit("/", 1)[-1]
        if name in ("mppenc.exe", "mppdec16.exe", "flac.exe", "wvunpack.exe", "mac.exe") and \
                path.startswith(under + "/"):
            count += 1
    return count


def beside_tools(name, helpers=(), encoder="real", ini=None, env=None, stand_in_helpers=()):
    """The program (not started) with its encoder in a folder of its own, beside
    which the `helpers` (from build/tools) and `stand_in_helpers` (our stand-in)
    are; none in its own or the current folder."""
    app = Quorvane(name, tools=None, env=env)
    tools = os.path.join(app.dir, "tools")
    os.makedirs(tools)
    shutil.copy(os.path.join(TOOLS, "mpcenc.exe") if encoder == "real" else os.path.join(WIN64, "standin.exe"),
                os.path.join(tools, "mppenc.exe"))
    for helper in helpers:
        shutil.copy(os.path.join(TOOLS, helper), tools)
    for helper in stand_in_helpers:
        shutil.copy(os.path.join(WIN64, "standin.exe"), os.path.join(tools, helper))
    with open(app.ini_path, "w", newline="\r\n") as f:
        f.write("[Options]\n" + "".join("%s=%s\n" % kv for kv in dict(
            CLEAR_OF_CONSOLE, Encoder=wine_path(os.path.join(tools, "mppenc.exe")), **(ini or {})).items()))
    return app
