"""A headless demonstration: a generated WAV dragged onto the real window is
encoded by the real MusePack encoder, and the MPC dragged back is decoded."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import desktop  # noqa: E402
from app import CLEAR_OF_CONSOLE, REPO, Quorvane, make_wav, samples  # noqa: E402


def main():
    root = os.path.join(REPO, "build")
    app = Quorvane("demo", root=root, ini=CLEAR_OF_CONSOLE, tools="real")
    wav = make_wav(os.path.join(app.dir, "tone.wav"), seconds=5)
    print("demo: starting Quorvane under Wine on a virtual display (the first start of Wine takes a while)")
    app.start()
    screenshot = os.path.join(app.dir, "window.png")
    desktop.save_png(screenshot, app.geometry())

    print("demo: dragging tone.wav onto the window")
    app.drop(wav)
    mpc = os.path.join(app.dir, "tone.mpc")
    app.wait_output(mpc)

    # tone.wav is taken, so the decoded copy gets the next free name.
    print("demo: dragging tone.mpc onto the window")
    app.drop(mpc)
    back = os.path.join(app.dir, "tone (2).wav")
    app.wait_output(back)
    desktop.save_png(os.path.join(app.dir, "screen.png"))

    app.exit_by_double_click()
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
