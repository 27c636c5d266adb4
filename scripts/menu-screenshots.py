"""Takes the README's pictures of the menu and of the input box from the real
window under Wine: docs/menu.png (the menu with its Encoder submenu open) and
docs/input-box.png (Custom Encoding's input box over the window).
Run it on a display of its own: scripts/with-display.sh python3 scripts/menu-screenshots.py"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import desktop  # noqa: E402
import menu  # noqa: E402
from app import REPO, Quorvane  # noqa: E402

MARGIN = 8


def around(*windows):
    """The screen region holding all `windows`, with a margin."""
    left = min(w.x for w in windows) - MARGIN
    top = min(w.y for w in windows) - MARGIN
    right = max(w.x + w.width for w in windows) + MARGIN
    bottom = max(w.y + w.height for w in windows) + MARGIN
    return left, top, right - left, bottom - top


def main():
    docs = os.path.join(REPO, "docs")
    # Placed so that the input box, in the middle of the screen, covers a corner of it.
    app = Quorvane("menu-screenshots", root=os.path.join(REPO, "build"),
                   ini={"Left": "300", "Top": "250"}).start()
    window = desktop.info(app.wid)
    submenu = menu.open_path(app, "Encoder", "Insane")
    top = [w for w in desktop.windows() if w.mapped and w.override_redirect and w.id != submenu.id]
    desktop.save_png(os.path.join(docs, "menu.png"), around(window, submenu, *top))
    app.close_menu(submenu)

    menu.choose(app, "Encoder", "Custom Encoding...")
    box = app.wait_box("Enter Custom Switches")
    time.sleep(0.5)  # until it has painted
    desktop.save_png(os.path.join(docs, "input-box.png"), around(window, box))
    desktop.key("Escape")
    desktop.wait_gone(box.id)
    app.exit_by_double_click()
    print("menu-screenshots: wrote docs/menu.png and docs/input-box.png")


if __name__ == "__main__":
    main()
