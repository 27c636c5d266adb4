"""The batch as a user meets it: nothing holds it, runs go in parallel when
asked, names never clash across copies, failures come in one box, a run can
be stopped, and the tools that run are the ones the settings name."""

import ntpath
import os
import shutil
import subprocess
import time
import unittest

import desktop
from app import (CLEAR_OF_CONSOLE, TMP, WIN64, AppTestCase, Quorvane, box_text, foreground_title, make_wav,
                 samples, tools_running, wine_path)


def runs_at_once():
    """Processor cores plus half the further logical processors, as the program counts them."""
    cores = set()
    core = {}
    with open("/proc/cpuinfo") as f:
        for line in f:
            if ":" in line:
                key, value = (part.strip() for part in line.split(":", 1))
                core[key] = value
            elif core:
                cores.add((core.get("physical id"), core.get("core id", core.get("processor"))))
                core = {}
    if core:
        cores.add((core.get("physical id"), core.get("core id", core.get("processor"))))
    logical = os.cpu_count()
    return max(1, min(16, len(cores) + (logical - len(cores)) // 2))


def most_at_once(runs):
    """The largest number of runs that were going at one moment."""
    events = sorted([(r["start"], 1) for r in runs] + [(r["end"], -1) for r in runs],
                    key=lambda e: (e[0], e[1]))
    now = most = 0
    for _, step in events:
        now += step
        most = max(most, now)
    return most


def output_of(run):
    return run["cmd"].rsplit('"', 2)[1]


class BatchTest(AppTestCase):
    def start(self, **kwargs):
        self.app = Quorvane(self.name(), **kwargs).start()
        return self.app

    def nothing_opens_on_a_right_click(self, app):
        before = {w.id for w in desktop.windows() if w.mapped}
        x, y = app.center()
        desktop.move(x, y)
        desktop.click(3)
        time.sleep(1.5)
        return [w for w in desktop.windows() if w.mapped and w.id not in before] == []

    def test_a_menu_or_a_box_held_open_never_holds_the_batch(self):
        app = self.start(ini=dict(CLEAR_OF_CONSOLE, DeleteSource="1"), env={"QV_STANDIN_SLEEP_MS": "700"})
        files = [app.file("%d.wav" % n) for n in range(7)]
        self.assertEqual(app.drop(*files[:6]), desktop.DROP_DONE)
        app.answer(app.wait_box("Warning - Source Files Will Be Deleted"), "n")
        app.wait_begun(1)
        menu = app.open_menu()
        ended = len(app.runs())
        time.sleep(3)
        self.assertGreaterEqual(len(app.runs()) - ended, 2, "no run ended while the menu was open")
        app.close_menu(menu)

        # Another drop asks about Delete Source: while that box is up, the
        # batch goes on and the window takes nothing.
        self.assertEqual(app.drop(files[6]), desktop.DROP_DONE)
        box = app.wait_box("Warning - Source Files Will Be Deleted")
        ended = len(app.runs())
        self.assertTrue(self.nothing_opens_on_a_right_click(app), "the window took a click under the box")
        time.sleep(1.5)
        self.assertGreaterEqual(len(app.runs()) - ended, 1, "no run ended while the box was open")
        self.assertLess(ended, 6, "the batch was over before the box")
        app.answer(box, "n")
        runs = app.wait_runs(7)
        self.assertEqual([ntpath.basename(output_of(r)) for r in runs], ["%d.mpc" % n for n in range(7)])

    def test_parallel_runs_overlap_as_many_as_the_machine_takes(self):
        app = self.start(ini=dict(CLEAR_OF_CONSOLE, Parallel="1"), env={"QV_STANDIN_SLEEP_MS": "3000"})
        files = [app.file("song %d.wav" % n) for n in range(4)]
        begun = time.monotonic()
        self.assertEqual(app.drop(*files), desktop.DROP_DONE)
        runs = app.wait_runs(4, timeout=60)
        took = time.monotonic() - begun
        self.assertEqual(most_at_once(runs), min(4, runs_at_once()))
        self.assertEqual(sorted(output_of(r) for r in runs),
                         [wine_path(f[:-4] + ".mpc") for f in files], "not every file once")
        for f in files:
            with open(f[:-4] + ".mpc", "rb") as out:
                self.assertEqual(out.read(4), b"MPCK")
        if runs_at_once() > 1:
            self.assertLess(took, 4 * 3 + 2, "the runs did not overlap")

    def test_two_copies_with_one_output_folder_never_take_one_name(self):
        out = os.path.join(TMP, self.name() + "-out")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        settings = dict(CLEAR_OF_CONSOLE, OutputDir=wine_path(out))
        a = Quorvane(self.name() + "-a", ini=settings, env={"QV_STANDIN_SLEEP_MS": "3000"})
        b = Quorvane(self.name() + "-b", ini=dict(settings, Left="500"))
        self.app = a.start()
        self.addCleanup(b.stop)
        b.start()
        self.assertEqual(a.drop(a.file("song.wav")), desktop.DROP_DONE)
        a.wait_begun(1)
        time.sleep(0.5)
        self.assertEqual(os.listdir(out), [], "A's output is not written yet")
        self.assertEqual(b.drop(b.file("song.wav")), desktop.DROP_DONE)
        self.assertEqual(output_of(b.wait_runs(1)[0]), wine_path(os.path.join(out, "song (2).mpc")))
        self.assertEqual(output_of(a.wait_runs(1)[0]), wine_path(os.path.join(out, "song.mpc")))
        a.exit_by_double_click()
        b.exit_by_double_click()

        # With the real encoder, both at once: every output kept, and each decodes.
        shutil.rmtree(out)
        os.makedirs(out)
        a = Quorvane(self.name() + "-ra", ini=settings, tools="real")
        b = Quorvane(self.name() + "-rb", ini=dict(settings, Left="500"), tools="real")
        self.app = a.start()
        self.addCleanup(b.stop)
        b.start()
        songs = [make_wav(os.path.join(q.dir, "song.wav"), seconds=20) for q in (a, b)]
        self.assertEqual(a.drop(songs[0]), desktop.DROP_DONE)
        self.assertEqual(b.drop(songs[1]), desktop.DROP_DONE)
        desktop.poll(lambda: len(os.listdir(out)) == 2 and not tools_running(), 60,
                     "the two outputs did not both appear", every=0.2)
        self.assertEqual(sorted(os.listdir(out)), ["song (2).mpc", "song.mpc"])
        for name in os.listdir(out):
            wav = os.path.join(out, name + ".wav")
            subprocess.run(["mpcdec", os.path.join(out, name), wav], check=True, capture_output=True)
            self.assertEqual(samples(wav), 20 * 44100)

    def test_cancel_then_stop_runs_now_ends_a_run_that_never_ends(self):
        app = self.start(ini=CLEAR_OF_CONSOLE, env={"QV_STANDIN_SLEEP_MS": "600000",
                                                    "QV_STANDIN_CHILD": wine_path(os.path.join(TMP, "child.pid"))})
        self.addCleanup(lambda: os.path.exists(os.path.join(TMP, "child.pid")) and os.remove(os.path.join(TMP, "child.pid")))
        song = app.file("song.wav", b"RIFF the source")
        self.assertEqual(app.drop(song, app.file("next.wav")), desktop.DROP_DONE)
        app.wait_begun(1)
        menu = app.open_menu()
        rows = menu.height
        desktop.move(menu.x + 20, menu.y + 10)  # Cancel, the first item
        desktop.click()
        desktop.wait_gone(menu.id)
        time.sleep(1)
        self.assertTrue(app.tools_running(), "Cancel stopped the run in progress")
        # Stop Runs Now has taken Cancel's place.
        menu = app.open_menu()
        self.assertEqual(menu.height, rows)
        desktop.move(menu.x + 20, menu.y + 10)
        desktop.click()
        desktop.wait_gone(menu.id)
        # The tool and the helper it started (a copy of itself, by the same name) are gone.
        self.wait_for(lambda: not app.tools_running(), "the tool is still running")
        box = app.wait_box("Quorvane")
        self.assertEqual(box_text(box), "Encoding failed!\r\nsong.wav - stopped")
        app.answer(box, "Return")
        self.assertEqual(sorted(os.listdir(app.dir)),
                         ["Quorvane.exe", "Quorvane.ini", "Quorvane.log", "mppdec16.exe", "mppenc.exe", "next.wav",
                          "song.wav", "standin.log"])
        with open(song, "rb") as f:
            self.assertEqual(f.read(), b"RIFF the source")

    def test_failures_come_in_one_box_after_the_last_file(self):
        app = self.start(ini=CLEAR_OF_CONSOLE, env={"QV_STANDIN_EXIT": "1", "QV_STANDIN_SLEEP_MS": "500"})
        self.assertEqual(app.drop(app.file("one.wav"), app.file("two.wav")), desktop.DROP_DONE)
        box = app.wait_box("Quorvane", timeout=30)
        self.assertEqual(len(app.runs()), 2, "the box came before the last file had run")
        self.assertEqual(box_text(box), "Encoding failed!\r\none.wav\r\ntwo.wav\r\n  - the tool ended with code 1")
        time.sleep(0.5)
        self.assertEqual(len(app.boxes("Quorvane")), 1)
        app.answer(box, "Return")
        self.assertEqual(app.boxes("Quorvane"), [])

    def test_a_relative_tool_name_runs_the_file_in_the_current_folder(self):
        self.app = app = Quorvane(self.name(), ini=CLEAR_OF_CONSOLE)  # stand-ins beside the exe too
        here = os.path.join(app.dir, "here")
        os.makedirs(here)
        shutil.copy(os.path.join(WIN64, "standin.exe"), os.path.join(here, "mppenc.exe"))
        app.start(cwd=here)
        self.assertEqual(app.drop(app.file("song.wav")), desktop.DROP_DONE)
        cmd = app.wait_runs(1)[0]["cmd"]
        self.assertTrue(cmd.startswith('"%s" ' % wine_path(os.path.join(here, "mppenc.exe"))), cmd)

    def test_the_console_never_takes_the_keyboard(self):
        app = self.start(ini=CLEAR_OF_CONSOLE, env={"QV_STANDIN_SLEEP_MS": "6000"})
        desktop.move(*app.center())
        desktop.click()
        self.wait_for(lambda: foreground_title() == "Quorvane", "the drop window did not take the keyboard")
        self.assertEqual(app.drop(app.file("song.wav")), desktop.DROP_DONE)
        app.wait_begun(1)
        self.wait_for(lambda: any(w.title.endswith("mppenc.exe") and w.mapped for w in desktop.windows()),
                      "no console window")
        time.sleep(0.5)
        self.assertEqual(foreground_title(), "Quorvane")


if __name__ == "__main__":
    unittest.main()
