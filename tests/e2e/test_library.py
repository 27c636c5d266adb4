"""A music library converted again and again: Skip Files Already Converted
runs only what is new or changed, by the ledger of conversions or, without
it, by the output's plain name; every batch leaves its lines in the log; a
launch that fails for a moment is tried again; a tree of thousands of files
runs once each, the window answering throughout."""

import os
import shutil
import sqlite3
import subprocess
import time
import unittest

import desktop
import menu
from app import AppTestCase, CLEAR_OF_CONSOLE, Quorvane, TMP, WIN64, box_text, run_wine, tree, wine_path

SENDPATHS = os.path.join(WIN64, "sendpaths.exe")


def made(folder):
    """Every file below `folder`, by its path below it."""
    return sorted(os.path.relpath(os.path.join(d, f), folder).replace(os.sep, "/")
                  for d, _, files in os.walk(folder) for f in files)


class LibraryTest(AppTestCase):
    wait_timeout = 60

    def start(self, ini=None, env=None):
        self.app = Quorvane(self.name(), ini=dict(CLEAR_OF_CONSOLE, **(ini or {})), env=env).start()
        return self.app

    def log(self):
        """The log's lines, each as its fields."""
        with open(os.path.join(self.app.dir, "Quorvane.log"), encoding="utf-8", newline="") as f:
            return [line.split("\t") for line in f.read().split("\r\n") if line]

    def batch(self, paths, runs):
        """Drops `paths` and waits until `runs` more runs have ended and the batch is over."""
        before = len(self.app.runs())
        batches = sum(1 for line in self.log() if line[1] == "end") if os.path.exists(
            os.path.join(self.app.dir, "Quorvane.log")) else 0
        self.assertEqual(self.app.drop(*paths), desktop.DROP_DONE)
        self.wait_for(lambda: os.path.exists(os.path.join(self.app.dir, "Quorvane.log")) and
                      sum(1 for line in self.log() if line[1] == "end") > batches, "the batch did not end")
        time.sleep(0.3)
        self.assertEqual(len(self.app.runs()) - before, runs)

    def test_a_library_dropped_again_runs_only_what_is_new_or_changed(self):
        out = os.path.join(TMP, self.name() + "-out")
        shutil.rmtree(out, ignore_errors=True)
        app = self.start(ini={"OutputDir": wine_path(out)})
        library = tree(os.path.join(app.dir, "library"), ["a/1.wav", "a/2.wav", "b/1.wav"])
        songs = [tree(os.path.join(app.dir, d), ["song.wav"]) + "/song.wav" for d in ("one", "two")]
        self.batch([library] + songs, 5)
        self.assertEqual(made(out), ["library/a/1.mpc", "library/a/2.mpc", "library/b/1.mpc",
                                     "song (2).mpc", "song.mpc"])
        # Off: everything again, beside the first ones.
        self.batch([library], 3)
        self.assertIn("library/a/1 (2).mpc", made(out))

        self.assertEqual(menu.choose(app, "Options", "Skip Files Already Converted"), {"Stay On Top"})
        # On: only the new album; the two song.wav, which only the ledger tells apart, not at all.
        tree(library, ["c/new.wav"])
        self.batch([library] + songs, 1)
        self.assertIn("library/c/new.mpc", made(out))
        skipped = [line for line in self.log() if line[1] == "skipped"]
        self.assertEqual(len(skipped), 5)
        # A source changed since: converted again, under a free name.
        time.sleep(1.1)  # a write time the file system tells apart
        with open(os.path.join(library, "a/1.wav"), "ab") as f:
            f.write(b"more")
        self.batch([library], 1)
        self.assertIn("library/a/1 (3).mpc", made(out))
        # Without the ledger's word: a whole newer output at the plain name will do; a
        # half-made one and an older one will not.
        os.makedirs(os.path.join(out, "library", "e"))
        with open(os.path.join(out, "song.mpc"), "rb") as f:
            whole = f.read()
        for name, content, age in (("whole", whole, 0), ("half", b"MPCK\x00\x01", 0), ("older", whole, 3600)):
            tree(library, ["e/%s.wav" % name])
            target = os.path.join(out, "library", "e", name + ".mpc")
            with open(target, "wb") as f:
                f.write(content)
            stamp = os.path.getmtime(os.path.join(library, "e", name + ".wav")) + (1 if not age else -age)
            os.utime(target, (stamp, stamp))
        self.batch([library], 2)
        self.assertEqual([n for n in made(os.path.join(out, "library", "e"))],
                         ["half (2).mpc", "half.mpc", "older (2).mpc", "older.mpc", "whole.mpc"])
        # A row a source and output folder, its latest output: eight sources in all.
        with sqlite3.connect(os.path.join(app.dir, "Quorvane.db")) as db:
            rows = dict(db.execute("select source, output from conversions").fetchall())
        self.assertEqual(len(rows), 8)
        self.assertTrue(rows[wine_path(os.path.join(library, "a", "1.wav"))].endswith("\\1 (3).mpc"))

    def test_twelve_failures_show_ten_and_the_log_holds_every_one(self):
        app = self.start(env={"QV_STANDIN_EXIT": "1"})
        files = [app.file("f%02d.wav" % n) for n in range(12)]
        self.assertEqual(app.drop(*files), desktop.DROP_DONE)
        box = app.wait_box("Quorvane", timeout=60)
        text = box_text(box).split("\r\n")
        app.answer(box, "Return")
        self.assertEqual(text[0], "Encoding failed!")
        self.assertEqual(text[1:11], ["f%02d.wav" % n for n in range(10)])
        self.assertEqual(text[11:], ["  - the tool ended with code 1",
                                     "and 2 more; the log has them all: " + wine_path(app.dir) + "\\Quorvane.log"])
        failed = [line for line in self.log() if line[1] == "failed"]
        self.assertEqual([os.path.basename(line[2].replace("\\", "/")) for line in failed],
                         ["f%02d.wav" % n for n in range(12)])
        self.assertEqual({line[3] for line in failed}, {"the tool ended with code 1"})

    def test_a_settings_folder_that_takes_nothing_costs_no_run_and_a_big_log_is_kept_aside(self):
        app = self.start()
        # Neither can be written: a folder of each name stands where they would go.
        os.makedirs(os.path.join(app.dir, "Quorvane.log"))
        os.makedirs(os.path.join(app.dir, "Quorvane.db"))
        self.assertEqual(app.drop(app.file("a.wav")), desktop.DROP_DONE)
        box = app.wait_box("Quorvane", timeout=60)
        self.assertEqual(box_text(box), "Notes\r\nNeither the ledger of conversions nor the log could be written "
                                        "in " + wine_path(app.dir) + "\\")
        app.answer(box, "Return")
        self.assertTrue(os.path.exists(os.path.join(app.dir, "a.mpc")))
        # Past 1 MiB, the log becomes the old one before the next batch's first line.
        os.rmdir(os.path.join(app.dir, "Quorvane.log"))
        big = b"x" * (1024 * 1024 + 1) + b"\r\n"
        with open(os.path.join(app.dir, "Quorvane.log"), "wb") as f:
            f.write(big)
        self.assertEqual(app.drop(app.file("b.wav")), desktop.DROP_DONE)
        self.wait_for(lambda: os.path.exists(os.path.join(app.dir, "Quorvane.old.log")), "not rotated")
        with open(os.path.join(app.dir, "Quorvane.old.log"), "rb") as f:
            self.assertEqual(f.read(), big)
        self.wait_for(lambda: any(line[1] == "end" for line in self.log()), "the batch's lines did not come")
        self.assertEqual(self.log()[0][1:], ["batch", "encode", "1 file"])

    def test_a_tool_briefly_not_there_is_tried_again(self):
        app = self.start(env={"QV_STANDIN_SLEEP_MS": "1500"})
        tool = os.path.join(app.dir, "mppenc.exe")
        self.assertEqual(app.drop(app.file("a.wav"), app.file("b.wav")), desktop.DROP_DONE)
        app.wait_begun(1)
        os.rename(tool, tool + ".away")
        self.wait_for(lambda: os.path.exists(os.path.join(app.dir, "Quorvane.log")) and
                      sum(1 for line in self.log() if line[1] == "retry") >= 2, "no second try")
        os.rename(tool + ".away", tool)
        self.wait_for(lambda: os.path.exists(os.path.join(app.dir, "b.mpc")), "b.wav was not converted")
        self.wait_for(lambda: any(line[1] == "end" for line in self.log()), "the batch did not end")
        retries = [line for line in self.log() if line[1] == "retry"]
        self.assertTrue(all(line[2].endswith("b.wav") for line in retries))
        self.assertEqual([line[3].split(":")[0] for line in retries], ["try %d of 4" % n for n in
                                                                     range(1, len(retries) + 1)])
        self.assertTrue(retries[0][3].startswith("try 1 of 4: ") and len(retries[0][3]) > len("try 1 of 4: "),
                        "the system's own words")
        self.assertEqual(app.boxes("Quorvane"), [])

    def test_a_tree_of_thousands_of_files_runs_each_once_and_the_window_answers_throughout(self):
        # 1,500 files in 250 folders: a tool's start under Wine takes most of a
        # second, so 5,000 (QV_TREE_FILES=5000) would be a quarter of an hour.
        files = int(os.environ.get("QV_TREE_FILES", "1500"))
        out = os.path.join(TMP, self.name() + "-out")
        shutil.rmtree(out, ignore_errors=True)
        app = self.start(ini={"OutputDir": wine_path(out), "Parallel": "1"})
        library = os.path.join(app.dir, "library")
        tree(library, ["%03d/%02d.wav" % (n // (files // 250), n % (files // 250)) for n in range(files)])

        def ends():
            # The batches ended, in the log and in the old one it becomes past 1 MiB.
            count = 0
            for name in ("Quorvane.old.log", "Quorvane.log"):
                if os.path.exists(os.path.join(app.dir, name)):
                    with open(os.path.join(app.dir, name), encoding="utf-8", newline="") as f:
                        count += sum(1 for line in f.read().split("\r\n") if line.split("\t")[1:2] == ["end"])
            return count

        def run(expected_runs, timeout):
            began = time.monotonic()
            longest = 0
            before = len(app.runs())
            self.assertEqual(app.drop(library), desktop.DROP_DONE)
            while True:
                ping = run_wine([SENDPATHS, "--ping", "3000"], timeout=60)
                wait = int(ping.stdout.decode().strip() or -1)
                self.assertGreaterEqual(wait, 0, "the window did not answer within 200 ms")
                longest = max(longest, wait)
                done = ends() > run.batches
                if done or time.monotonic() - began > timeout:
                    break
            self.assertTrue(done, "the batch did not end in %d s" % timeout)
            run.batches += 1
            took = time.monotonic() - began
            self.assertEqual(len(app.runs()) - before, expected_runs)
            return took, longest
        run.batches = 0
        first, longest_first = run(files, 3600)
        self.assertEqual(len(made(out)), files, "every file once, the tree mirrored")
        self.assertEqual(len(made(os.path.join(out, "library", "000"))), files // 250)
        with open("/proc/%d/status" % app.unix_pid()) as f:
            peak = next(line.split()[1] for line in f if line.startswith("VmHWM"))
        self.assertEqual(menu.choose(app, "Options", "Skip Files Already Converted"),
                         {"Stay On Top", "Parallel Runs"})
        second, longest_second = run(0, 120)
        print("\n%d files: first drop %.1f s (the window's longest wait %d ms), second drop %.1f s "
              "(longest wait %d ms), peak memory %s kB" % (files, first, longest_first, second, longest_second,
                                                         peak))
        self.assertLess(second, 60, "the second drop ran for long")


if __name__ == "__main__":
    unittest.main()
