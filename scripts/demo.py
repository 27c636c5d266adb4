"""A headless demonstration: a generated WAV dragged onto the real window is
encoded by the real MusePack encoder, and the MPC dragged back is decoded."""

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import desktop  # noqa: E402
from app import REPO, Quorvane  # noqa: E402


def wait_output(app, path, timeout=60):
    end = time.monotonic() + timeout
    while not (os.path.exists(path) and not app.tools_running()):
        if time.monotonic() > end:
            sys.exit("demo: %s did not appear" % path)
        time.sleep(0.1)


def samples(path):
    return subprocess.run(["soxi", "-s", path], capture_output=True, text=True).stdout.strip()


def main():
    root = os.path.join(REPO, "build")
    # Kept clear of the tools' consoles, which open near the top left corner.
    app = Quorvane("demo", root=root, ini={"Left": "700", "Top": "450"}, tools="real")
    wav = os.path.join(app.dir, "tone.wav")
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav,
                    "synth", "5", "pinknoise", "sine", "660"], check=True)
    print("demo: starting Quorvane under Wine on a virtual display (the first start of Wine takes a while)")
    app.start()
    screenshot = os.path.join(app.dir, "window.png")
    desktop.save_png(screenshot, app.geometry())

    print("demo: dragging tone.wav onto the window")
    app.drop(wav)
    mpc = os.path.join(app.dir, "tone.mpc")
    wait_output(app, mpc)

    # Decoded in a folder of its own, so that it does not replace tone.wav.
    os.makedirs(os.path.join(app.dir, "decoded"))
    again = shutil.copy(mpc, os.path.join(app.dir, "decoded", "tone.mpc"))
    print("demo: dragging the MPC (copied to decoded/) onto the window")
    app.drop(again)
    back = os.path.join(app.dir, "decoded", "tone.wav")
    wait_output(app, back)
    desktop.save_png(os.path.join(app.dir, "screen.png"))

    desktop.move(*app.center())
    desktop.click(1, repeat=2)
    app.wait_exit()
    print("demo: done. In %s:" % app.dir)
    for path in (wav, mpc, back):
        with open(path, "rb") as f:
            kind = f.read(4).decode("latin-1")
        count = "  %s samples" % samples(path) if kind == "RIFF" else ""
        print("  %-22s %8d bytes, begins %s%s" % (os.path.relpath(path, app.dir),
                                                  os.path.getsize(path), kind, count))
    print("  window.png             the drop window; screen.png, the whole screen at the end")
    print("  Quorvane.ini           the settings it wrote at exit")


if __name__ == "__main__":
    main()
