"""Nothing lost at the edges: a trash that cannot take a file, a settings
file that cannot be written beside the exe, the end of a session, and drops
with names that cannot be read. The real window, driven as a user would,
judged by the screen, the disk and the stand-in tool's log."""

import os
import shutil
import subprocess
import time
import unittest

import desktop
from app import (CLEAR_OF_CONSOLE, SW_SHOWMINNOACTIVE, SW_SHOWNOACTIVATE, TMP, AppTestCase, Quorvane, box_text,
                 remove_user_settings, user_settings_path, wine_path)


def read_ini(path):
    with open(path, newline="") as f:
        lines = f.read().split("\r\n")
    return dict(l.split("=", 1) for l in lines[1:] if "=" in l)


class EdgesTest(AppTestCase):
    def setUp(self):
        super().setUp()
        remove_user_settings()

    def make(self, ini=None, env=None, suffix=""):
        if self.app:
            self.app.stop()
        self.app = Quorvane(self.name() + suffix, ini=ini, env=env)
        return self.app

    def drop(self, *paths):
        self.assertEqual(self.app.drop(*paths), desktop.DROP_DONE)

    def drag(self, dx, dy):
        x, y = self.app.center()
        desktop.move(x, y)
        desktop.down()
        for i in range(1, 5):
            desktop.move(x + dx * i // 4, y + dy * i // 4)
            time.sleep(0.05)
        desktop.up()
        time.sleep(0.3)

    def choose(self, *path):
        """Picks a menu item with the keyboard; `path` counts items from 0 at each level
        (idle, the top level is Encoder, Decoder, Options, About, Exit)."""
        menu = self.app.open_menu()
        for level, index in enumerate(path):
            if level:
                desktop.key("Right")  # opens the submenu on its first item
                time.sleep(0.2)
            downs = index + (0 if level else 1)
            if downs:
                desktop.key(*["Down"] * downs)
            time.sleep(0.1)
        desktop.key("Return")
        desktop.wait_gone(menu.id)

    def test_a_source_the_trash_cannot_take_is_never_deleted_without_asking(self):
        xdg = os.path.join(TMP, self.name() + "-xdg")
        shutil.rmtree(xdg, ignore_errors=True)
        os.makedirs(xdg)
        with open(os.path.join(xdg, "Trash"), "wb") as f:
            f.write(b"a file where the trash folder would be")
        app = self.make(ini=dict(CLEAR_OF_CONSOLE, DeleteSource="1"), env={"XDG_DATA_HOME": xdg})
        app.start()
        song = app.file("song.wav", b"RIFF the only copy")
        self.drop(song)
        self.app.answer(app.wait_box("Warning - Source Files Will Be Deleted"), "n")  # keep it on
        box = app.wait_box("Confirm file deletion", timeout=30)
        desktop.save_png(os.path.join(app.dir, "confirm.png"))
        self.assertEqual(len(app.runs()), 1, "asked before the run had ended")
        self.assertTrue(os.path.exists(song[:-4] + ".mpc"))
        self.assertTrue(os.path.exists(song), "deleted before the answer")
        self.app.answer(box, "n")
        time.sleep(1)
        with open(song, "rb") as f:
            self.assertEqual(f.read(), b"RIFF the only copy")
        with open(os.path.join(xdg, "Trash"), "rb") as f:
            self.assertEqual(f.read(), b"a file where the trash folder would be")
        self.assertTrue(app.running())
        # No failure: the notes say that the source is kept.
        box = app.wait_box("Quorvane")
        self.assertEqual(box_text(box), "Notes\r\nsong.wav could not be moved to the recycle bin; it is kept")

    def test_settings_go_to_the_users_folder_when_the_exe_folder_cannot_take_them(self):
        app = self.make(ini=None)
        os.makedirs(app.ini_path)  # a folder cannot be written as a file
        before = sorted(os.listdir(app.dir))
        app.start()
        self.drag(60, 40)
        self.choose(2, 2)  # Options, Minimize DOS Window
        self.choose(0, 0)  # Encoder, Insane
        app.exit_by_double_click()
        self.assertEqual(app.boxes("Quorvane"), [])
        saved = read_ini(user_settings_path())
        self.assertEqual((saved["Left"], saved["Top"]), ("257", "152"))
        self.assertEqual((saved["Minimize"], saved["Switches"]), ("1", "--insane"))
        self.assertEqual(os.listdir(app.ini_path), [])
        self.assertEqual(sorted(os.listdir(app.dir)), before)

        # Read back from there: the place, and what the tool is told and shown as.
        app.start()
        self.assertEqual(app.geometry()[:2], (257, 152))
        self.drag(400, 300)  # out of the console's way
        song = app.file("song.wav")
        self.drop(song)
        run = app.wait_runs(1)[0]
        self.assertIn(" --insane ", run["cmd"])
        self.assertEqual(run["show"], SW_SHOWMINNOACTIVE)
        app.exit_by_double_click()
        self.assertEqual((read_ini(user_settings_path())["Left"]), "657")
        self.assertEqual(os.listdir(app.ini_path), [])

    def test_a_writable_file_beside_the_exe_wins_over_the_users_folder(self):
        elsewhere = {"Left": "300", "Top": "320", "Switches": "--thumb", "Minimize": "1"}
        os.makedirs(os.path.dirname(user_settings_path()), exist_ok=True)
        with open(user_settings_path(), "w", newline="\r\n") as f:
            f.write("[Options]\n" + "".join("%s=%s\n" % kv for kv in elsewhere.items()))
        with open(user_settings_path(), "rb") as f:
            user_bytes = f.read()
        app = self.make(ini={"Left": "600", "Top": "420", "Switches": "--radio"})
        app.start()
        self.assertEqual(app.geometry()[:2], (600, 420))
        song = app.file("song.wav")
        self.drop(song)
        run = app.wait_runs(1)[0]
        self.assertIn(" --radio ", run["cmd"])
        self.assertEqual(run["show"], SW_SHOWNOACTIVATE)
        self.drag(-40, 30)
        self.choose(2, 2)  # Options, Minimize DOS Window
        app.exit_by_double_click()
        saved = dict(app.settings())
        self.assertEqual((saved["Left"], saved["Top"], saved["Minimize"]), ("560", "450", "1"))
        with open(user_settings_path(), "rb") as f:
            self.assertEqual(f.read(), user_bytes, "the user's file was written")

    def test_the_end_of_the_session_saves_as_an_exit_does(self):
        cases = [("idle", {}), ("running", {"QV_STANDIN_SLEEP_MS": "15000"})]
        for state, env in cases:
            with self.subTest(state=state):
                app = self.make(ini=CLEAR_OF_CONSOLE, env=env, suffix="-" + state)
                app.start()
                self.drag(-100, -50)
                self.choose(2, 2)  # Options, Minimize DOS Window
                if state == "running":
                    self.drop(app.file("song.wav"))
                    app.wait_begun(1)
                self.assertEqual(dict(app.settings()), CLEAR_OF_CONSOLE, "written before the end")
                subprocess.run(["wineboot", "-e"], env=app.env, check=True, timeout=120,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                app.wait_exit(timeout=30)
                saved = dict(app.settings())
                self.assertEqual((saved["Left"], saved["Top"]), ("600", "400"))
                self.assertEqual(saved["Minimize"], "1")

    def test_a_drop_runs_only_the_names_that_can_be_read(self):
        foreign = "raw:file://otherhost/x.wav"  # Wine takes no file from another host
        for delete_source in ("0", "1"):
            with self.subTest(delete_source=delete_source):
                xdg = os.path.join(TMP, self.name() + "-xdg")
                shutil.rmtree(xdg, ignore_errors=True)
                os.makedirs(xdg)
                app = self.make(ini=dict(CLEAR_OF_CONSOLE, DeleteSource=delete_source),
                                env={"XDG_DATA_HOME": xdg}, suffix=delete_source)
                app.start()
                first, second = app.file("first.wav"), app.file("second.wav")

                def dropped(*paths):
                    self.drop(*paths)
                    if delete_source == "1":
                        self.app.answer(app.wait_box("Warning - Source Files Will Be Deleted"), "n")

                def dropped_nothing():
                    # Nothing in it to run, so nothing to ask about either.
                    self.drop(foreign)
                    time.sleep(2)
                    self.assertEqual(self.boxes(), [], "a box for a drop of nothing")

                dropped_nothing()
                dropped(foreign, first)
                app.wait_runs(1)
                dropped_nothing()  # now what Wine hands over is a leftover of earlier drops
                dropped(second)  # still taking drops
                runs = app.wait_runs(2)
                time.sleep(1)
                self.assertEqual(len(app.runs()), 2)
                for run, path in zip(runs, (first, second)):
                    self.assertTrue(run["cmd"].endswith(
                        '"%s" "%s"' % (wine_path(path), wine_path(path[:-4] + ".mpc"))), run["cmd"])
                self.assertEqual(self.boxes(), [])
                self.assertTrue(app.running())

    def boxes(self):
        """Every ordinary window on screen but the drop window (menus and tips are not)."""
        return [w for w in desktop.windows()
                if w.mapped and not w.override_redirect and w.id != self.app.wid]

if __name__ == "__main__":
    unittest.main()
