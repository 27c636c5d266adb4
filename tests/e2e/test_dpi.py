"""The windows at the display's scale.

At 96 dpi the drop window, the input box and the About box must look pixel
for pixel as they did before the program scaled its layouts: they are
compared with pictures of the build of that time (main at 1484625), but for
the About box's one widened link. QV_RECORD=1 takes such pictures anew, of
the build under test, into reference/.

The other scales run in a Wine prefix of their own, whose system DPI is set
through HKCU\\Control Panel\\Desktop\\LogPixels. Wine has one DPI for all
monitors and sends no WM_DPICHANGED: a move onto a monitor of another scale
is tried by the tests under Wine (forms_test.cpp), from inside the process."""

import os
import subprocess
import time
import unittest

import desktop
import menu
from app import REPO, TMP, WINE_RUN, AppTestCase, Quorvane

HERE = os.path.dirname(os.path.abspath(__file__))
REFERENCE = os.path.join(HERE, "reference")
DPI_PREFIX = os.path.join(REPO, "build", "wineprefix-dpi")
PLACE = {"Left": "300", "Top": "250"}
NAVY = (0, 0, 128)
WHITE = (255, 255, 255)


def scale(value, dpi):
    """Pixels at 96 dpi as pixels at `dpi`, to the nearest (halves up)."""
    return (2 * value * dpi + 96) // 192


def to_png(path, pixels, width, height):
    subprocess.run(["convert", "-size", "%dx%d" % (width, height), "-depth", "8", "rgb:-", path],
                   input=pixels, check=True)


def from_png(path):
    return subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True,
                          capture_output=True).stdout


class Grab:
    """One grab of a window: its pixels, looked at by area."""

    def __init__(self, x, y, width, height):
        self.width, self.height = width, height
        self.pixels = desktop.grab(x, y, width, height)

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])

    def box(self, area, wanted):
        """The bounding box (left, top, right, bottom) of the pixels in `area`
        (x, y, w, h) for which wanted(colour) holds, or None."""
        x0, y0, w, h = area
        found = [(x, y) for y in range(y0, y0 + h) for x in range(x0, x0 + w) if wanted(self.at(x, y))]
        if not found:
            return None
        xs, ys = [p[0] for p in found], [p[1] for p in found]
        return min(xs), min(ys), max(xs) + 1, max(ys) + 1

    def masked(self, area):
        x0, y0, w, h = area
        rows = [bytearray(self.pixels[r * self.width * 3:(r + 1) * self.width * 3]) for r in range(self.height)]
        for r in range(y0, y0 + h):
            rows[r][x0 * 3:(x0 + w) * 3] = b"-" * (w * 3)
        return bytes(b"".join(rows))


def window_grab(wid):
    w = desktop.info(wid)
    return Grab(w.x, w.y, w.width, w.height)


class NinetySixDpiTest(AppTestCase):
    def compare(self, name, grabs, mask=None):
        """One of `grabs` (taken over time: an edit field's caret blinks) must
        be the reference picture `name`, pixel for pixel (outside `mask`)."""
        path = os.path.join(REFERENCE, name + ".png")
        if os.environ.get("QV_RECORD"):
            os.makedirs(REFERENCE, exist_ok=True)
            to_png(path, grabs[0].pixels, grabs[0].width, grabs[0].height)
            return
        reference = Grab.__new__(Grab)
        reference.width, reference.height = grabs[0].width, grabs[0].height
        reference.pixels = from_png(path)
        self.assertEqual(len(reference.pixels), len(grabs[0].pixels), name + ": not the reference's size")
        wanted = reference.masked(mask) if mask else reference.pixels
        if any((g.masked(mask) if mask else g.pixels) == wanted for g in grabs):
            return
        shot = os.path.join(self.app.dir, name + ".png")
        to_png(shot, grabs[0].pixels, grabs[0].width, grabs[0].height)
        differ = sum(1 for i in range(0, len(wanted), 3)
                     if wanted[i:i + 3] != (grabs[0].masked(mask) if mask else grabs[0].pixels)[i:i + 3])
        self.fail("%s: %d pixels differ from %s (see %s)" % (name, differ, path, shot))

    def test_the_windows_look_as_they_did_before_they_scaled(self):
        self.app = Quorvane(self.name(), ini=PLACE).start()
        desktop.move(5, 5)  # no hover, no tooltip
        time.sleep(0.5)
        self.compare("window-96", [window_grab(self.app.wid)])

        menu.choose(self.app, "Encoder", "Custom Encoding...")
        box = self.app.wait_box("Enter Custom Switches")
        time.sleep(0.5)
        grabs = []
        for _ in range(6):
            grabs.append(window_grab(box.id))
            time.sleep(0.25)
        self.compare("input-box-96", grabs)
        desktop.key("Escape")
        desktop.wait_gone(box.id)

        menu.choose(self.app, "About")
        box = self.app.wait_box("About Quorvane")
        desktop.move(5, 5)
        time.sleep(0.5)
        # The widened link, "RareWares Audio Software" at 31, 143 of the panel at 8, 8.
        self.compare("about-96", [window_grab(box.id)], mask=(8 + 31, 8 + 143, 150, 13))
        about = window_grab(box.id)
        text = about.box((8 + 31, 8 + 143, 160, 13), lambda c: c != about.at(8 + 31 - 2, 8 + 143))
        self.assertLess(text[2], 8 + 31 + 150 - 2, "the link's text reaches its label's edge")

    def test_a_place_no_monitor_shows_opens_on_screen_and_is_kept_until_the_window_is_moved(self):
        app = self.app = Quorvane(self.name(), ini={"Left": "3000", "Top": "-2000"}).start()
        x, y, w, h = app.geometry()
        # Nearest to it: the screen's top right corner.
        self.assertEqual((x, y, w, h), (1024 - 119, 0, 119, 119))
        app.exit_by_double_click()
        self.assertEqual(dict(app.settings())["Left"], "3000")
        self.assertEqual(dict(app.settings())["Top"], "-2000")

        app.start()
        x, y, _, _ = app.geometry()
        desktop.move(x + 60, y + 60)
        desktop.down()
        for step in range(1, 6):
            desktop.move(x + 60 - 20 * step, y + 60 + 20 * step)
            time.sleep(0.05)
        desktop.up()
        time.sleep(0.3)
        moved = app.geometry()
        self.assertEqual(moved[:2], (x - 100, y + 100))
        app.exit_by_double_click()
        self.assertEqual((dict(app.settings())["Left"], dict(app.settings())["Top"]),
                         (str(moved[0]), str(moved[1])), "a moved window is stored where it is")


def set_system_dpi(dpi):
    """The DPI of the next start of Wine in the DPI test's prefix."""
    env = dict(os.environ, WINEPREFIX=DPI_PREFIX)
    subprocess.run(["wineserver", "-k"], env=env, check=False)
    subprocess.run(["wineserver", "-w"], env=env, check=False)
    subprocess.run([WINE_RUN, "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t",
                    "REG_DWORD", "/d", str(dpi), "/f"], env=env, check=True, capture_output=True)
    subprocess.run(["wineserver", "-w"], env=env, check=False)


class ScaledTest(AppTestCase):
    wait_timeout = 30

    def start(self, dpi, **kwargs):
        set_system_dpi(dpi)
        self.app = Quorvane("%s-%d" % (self.name(), dpi), ini=PLACE, side=scale(119, dpi),
                            env={"WINEPREFIX": DPI_PREFIX}, **kwargs).start(timeout=120)
        desktop.move(5, 5)
        time.sleep(0.5)
        return self.app

    def test_the_window_its_texts_and_picture_scale_with_the_system_dpi(self):
        """Size, border and where the two texts and the picture lie, at each
        DPI: in their labels' and image's scaled places, centred, and grown
        with the DPI. The labels are at (1, 9, 117, 16), (1, 89, 117, 13) and
        the picture at (35, 33, 48, 48) inside a 1-pixel border, at 96 dpi."""
        measured = {}
        for dpi in (96, 120, 144, 192):
            app = self.start(dpi)
            shot = window_grab(app.wid)
            to_png(os.path.join(TMP, "window-%d.png" % dpi), shot.pixels, shot.width, shot.height)
            side, border = scale(119, dpi), scale(1, dpi)
            self.assertEqual((shot.width, shot.height), (side, side), dpi)
            self.assertNotEqual(shot.at(border - 1, side // 2), WHITE, "%d: no border" % dpi)
            self.assertEqual(shot.at(border, side // 2), WHITE, "%d: a border wider than %d" % (dpi, border))

            def place(left, top, width, height):
                """A control's rectangle in the window, at this DPI."""
                l, t = scale(left, dpi), scale(top, dpi)
                return border + l, border + t, scale(left + width, dpi) - l, scale(top + height, dpi) - t

            row = {}
            for name, area, wanted in (("caption", place(1, 9, 117, 16), lambda c: c == NAVY),
                                       ("bottom", place(1, 89, 117, 13), lambda c: c == NAVY),
                                       ("picture", place(35, 33, 48, 48), lambda c: c != WHITE)):
                found = shot.box(area, wanted)
                self.assertIsNotNone(found, "%d: nothing in the %s's place" % (dpi, name))
                # Inside its place, and centred across it (within 3 pixels at 96 dpi:
                # glyphs are not as wide as the room a letter takes).
                x, y, w, h = area
                self.assertTrue(x <= found[0] and found[2] <= x + w and y <= found[1] and found[3] <= y + h,
                                "%d: the %s at %s is not inside %s" % (dpi, name, found, area))
                self.assertLessEqual(abs((found[0] + found[2]) / 2 - (x + w / 2)), scale(3, dpi),
                                     "%d: the %s at %s is not centred in %s" % (dpi, name, found, area))
                row[name] = found
            measured[dpi] = row
            if dpi == 144:
                self.look_at_the_boxes(app, dpi)
            app.stop()
        # The texts and the picture grow with the DPI.
        for dpi, row in measured.items():
            for name, (left, top, right, bottom) in row.items():
                l96, t96, r96, b96 = measured[96][name]
                ratio = (bottom - top) / (b96 - t96)
                self.assertAlmostEqual(ratio, dpi / 96, delta=0.2 * dpi / 96,
                                       msg="%d: the %s is %d high, %d at 96 dpi" % (dpi, name, bottom - top,
                                                                                     b96 - t96))

    @staticmethod
    def click_row(popup, row, rows):
        """Clicks the middle of a menu's row: Wine's menus scale their rows too."""
        desktop.move(popup.x + popup.width // 2, popup.y + popup.height * (2 * row + 1) // (2 * rows))
        desktop.click()

    def choose(self, app, path, title):
        """Opens the box `title` through the menu, by the mouse: the rows of
        `path`, each (row, rows of its menu)."""
        for _ in range(3):
            popup = app.open_menu()
            for depth, (row, rows) in enumerate(path):
                before = {w.id for w in desktop.windows()}
                self.click_row(popup, row, rows)
                if depth < len(path) - 1:
                    popup = desktop.poll(lambda: [w for w in desktop.windows() if w.id not in before and w.mapped
                                                  and w.override_redirect], 5, "no submenu")[-1]
                    time.sleep(0.3)
            try:
                return app.wait_box(title, timeout=5)
            except TimeoutError:
                desktop.key("Escape", "Escape", "Escape")
                time.sleep(0.5)
        self.fail("no %r box" % title)

    def look_at_the_boxes(self, app, dpi):
        """The input box and the About box at this DPI: their client areas scaled."""
        top = len(menu.TOP)
        box = self.choose(app, [(menu.TOP.index("Encoder"), top),
                                (menu.ITEMS["Encoder"].index("Custom Encoding..."), len(menu.ITEMS["Encoder"]))],
                          "Enter Custom Switches")
        time.sleep(0.5)
        self.assertEqual((box.width, box.height), (scale(300, dpi), scale(92, dpi)))
        desktop.save_png(os.path.join(TMP, "input-box-%d.png" % dpi), (box.x, box.y, box.width, box.height))
        app.answer(box, "Escape")
        box = self.choose(app, [(menu.TOP.index("About"), top)], "About Quorvane")
        time.sleep(0.5)
        self.assertEqual((box.width, box.height), (scale(212, dpi), scale(233, dpi)))
        desktop.save_png(os.path.join(TMP, "about-%d.png" % dpi), (box.x, box.y, box.width, box.height))
        app.answer(box, "Escape")


if __name__ == "__main__":
    unittest.main()
