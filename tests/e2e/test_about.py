"""The About box as a user meets it: opened from the drop window's menu, its
links opened through the shell, and each way of closing it."""

import os
import subprocess
import time
import unittest

import desktop
from app import CLEAR_OF_CONSOLE, TMP, WINE_RUN, AppTestCase, Quorvane
from look import AWAY, wait_for

ABOUT = "About Quorvane"
PANEL = (8, 8)  # the panel in the box's client area: the labels' origin
# (label, its place in the panel, the address that reaches the browser or mailer)
LINKS = [
    ("MusePack HomePage", (31, 103), "http://www.musepack.net/"),
    ("Quorvane team", (107, 65), "mailto:quorvane@example.org?Subject="),
    ("Download the Encoder", (31, 123), "http://www.musepack.net/index.php?pg=win"),
    ("RareWares Audio Software", (31, 143), "http://www.rarewares.org/"),
    ("Hydrogenaudio Community", (31, 163), "http://hydrogenaud.io/"),
]
# What the layout puts where, in the client area: something must be drawn there.
FACE = [
    ("the icon", (17, 17, 48, 48)),
    ("the product name", (80, 21, 40, 13)),
    ("the version", (80, 45, 40, 11)),
    ("the copyright", (27, 73, 30, 11)),
    ("the author", (115, 73, 40, 11)),
    ("the rule", (21, 99, 167, 3)),
] + [(label, (PANEL[0] + x, PANEL[1] + y, 60, 11)) for label, (x, y), _ in LINKS[:1] + LINKS[2:]] + [
    ("the OK button", (77, 209, 75, 25)),
]
OK_BUTTON = (77 + 37, 209 + 12)
BLANK = (30, 213)  # the box's own face, left of OK

# _MOTIF_WM_HINTS bits: what the frame may do and what it shows.
FUNC_RESIZE, FUNC_MOVE, FUNC_MINIMIZE, FUNC_MAXIMIZE, FUNC_CLOSE = 2, 4, 8, 16, 32
DECOR_BORDER, DECOR_RESIZEH, DECOR_TITLE, DECOR_MENU, DECOR_MINIMIZE, DECOR_MAXIMIZE = \
    2, 4, 8, 16, 32, 64

BROWSER_KEY = r"HKCU\Software\Wine\WineBrowser"
RECORDER = os.path.join(TMP, "about-browser.sh")
RECORDED = os.path.join(TMP, "about-browser.log")


def recorded():
    if not os.path.exists(RECORDED):
        return []
    with open(RECORDED) as f:
        return f.read().splitlines()


class AboutTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        # Wine's shell hands web and mail addresses to the first program named
        # here: a script that writes down what it was given.
        os.makedirs(TMP, exist_ok=True)
        with open(RECORDER, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$@" >> "%s"\n' % RECORDED)
        os.chmod(RECORDER, 0o755)
        for value in ("Browsers", "Mailers"):
            subprocess.run([WINE_RUN, "reg", "add", BROWSER_KEY, "/v", value, "/d", RECORDER, "/f"],
                           check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        for value in ("Browsers", "Mailers"):
            subprocess.run([WINE_RUN, "reg", "delete", BROWSER_KEY, "/v", value, "/f"],
                           check=False, capture_output=True)

    def setUp(self):
        super().setUp()
        if os.path.exists(RECORDED):
            os.remove(RECORDED)

    def start(self, **kwargs):
        self.app = Quorvane(self.name(), ini=CLEAR_OF_CONSOLE, **kwargs).start()
        return self.app

    def open_about(self):
        menu = self.app.open_menu()
        desktop.move(menu.x + 20, menu.y + menu.height - 24)  # About, above Exit
        desktop.click()
        box = self.app.wait_box(ABOUT)
        time.sleep(0.5)  # until it takes clicks
        return box

    def window_face(self):
        x, y, w, h = self.app.geometry()
        return desktop.grab(x, y, w, h)

    def test_about_opens_centred_over_a_disabled_window_while_a_batch_goes_on(self):
        app = self.start(env={"QV_STANDIN_SLEEP_MS": "1500"})
        idle = self.window_face()
        files = [app.file(n) for n in ("one.wav", "two.wav", "three.wav")]
        self.assertEqual(app.drop(*files), desktop.DROP_DONE)
        app.wait_begun(1)
        box = self.open_about()
        self.assertLess(len(app.runs()), 3, "the batch was over before the box opened")
        app.wait_runs(3, timeout=40)
        self.assertTrue(desktop.info(box.id).mapped, "the box closed during the batch")
        desktop.move(*AWAY)
        wait_for(lambda: self.window_face() == idle, 10, "the batch did not end on the window")

        # A fixed dialog frame with a caption, owned by the drop window.
        self.assertEqual((box.width, box.height), (212, 233))
        motif = [int(v, 0) for v in desktop.xprop(box.id, "_MOTIF_WM_HINTS").split("=", 1)[1].split(",")]
        functions, decorations = motif[1], motif[2]
        self.assertEqual(decorations & (DECOR_BORDER | DECOR_TITLE), DECOR_BORDER | DECOR_TITLE)
        self.assertEqual(decorations & (DECOR_RESIZEH | DECOR_MINIMIZE | DECOR_MAXIMIZE), 0)
        self.assertEqual(functions & (FUNC_RESIZE | FUNC_MINIMIZE | FUNC_MAXIMIZE), 0)
        self.assertEqual(functions & (FUNC_MOVE | FUNC_CLOSE), FUNC_MOVE | FUNC_CLOSE)
        hints = desktop.xprop(box.id, "WM_NORMAL_HINTS")
        self.assertIn("minimum size: 212 by 233", hints)
        self.assertIn("maximum size: 212 by 233", hints)
        self.assertIn("window id # 0x%x" % app.wid, desktop.xprop(box.id, "WM_TRANSIENT_FOR"))
        # Centred: the caption bar above the client area lowers it by half its height.
        width, height = map(int, subprocess.run(["xdotool", "getdisplaygeometry"], check=True,
                                                capture_output=True, text=True).stdout.split())
        self.assertLessEqual(abs(box.x + box.width / 2 - width / 2), 1)
        self.assertGreaterEqual(box.y + box.height / 2 - height / 2, 0)
        self.assertLessEqual(box.y + box.height / 2 - height / 2, 15)

        desktop.save_png(os.path.join(app.dir, "about.png"), (box.x, box.y, box.width, box.height))
        face = desktop.grab(box.x, box.y, box.width, box.height)
        pixel = lambda x, y: face[(y * box.width + x) * 3:][:3]
        for what, (x, y, w, h) in FACE:
            self.assertTrue(any(pixel(x + i, y + j) != pixel(*BLANK) for i in range(w) for j in range(h)),
                            "%s is missing" % what)

        # The drop window takes no menu, no exit by double-click, no drag.
        before = {w.id for w in desktop.windows() if w.mapped}
        x, y = app.center()
        desktop.move(x, y)
        desktop.click(3)
        time.sleep(1.5)
        self.assertEqual([w for w in desktop.windows() if w.mapped and w.id not in before], [],
                         "something opened on a right-click of the disabled window")
        desktop.click(1, repeat=2)
        time.sleep(1)
        self.assertTrue(app.running(), "a double-click on the disabled window ended the program")
        desktop.down(1)
        for i in range(1, 5):
            desktop.move(x + 10 * i, y + 8 * i)
            time.sleep(0.05)
        desktop.up(1)
        time.sleep(0.5)
        self.assertEqual(app.geometry()[:2], (700, 450), "the disabled window was dragged")
        self.assertTrue(desktop.info(box.id).mapped)

    def test_each_link_opens_exactly_its_address_through_the_shell(self):
        app = self.start()
        box = self.open_about()
        for label, (x, y), address in LINKS:
            with self.subTest(link=label):
                before = len(recorded())
                desktop.move(box.x + PANEL[0] + x + 10, box.y + PANEL[1] + y + 6)
                desktop.click()
                wait_for(lambda: len(recorded()) > before, 30, "nothing reached the browser")
        time.sleep(2)  # a second address would come by now
        self.assertEqual(recorded(), [address for _, _, address in LINKS])
        self.assertTrue(desktop.info(box.id).mapped, "a link closed the box")

    def test_ok_enter_esc_and_the_close_box_each_close_it_and_the_window_works_again(self):
        def press(key):
            def close(box):
                desktop.move(box.x + BLANK[0], box.y + BLANK[1])
                desktop.click()  # the box takes the keyboard
                desktop.key(key)
            return close

        def click_ok(box):
            desktop.move(box.x + OK_BUTTON[0], box.y + OK_BUTTON[1])
            desktop.click()

        ways = [("OK", click_ok), ("Enter", press("Return")), ("Esc", press("Escape")),
                ("the close box", lambda box: desktop.close(box.id))]
        app = self.start()
        for n, (way, close) in enumerate(ways, 1):
            with self.subTest(way=way):
                box = self.open_about()
                close(box)
                desktop.wait_gone(box.id)
                menu = app.open_menu()
                app.close_menu(menu)
                self.assertEqual(app.drop(app.file("song%d.wav" % n)), desktop.DROP_DONE)
                app.wait_runs(n)
        self.assertEqual(len(app.runs()), len(ways))


if __name__ == "__main__":
    unittest.main()
