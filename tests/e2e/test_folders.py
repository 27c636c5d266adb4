"""Folders dropped on the window, paths on the command line, and a second
start of the program: which files run, in what order, and where their
outputs go."""

import ntpath
import os
import shutil
import subprocess
import time
import unittest

import desktop
from app import AppTestCase, CLEAR_OF_CONSOLE, Quorvane, TMP, WIN64, WINE_RUN, run_wine, tree, wine_path

SENDPATHS = os.path.join(WIN64, "sendpaths.exe")


def inputs(runs):
    return [run["cmd"].rsplit('"', 4)[1] for run in runs]


def outputs(runs):
    return [run["cmd"].rsplit('"', 2)[1] for run in runs]


def send(case, *paths):
    out = run_wine([SENDPATHS, case] + list(paths), check=True, timeout=60).stdout.decode().strip()
    return int(out)


class FoldersTest(AppTestCase):
    def start(self, **kwargs):
        self.app = Quorvane(self.name(), **kwargs).start()
        return self.app

    def album(self, app):
        """Names that sort differently by number and by text, a picture, a text, a
        hidden folder, two subfolders."""
        return tree(os.path.join(app.dir, "album"), [
            "10 c.wav", "2 b.wav", "cover.jpg", "notes.txt", ".hidden/h.wav",
            "sub 10/z.wav", "sub 9/y.wav", "sub 9/deeper/w.WAV"])

    def test_a_dropped_tree_runs_in_explorers_order_with_and_without_an_output_folder(self):
        app = self.start(ini=CLEAR_OF_CONSOLE)
        album = self.album(app)
        loose = [app.file("first.wav"), app.file("last.wav")]
        expected = [os.path.join(app.dir, "first.wav")] + [os.path.join(album, n) for n in (
            "2 b.wav", "10 c.wav", "sub 9/y.wav", "sub 9/deeper/w.WAV", "sub 10/z.wav")] + [loose[1]]
        self.assertEqual(app.drop(loose[0], album, loose[1]), desktop.DROP_DONE)
        runs = app.wait_runs(7)
        self.assertEqual(inputs(runs), [wine_path(p) for p in expected])
        self.assertEqual(outputs(runs), [wine_path(os.path.splitext(p)[0] + ".mpc") for p in expected])
        time.sleep(1)
        self.assertEqual(len(app.runs()), 7, "a picture, a text or a hidden file ran")
        app.exit_by_double_click()

        # With an output folder: the album's tree below it, loose files straight in.
        for path in expected:
            os.remove(os.path.splitext(path)[0] + ".mpc")
        out = os.path.join(app.dir, "out")
        app = self.start(ini=dict(CLEAR_OF_CONSOLE, OutputDir=wine_path(out)))
        loose = [app.file("first.wav"), app.file("last.wav")]
        album = self.album(app)
        self.assertEqual(app.drop(loose[0], album, loose[1]), desktop.DROP_DONE)
        app.wait_runs(7)
        self.wait_for(lambda: not app.tools_running(), "the tool did not end")
        made = sorted(os.path.relpath(os.path.join(d, f), out) for d, _, fs in os.walk(out) for f in fs)
        self.assertEqual(made, sorted(["first.mpc", "last.mpc", "album/2 b.mpc", "album/10 c.mpc",
                                       "album/sub 9/y.mpc", "album/sub 9/deeper/w.mpc", "album/sub 10/z.mpc"]))

    def test_links_back_duplicates_and_the_output_folder_are_left_out(self):
        app = self.start(ini=dict(CLEAR_OF_CONSOLE))
        album = os.path.join(TMP, self.name() + "-album")  # kept when the program starts again
        shutil.rmtree(album, ignore_errors=True)
        tree(album, ["a.wav", "in/b.wav"])
        os.symlink("..", os.path.join(album, "in", "loop"))  # a link back to its parent
        os.link(os.path.join(album, "a.wav"), os.path.join(album, "in", "second name of a.wav"))
        # The file dropped, then its folder: it runs once, at its first place.
        self.assertEqual(app.drop(os.path.join(album, "in", "b.wav"), album), desktop.DROP_DONE)
        runs = app.wait_runs(2)
        time.sleep(1.5)
        self.assertEqual(inputs(app.runs()), [wine_path(os.path.join(album, "in", "b.wav")),
                                              wine_path(os.path.join(album, "a.wav"))])
        self.assertEqual(len(runs), 2)
        app.exit_by_double_click()

        # The output folder inside the dropped one: what is in it is no input.
        for name in ("a.mpc", "in/b.mpc"):
            os.remove(os.path.join(album, name))
        out = os.path.join(album, "out")
        tree(out, ["old.wav"])
        app = self.start(ini=dict(CLEAR_OF_CONSOLE, OutputDir=wine_path(out)))
        self.assertEqual(app.drop(album), desktop.DROP_DONE)
        app.wait_runs(2)
        time.sleep(1.5)
        self.assertEqual(sorted(inputs(app.runs())), sorted(wine_path(os.path.join(album, n))
                                                           for n in ("a.wav", "in/b.wav")))

    def test_a_large_tree_never_freezes_the_window_and_cancel_stops_its_walk(self):
        app = self.start(ini=CLEAR_OF_CONSOLE)
        # 150,000 entries: walked in a couple of seconds here, long enough to be cancelled.
        big = os.path.join(app.dir, "big")
        for d in range(150):
            folder = os.path.join(big, "folder %d" % d)
            os.makedirs(folder)
            for f in range(1000):
                os.close(os.open(os.path.join(folder, "file %d.txt" % f), os.O_CREAT | os.O_WRONLY))
        open(os.path.join(big, "folder 149", "the one.wav"), "wb").close()
        self.assertEqual(app.drop(big), desktop.DROP_DONE)
        ping = subprocess.Popen([WINE_RUN, SENDPATHS, "--ping", "2000"], stdout=subprocess.PIPE, text=True)
        # Cancel is offered while the walk goes on, and ends it: nothing of the drop runs.
        menu = app.open_menu()
        desktop.move(menu.x + 20, menu.y + 10)
        desktop.click()
        desktop.wait_gone(menu.id)
        longest = int(ping.communicate(timeout=60)[0])
        self.assertGreaterEqual(longest, 0, "the window did not answer within 200 ms")
        time.sleep(3)
        self.assertEqual(app.begun(), 0)
        self.assertEqual(app.boxes("Quorvane"), [])

    def test_the_command_line_gives_paths_from_any_folder(self):
        self.app = app = Quorvane(self.name(), ini=CLEAR_OF_CONSOLE)  # the tools beside the exe only
        elsewhere = os.path.join(app.dir, "elsewhere")
        music = tree(os.path.join(elsewhere, "my music"), ["one.wav", "two.wav"])
        loose = app.file("loose.wav")
        app.args = [wine_path(loose), "my music"]  # relative to the current folder, with a space
        app.start(cwd=elsewhere)
        runs = app.wait_runs(3)
        self.assertEqual(inputs(runs), [wine_path(p) for p in (loose, os.path.join(music, "one.wav"),
                                                               os.path.join(music, "two.wav"))])
        # The default relative tool name, found beside the program.
        self.assertTrue(runs[0]["cmd"].startswith('"%s" ' % wine_path(os.path.join(app.dir, "mppenc.exe"))))

    def test_a_second_start_hands_its_paths_to_the_first(self):
        app = self.start(ini=CLEAR_OF_CONSOLE)
        song = app.file("song.wav")
        began = time.monotonic()
        second = subprocess.Popen([WINE_RUN, os.path.join(app.dir, "Quorvane.exe"), wine_path(song)],
                                  cwd=app.dir, env=app.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertEqual(second.wait(20), 0)
        self.assertLess(time.monotonic() - began, 10, "the second start took long to end")
        runs = app.wait_runs(1)
        self.assertEqual(inputs(runs), [wine_path(song)])
        self.assertEqual(len([w for w in desktop.windows() if w.title == "Quorvane" and w.mapped
                              and (w.width, w.height) == (119, 119)]), 1)
        # Started by its short name, it is the same copy.
        exe = subprocess.run([WINE_RUN, "cmd", "/c", "for %I in (Quorvane.exe) do @echo %~sfI"], cwd=app.dir,
                             env=app.env, capture_output=True, timeout=60).stdout.decode().strip()
        self.assertIn("~", exe)
        other = app.file("other.wav")
        self.assertEqual(subprocess.run([WINE_RUN, exe, wine_path(other)], cwd=app.dir, env=app.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        timeout=20).returncode, 0)
        self.assertEqual(inputs(app.wait_runs(2)), [wine_path(song), wine_path(other)])
        # Started without paths, it only brings the window forward; the first copy alone wrote settings.
        self.assertEqual(subprocess.run([WINE_RUN, os.path.join(app.dir, "Quorvane.exe")], cwd=app.dir,
                                        env=app.env, timeout=20).returncode, 0)
        self.assertTrue(app.running())

    def test_only_a_well_made_list_of_paths_is_taken_from_another_program(self):
        app = self.start(ini=CLEAR_OF_CONSOLE)
        song = wine_path(app.file("song.wav"))
        for case in ("kind", "odd", "open", "unended", "oversized"):
            with self.subTest(case=case):
                self.assertEqual(send(case, song), 0)
        time.sleep(1.5)
        self.assertEqual(app.begun(), 0, "a list that was not well made ran")
        self.assertEqual(app.boxes("Quorvane"), [])
        self.assertEqual(send("good", song, "C:relative.wav", "\\\\?\\bad"), 1)
        self.assertEqual(inputs(app.wait_runs(1)), [song])
        time.sleep(1)
        self.assertEqual(len(app.runs()), 1, "what is no full path ran")


if __name__ == "__main__":
    unittest.main()
