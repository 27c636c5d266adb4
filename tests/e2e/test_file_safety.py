"""No file is lost, written over, left half-made or misnamed: real drags on
the real window, with the real MusePack tools where their own behaviour is
what could do the harm (the decoder writes over anything, the encoder stops
to ask), judged by the bytes, names and samples left on disk."""

import hashlib
import os
import shutil
import subprocess
import time
import unittest

import desktop
from app import (CLEAR_OF_CONSOLE, TMP, AppTestCase, Quorvane, make_wav, remove_user_settings, samples,
                 user_settings_path, wine_path)
from test_real_tools import linux_decode

# Outside the ANSI code page (曲, ✓) or inside it but not ASCII (ï).
WIDE_NAMES = ("曲 01", "naïve ✓ song")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def linux_encode(wav, mpc):
    subprocess.run(["mpcenc", "--silent", wav, mpc], check=True, capture_output=True)
    return mpc


class FileSafetyTest(AppTestCase):
    wait_timeout = 60
    wait_every = 0.1

    def setUp(self):
        super().setUp()
        # A trash of this test's own, so that what it finds there is this test's.
        self.xdg = os.path.join(TMP, self.name() + "-xdg")
        shutil.rmtree(self.xdg, ignore_errors=True)
        os.makedirs(self.xdg)

    def start(self, ini=None, tools="real", env=None):
        self.app = Quorvane(self.name(), ini=dict(CLEAR_OF_CONSOLE, **(ini or {})), tools=tools,
                            env=dict({"XDG_DATA_HOME": self.xdg}, **(env or {})))
        self.app.start()
        return self.app

    def folder(self, *parts):
        path = os.path.join(self.app.dir, *parts)
        os.makedirs(path, exist_ok=True)
        return path

    def drop(self, *paths):
        self.assertEqual(self.app.drop(*paths), desktop.DROP_DONE)

    def wait_outputs(self, *paths):
        """Until every path is there and no tool runs: one left waiting never gets there."""
        self.wait_for(lambda: all(map(os.path.exists, paths)) and not self.app.tools_running(),
                      "missing after the drop: %s" % [os.path.basename(p) for p in paths
                                                      if not os.path.exists(p)])
        time.sleep(0.5)  # a failure box would be up by now
        self.assertEqual(self.app.boxes("Quorvane"), [], "a failure was reported")

    def answer_delete_source_warning(self, key):
        self.app.answer(self.app.wait_box("Warning - Source Files Will Be Deleted"), key)

    def test_decoding_beside_the_original_wav_leaves_it_and_takes_the_next_free_name(self):
        app = self.start()
        music = self.folder("music")
        wav = make_wav(os.path.join(music, "song.wav"), seconds=2)
        mpc = linux_encode(wav, os.path.join(music, "song.mpc"))
        before = {p: digest(os.path.join(music, p)) for p in ("song.wav", "song.mpc")}

        self.drop(mpc)
        second = os.path.join(music, "song (2).wav")
        self.wait_outputs(second)
        self.assertEqual(samples(second), samples(wav))
        before["song (2).wav"] = digest(second)

        # Once more: the first copy is now as precious as the original.
        self.drop(mpc)
        third = os.path.join(music, "song (3).wav")
        self.wait_outputs(third)
        self.assertEqual(samples(third), samples(wav))
        for name, sha in before.items():
            self.assertEqual(digest(os.path.join(music, name)), sha, name + " was changed")
        self.assertEqual(sorted(os.listdir(music)), sorted(list(before) + ["song (3).wav"]))

    def test_an_existing_mpc_is_kept_and_the_encoder_never_stops_to_ask(self):
        app = self.start()
        music = self.folder("music")
        a = make_wav(os.path.join(music, "a.wav"), seconds=2)
        b = make_wav(os.path.join(music, "b.wav"), seconds=3)
        earlier = app.file(os.path.join("music", "a.mpc"), b"MPCK an earlier encoding of a")
        self.drop(a, b)
        # Asked "overwrite (Y/n)?", the encoder would wait for ever, and b.mpc never come.
        a2, b_mpc = os.path.join(music, "a (2).mpc"), os.path.join(music, "b.mpc")
        self.wait_outputs(a2, b_mpc)
        with open(earlier, "rb") as f:
            self.assertEqual(f.read(), b"MPCK an earlier encoding of a")
        self.assertEqual(linux_decode(a2, os.path.join(app.dir, "a2.wav")), samples(a))
        self.assertEqual(linux_decode(b_mpc, os.path.join(app.dir, "b.wav")), samples(b))
        self.assertEqual(sorted(os.listdir(music)),
                         ["a (2).mpc", "a.mpc", "a.wav", "b.mpc", "b.wav"])

    def test_same_names_from_two_folders_meet_in_the_output_folder_under_free_names(self):
        out = os.path.join(TMP, self.name() + "-out")
        shutil.rmtree(out, ignore_errors=True)  # made by the program at the drop
        app = self.start(ini={"OutputDir": wine_path(out)})
        one = make_wav(os.path.join(self.folder("one"), "song.wav"), seconds=2)
        two = make_wav(os.path.join(self.folder("two"), "song.wav"), seconds=3)
        self.drop(one, two)
        first, second = os.path.join(out, "song.mpc"), os.path.join(out, "song (2).mpc")
        self.wait_outputs(first, second)
        self.assertEqual(sorted(os.listdir(out)), ["song (2).mpc", "song.mpc"])
        # In drop order: the first folder's song got the plain name.
        self.assertEqual(linux_decode(first, os.path.join(app.dir, "1.wav")), samples(one))
        self.assertEqual(linux_decode(second, os.path.join(app.dir, "2.wav")), samples(two))
        for folder in ("one", "two"):
            self.assertEqual(os.listdir(os.path.join(app.dir, folder)), ["song.wav"])

    def test_a_failed_run_leaves_no_output_keeps_the_source_and_touches_nothing_else(self):
        cases = [
            # (source, how the stand-in tool fails, the name it is told to write)
            ("song.wav", {"QV_STANDIN_EXIT": "1"}, "song (2).mpc"),  # a good head, then exit 1
            ("song.wav", {"QV_STANDIN_OUTPUT": "raw"}, "song (2).mpc"),  # exit 0, no MPC in it
            ("曲 01.wav", {"QV_STANDIN_EXIT": "1"}, "~Quorvane.mpc"),  # a name the tool can take
        ]
        for source, failure, written in cases:
            with self.subTest(source=source, failure=failure):
                if self.app:
                    self.app.stop()
                app = self.start(ini={"DeleteSource": "1"}, tools="standin", env=failure)
                music = self.folder("music")
                wav = app.file(os.path.join("music", source), b"RIFF the source")
                stem = source[:-4]
                taken = app.file(os.path.join("music", stem + ".mpc"), b"MPCK already here")
                self.drop(wav)
                self.answer_delete_source_warning("n")  # Delete Source stays on
                box = app.wait_box("Quorvane", timeout=30)
                desktop.save_png(os.path.join(app.dir, "failed.png"))
                app.answer(box, "Return")
                runs = app.runs()
                self.assertEqual(len(runs), 1)
                # It wrote beside the taken name, and what it wrote is gone.
                self.assertTrue(runs[0]["cmd"].endswith('"%s"' % wine_path(os.path.join(music, written))),
                                runs[0]["cmd"])
                self.assertEqual(sorted(os.listdir(music)), sorted([source, stem + ".mpc"]))
                with open(wav, "rb") as f:
                    self.assertEqual(f.read(), b"RIFF the source")
                with open(taken, "rb") as f:
                    self.assertEqual(f.read(), b"MPCK already here")
                self.assertFalse(os.path.exists(os.path.join(self.xdg, "Trash", "files", source)))

    def test_names_outside_the_code_page_come_back_whole_and_nothing_temporary_stays(self):
        app = self.start()
        music = self.folder("music")
        sources = [make_wav(os.path.join(music, n + ".wav"), seconds=s)
                   for n, s in zip(WIDE_NAMES, (2, 3))]
        self.drop(*sources)
        mpcs = [os.path.join(music, n + ".mpc") for n in WIDE_NAMES]
        self.wait_outputs(*mpcs)
        self.assertEqual(sorted(os.listdir(music)),
                         sorted(n + e for n in WIDE_NAMES for e in (".wav", ".mpc")))
        for mpc, wav in zip(mpcs, sources):
            self.assertEqual(linux_decode(mpc, os.path.join(app.dir, "check.wav")), samples(wav),
                             os.path.basename(mpc))

        # Back to WAV in a folder of its own, so that nothing meets the sources.
        back = self.folder("back")
        copies = [shutil.copy(mpc, back) for mpc in mpcs]
        self.drop(*copies)
        wavs = [os.path.join(back, n + ".wav") for n in WIDE_NAMES]
        self.wait_outputs(*wavs)
        self.assertEqual(sorted(os.listdir(back)),
                         sorted(n + e for n in WIDE_NAMES for e in (".wav", ".mpc")))
        for out, wav in zip(wavs, sources):
            with open(out, "rb") as f:
                self.assertEqual(f.read(4), b"RIFF")
            self.assertEqual(samples(out), samples(wav), os.path.basename(out))

    def test_sources_with_such_names_go_to_the_trash(self):
        app = self.start(ini={"DeleteSource": "1"})
        music = self.folder("music")
        sources = [make_wav(os.path.join(music, n + ".wav"), seconds=2) for n in WIDE_NAMES]
        sums = {os.path.basename(p): digest(p) for p in sources}
        self.drop(*sources)
        self.answer_delete_source_warning("n")
        self.wait_for(lambda: not any(map(os.path.exists, sources)),
                      "the sources were not recycled")
        trash = os.path.join(self.xdg, "Trash", "files")
        self.assertEqual(sorted(os.listdir(trash)), sorted(sums))
        for name, sha in sums.items():
            self.assertEqual(digest(os.path.join(trash, name)), sha, name)
        self.assertEqual(sorted(os.listdir(music)), sorted(n + ".mpc" for n in WIDE_NAMES))

    def test_an_exe_in_a_folder_named_so_keeps_its_settings_beside_it(self):
        self.app = Quorvane("settings " + WIDE_NAMES[0] + " " + WIDE_NAMES[1], tools=None)
        app = self.app
        remove_user_settings()
        app.start()
        x, y = app.center()
        desktop.move(x, y)
        desktop.down()
        for i in range(1, 5):
            desktop.move(x + 15 * i, y + 10 * i)
            time.sleep(0.05)
        desktop.up()
        time.sleep(0.3)
        self.assertEqual(app.geometry()[:2], (257, 152))
        app.exit_by_double_click()
        settings = dict(app.settings())
        self.assertEqual((settings["Left"], settings["Top"]), ("257", "152"))
        self.assertFalse(os.path.exists(user_settings_path()), "written to the user's folder")

        app.start()
        self.assertEqual(app.geometry()[:2], (257, 152), "the position did not survive")
        app.exit_by_double_click()


if __name__ == "__main__":
    unittest.main()
