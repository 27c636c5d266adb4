"""The drop window as a user meets it: started for real under Wine, driven
with real drags, clicks and keys, judged by what the screen and disk show."""

import os
import struct
import time
import unittest

import desktop
from app import (AppTestCase, CLEAR_OF_CONSOLE, KEYS, REPO, Quorvane, SW_SHOWNOACTIVATE, listing, user_settings_path,
                 wine_path)

# Places inside the drop window (window coordinates; the panel's border is 1 px).
PICTURE = (36, 34, 48, 48)
CAPTION = (2, 10, 117, 16)
BOTTOM_LABEL = (2, 90, 117, 13)

DEFAULTS = [("Left", "197"), ("Top", "112"), ("Encoder", "mppenc.exe"),
            ("Decoder", "mppdec16.exe"), ("Switches", "--standard"), ("DecoderSwitches", ""),
            ("Image", ""), ("OutputDir", ""), ("StayOnTop", "1"), ("Minimize", "0"),
            ("DeleteSource", "0"), ("Parallel", "0"), ("ReplayGain", "0"), ("SkipExisting", "0")]


def icon_pixels(size):
    """The program's icon of `size` as X is given it: ARGB, opaque where the
    icon's mask is clear, and nothing but transparent elsewhere."""
    with open(os.path.join(REPO, "src", "resources", "Quorvane.ico"), "rb") as f:
        data = f.read()
    for i in range(struct.unpack_from("<H", data, 4)[0]):
        w, _, _, _, _, bits, _, offset = struct.unpack_from("<4B2H2I", data, 6 + 16 * i)
        if w == size and bits == 8:
            break
    else:
        raise ValueError("no 8-bit %d x %d image in the icon" % (size, size))
    palette = data[offset + 40:offset + 40 + 1024]
    colours = offset + 40 + 1024
    mask = colours + size * size
    stride = (size + 31) // 32 * 4
    pixels = []
    for y in range(size - 1, -1, -1):  # bottom-up
        for x in range(size):
            if data[mask + y * stride + x // 8] & (0x80 >> (x % 8)):
                pixels.append(None)
                continue
            b, g, r = palette[data[colours + y * size + x] * 4:][:3]
            pixels.append(0xFF000000 | r << 16 | g << 8 | b)
    return pixels


class DropWindowTest(AppTestCase):
    def start(self, **kwargs):
        self.app = Quorvane(self.name(), **kwargs).start()
        return self.app

    def region(self, area):
        x, y, _, _ = self.app.geometry()
        return desktop.grab(x + area[0], y + area[1], area[2], area[3])

    def drag(self, dx, dy, button=1, steps=4):
        x, y = self.app.center()
        desktop.move(x, y)
        desktop.down(button)
        for i in range(1, steps + 1):
            desktop.move(x + dx * i // steps, y + dy * i // steps)
            time.sleep(0.05)
        desktop.up(button)
        time.sleep(0.3)

    def test_first_start_opens_at_the_design_place_and_exit_writes_every_key(self):
        app = self.start()
        self.assertFalse(os.path.exists(app.ini_path))
        self.assertEqual(app.geometry(), (197, 112, 119, 119))
        self.assertIn("_NET_WM_STATE_ABOVE", desktop.net_wm_state(app.wid))
        # The taskbar's icon comes once the window is on screen: the program's own.
        desktop.poll(lambda: (32, 32) in desktop.net_wm_icons(app.wid), 5, "the window has no 32 x 32 icon")
        shown = [p if p >> 24 == 0xFF else None for p in desktop.net_wm_icons(app.wid)[(32, 32)]]
        self.assertEqual(shown, icon_pixels(32))
        self.assertNotEqual(set(self.region(PICTURE)), {255}, "the picture is missing")
        self.assertNotEqual(set(self.region(CAPTION)), {255}, "the caption is missing")
        desktop.save_png(os.path.join(app.dir, "idle.png"), app.geometry())
        menu = app.open_menu()
        desktop.save_png(os.path.join(app.dir, "menu.png"),
                         (197, 112, menu.x + menu.width - 197, menu.y + menu.height - 112))
        app.close_menu(menu)
        self.assertEqual(app.geometry()[:2], (197, 112), "moved by the mouse menu")
        for keys in ("shift+F10", "Menu"):  # the keyboard's ways to the menu
            desktop.move(*app.center())
            desktop.click()  # the window takes the keyboard
            time.sleep(0.6)
            self.assertEqual(app.geometry()[:2], (197, 112), "moved by a click before " + keys)
            before = {w.id for w in desktop.windows()}
            desktop.key(keys)
            time.sleep(0.5)
            opened = [w for w in desktop.windows() if w.id not in before and w.mapped
                      and w.override_redirect]
            self.assertTrue(opened, "%s did not open the menu" % keys)
            app.close_menu(opened[-1])
            self.assertEqual(app.geometry()[:2], (197, 112), "moved by the menu of " + keys)
        self.app.exit_by_double_click()
        self.assertEqual(app.settings(), DEFAULTS)

    def test_stored_position_is_applied_and_the_menu_exit_saves(self):
        app = self.start(ini={"Left": "0x20", "Top": "-10", "StayOnTop": "0", "Switches": ""})
        self.assertEqual(app.geometry()[:2], (32, -10))
        self.assertNotIn("_NET_WM_STATE_ABOVE", desktop.net_wm_state(app.wid))
        menu = app.open_menu()
        desktop.move(menu.x + 20, menu.y + menu.height - 8)  # Exit, the last item
        desktop.click()
        app.wait_exit()
        settings = dict(app.settings())
        self.assertEqual(sorted(settings), sorted(KEYS))
        self.assertEqual((settings["Left"], settings["Top"]), ("32", "-10"))
        self.assertEqual(settings["StayOnTop"], "0")
        self.assertEqual(settings["Switches"], "", "an empty value stays empty")

    def test_settings_that_cannot_be_written_anywhere_are_reported_and_exit_goes_on(self):
        app = self.start()
        os.makedirs(app.ini_path)  # a folder cannot be written as a file
        os.makedirs(user_settings_path())  # nor in the user's folder
        desktop.move(*app.center())
        desktop.click(1, repeat=2)
        box = app.wait_box("Quorvane")
        self.assertNotEqual((box.width, box.height), (119, 119))
        app.dismiss(box)
        app.wait_exit()

    def test_a_picture_that_fails_to_load_is_reported_and_the_window_still_opens(self):
        name = self.name()
        bad = os.path.join(os.path.dirname(Quorvane(name).dir), name + "-bad.bmp")
        with open(bad, "wb") as f:
            f.write(b"this is not a bitmap")
        self.app = Quorvane(name, ini={"Image": wine_path(bad)})
        self.app.start(wait=False)
        box = self.app.wait_box("Quorvane")
        self.assertNotEqual((box.width, box.height), (119, 119))
        self.app.dismiss(box)
        self.app.wid = self.app.wait_main()
        self.app.wait_painted()
        self.assertNotEqual(set(self.region(PICTURE)), {255}, "the built-in picture is not shown")
        self.assertIn("_NET_WM_STATE_ABOVE", desktop.net_wm_state(self.app.wid),
                      "the steps after the picture did not run")
        self.app.exit_by_double_click()
        self.assertEqual(dict(self.app.settings())["Image"], wine_path(bad))

    def test_dragging_moves_the_window_only_with_the_left_button_alone(self):
        app = self.start()
        self.drag(60, 40)
        self.assertEqual(app.geometry()[:2], (257, 152))
        self.drag(-30, 25, button=3)
        self.assertEqual(app.geometry()[:2], (257, 152), "moved with the right button")
        menu = [w for w in desktop.windows() if w.override_redirect and w.mapped]
        self.assertTrue(menu, "releasing the right button should open the menu")
        app.close_menu(menu[-1])
        desktop.key_down("shift")
        try:
            self.drag(-30, 25)
        finally:
            desktop.key_up("shift")
        self.assertEqual(app.geometry()[:2], (257, 152), "moved with Shift held")
        # The press that closes the menu, carried across the window, is no drag of it.
        app.open_menu()
        desktop.move(600, 600)
        desktop.down(1)
        for x, y in ((400, 300), (300, 200), (320, 220), (340, 230)):
            desktop.move(x, y)
            time.sleep(0.05)
        desktop.up(1)
        time.sleep(0.3)
        self.assertEqual(app.geometry()[:2], (257, 152), "moved by the press that closed the menu")
        self.app.exit_by_double_click()
        settings = dict(app.settings())
        self.assertEqual((settings["Left"], settings["Top"]), ("257", "152"))

    def test_a_drop_runs_the_tool_once_per_file_while_the_window_stays_alive(self):
        app = self.start(ini=CLEAR_OF_CONSOLE, env={"QV_STANDIN_SLEEP_MS": "2500"})
        idle = self.region((0, 0, 119, 119))
        idle_menu = app.open_menu()
        app.close_menu(idle_menu)
        files = [app.file(n) for n in ("a.wav", "b b.wav", "c.WAV")]
        self.assertEqual(app.drop(*files), desktop.DROP_DONE)
        app.wait_begun(1)

        # The picture blinks; the caption above it holds still.
        pictures, labels = set(), set()
        for _ in range(10):
            pictures.add(self.region(PICTURE))
            labels.add(self.region(CAPTION))
            time.sleep(0.12)
        self.assertGreaterEqual(len(pictures), 2, "the picture did not blink")
        self.assertTrue(b"\xff" * (48 * 48 * 3) in pictures, "the picture was never hidden")
        self.assertEqual(len(labels), 1)

        # It moves and answers its menu meanwhile; Cancel is there now.
        self.drag(50, 30)
        self.assertEqual(app.geometry()[:2], (750, 480))
        menu = app.open_menu()
        self.assertGreater(menu.height, idle_menu.height, "no Cancel item while running")
        app.close_menu(menu)

        runs = app.wait_runs(3, timeout=30)
        for run, path in zip(runs, files):
            params = ' --standard "%s" "%s"' % (wine_path(path), wine_path(path[:-4] + ".mpc"))
            self.assertTrue(run["cmd"].endswith(params), run["cmd"])
            self.assertEqual(run["show"], SW_SHOWNOACTIVATE)
        self.assertGreaterEqual(runs[1]["start"], runs[0]["end"])
        self.assertGreaterEqual(runs[2]["start"], runs[1]["end"])
        for path in files:
            self.assertTrue(os.path.exists(path), "a source went without Delete Source")

        time.sleep(1)
        self.assertTrue(self.region((0, 0, 119, 119)) == idle, "the idle look did not return")
        after = app.open_menu()
        self.assertEqual(after.height, idle_menu.height)
        app.close_menu(after)

    def test_cancel_shows_only_while_running_and_stops_after_the_current_file(self):
        app = self.start(ini=CLEAR_OF_CONSOLE, env={"QV_STANDIN_SLEEP_MS": "2000"})
        idle_caption = self.region(CAPTION)
        files = [app.file(n) for n in ("one.wav", "two.wav")]
        self.assertEqual(app.drop(*files), desktop.DROP_DONE)
        app.wait_begun(1)
        menu = app.open_menu()
        desktop.move(menu.x + 20, menu.y + 10)  # Cancel, the first item
        desktop.click()
        time.sleep(0.3)
        self.assertTrue(self.region(CAPTION) != idle_caption, "the caption did not change")
        app.wait_runs(1)
        time.sleep(2.5)
        self.assertEqual(len(app.runs()), 1, "the batch went on after Cancel")
        self.assertEqual(app.begun(), 1)
        self.assertTrue(self.region(CAPTION) == idle_caption, "the caption did not return")

    def test_missing_encoder_is_reported_once_and_nothing_runs(self):
        app = self.start(tools=None)
        self.assertEqual(app.drop(app.file("song.wav")), desktop.DROP_DONE)
        box = app.wait_box("Encoder Not Available")
        time.sleep(0.5)
        self.assertEqual(len(app.boxes("Encoder Not Available")), 1)
        app.dismiss(box)
        time.sleep(1)
        self.assertEqual(app.boxes("Encoder Not Available"), [])
        self.assertEqual(app.begun(), 0)

    def test_closing_during_a_run_waits_for_it_and_a_second_close_stops_it(self):
        app = self.start(ini=CLEAR_OF_CONSOLE, env={"QV_STANDIN_SLEEP_MS": "4000"})
        idle_menu = app.open_menu()
        app.close_menu(idle_menu)
        self.drag(20, 10)
        song = app.file("song.wav")
        self.assertEqual(app.drop(song), desktop.DROP_DONE)
        app.wait_begun(1)
        desktop.close(app.wid)
        time.sleep(1)
        self.assertTrue(app.running(), "the program did not wait for its run")
        # "Closing", with Stop Runs Now and Exit as the only items.
        menu = app.open_menu()
        self.assertEqual(menu.height, idle_menu.height - 3 * 16)
        app.close_menu(menu)
        runs = app.wait_runs(1, timeout=15)
        app.wait_exit(timeout=10)
        self.assertTrue(runs[0]["cmd"].endswith('"%s"' % wine_path(song[:-4] + ".mpc")))
        self.assertTrue(os.path.exists(song[:-4] + ".mpc"), "the finished run's output is not kept")
        self.assertEqual(dict(app.settings())["Left"], "720")

        # Closed twice: the run is stopped at once, what it began is gone, the source stays.
        app = self.start(ini=CLEAR_OF_CONSOLE, env={"QV_STANDIN_SLEEP_MS": "60000"})
        other = app.file("other.wav")
        self.assertEqual(app.drop(other), desktop.DROP_DONE)
        app.wait_begun(1)
        desktop.close(app.wid)
        time.sleep(0.5)
        self.assertTrue(app.running())
        desktop.close(app.wid)
        app.wait_exit(timeout=10)
        self.wait_for(lambda: not app.tools_running(), "the stopped tool is still running")
        self.assertEqual(listing(app.dir),
                         ["Quorvane.exe", "Quorvane.ini", "mppdec16.exe", "mppenc.exe", "other.wav",
                          "standin.log"])


if __name__ == "__main__":
    unittest.main()
