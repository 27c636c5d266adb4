"""Faults at the edges: a tool that crashes, a disk that fills up, settings
that begin and end with quotes or blanks, settings files that hold anything.
Nothing of the user's is lost, nothing half-made is left, nothing is stuck."""

import os
import shutil
import subprocess
import time
import unittest

import desktop
from app import AppTestCase, CLEAR_OF_CONSOLE, Quorvane, TMP, box_text, listing, make_wav, samples, wine_path

# What Quorvane itself leaves in its folder.
OWN = ["Quorvane.exe", "Quorvane.ini", "mppdec16.exe", "mppenc.exe"]


class FullVolume:
    """A tmpfs of `size` mounted at `path` for the length of a with-block, filled
    up to `room` bytes of free space."""

    def __init__(self, path, size="64k", room=8192):
        self.path, self.size, self.room = path, size, room

    def __enter__(self):
        os.makedirs(self.path, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + self.size, "tmpfs", self.path], check=True)
        stat = os.statvfs(self.path)
        filler = stat.f_bavail * stat.f_frsize - self.room
        if filler > 0:
            with open(os.path.join(self.path, ".filler"), "wb") as f:
                f.write(b"\0" * filler)
        return self

    def __exit__(self, *exc):
        subprocess.run(["umount", "-l", self.path], check=False)

    def files(self):
        return sorted(n for n in os.listdir(self.path) if n != ".filler")


class FaultsTest(AppTestCase):
    def setUp(self):
        super().setUp()
        os.makedirs(os.environ["XDG_DATA_HOME"], exist_ok=True)  # where Wine keeps the trash

    def start(self, **kwargs):
        self.app = Quorvane(self.name(), **kwargs).start()
        return self.app

    def needs_root(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small volume takes root")

    def test_a_crashing_tool_fails_its_runs_and_the_batch_goes_on(self):
        app = self.start(ini=dict(CLEAR_OF_CONSOLE, DeleteSource="1"), env={"QV_STANDIN_CRASH": "1"})
        sources = [app.file("one.wav", b"RIFF one"), app.file("two.wav", b"RIFF two")]
        self.assertEqual(app.drop(*sources), desktop.DROP_DONE)
        app.answer(app.wait_box("Warning - Source Files Will Be Deleted"), "n")
        box = app.wait_box("Quorvane", timeout=60)
        self.assertEqual(box_text(box), "Encoding failed!\r\none.wav\r\ntwo.wav\r\n  - the tool crashed")
        app.answer(box, "Return")
        self.assertFalse(app.tools_running())
        self.assertEqual(listing(app.dir), sorted(OWN + ["one.wav", "two.wav", "standin.log"]),
                         "a cut-off output was left, or a source went")
        self.assertEqual(app.begun(), 2)

    def test_decoding_onto_a_full_volume_keeps_the_mpc_and_leaves_nothing(self):
        self.needs_root()
        out = os.path.join(TMP, self.name() + "-out")
        with FullVolume(out) as volume:
            app = self.start(ini=dict(CLEAR_OF_CONSOLE, DeleteSource="1", OutputDir=wine_path(out)), tools="real")
            wav = make_wav(os.path.join(app.dir, "song.wav"), seconds=5)
            subprocess.run(["mpcenc", "--silent", wav, os.path.join(app.dir, "song.mpc")], check=True)
            os.remove(wav)
            mpc = os.path.join(app.dir, "song.mpc")
            with open(mpc, "rb") as f:
                before = f.read()
            self.assertEqual(app.drop(mpc), desktop.DROP_DONE)
            app.answer(app.wait_box("Warning - Source Files Will Be Deleted"), "n")
            box = app.wait_box("Quorvane", timeout=60)
            self.assertEqual(box_text(box), "Decoding failed!\r\nsong.mpc - the output is incomplete")
            app.answer(box, "Return")
            self.assertEqual(volume.files(), [], "the cut-off WAV was left")
            with open(mpc, "rb") as f:
                self.assertEqual(f.read(), before, "the MPC did not stay where it was")

    def test_encoding_onto_a_full_volume_is_stopped_and_leaves_nothing(self):
        self.needs_root()
        out = os.path.join(TMP, self.name() + "-out")
        with FullVolume(out) as volume:
            app = self.start(ini=dict(CLEAR_OF_CONSOLE, DeleteSource="1", OutputDir=wine_path(out)), tools="real")
            wav = make_wav(os.path.join(app.dir, "song.wav"), seconds=20)
            began = time.monotonic()
            self.assertEqual(app.drop(wav), desktop.DROP_DONE)
            app.answer(app.wait_box("Warning - Source Files Will Be Deleted"), "n")
            box = app.wait_box("Quorvane", timeout=60)
            self.assertLess(time.monotonic() - began, 60)
            self.assertEqual(box_text(box), "Encoding failed!\r\nsong.wav - the disk is full")
            app.answer(box, "Return")
            self.assertFalse(app.tools_running(), "the encoder still waits for room")
            self.assertEqual(volume.files(), [])
            self.assertEqual(samples(wav), 20 * 44100, "the source did not stay")

    def test_switches_in_quotes_or_with_blanks_at_their_ends_come_back_as_they_were(self):
        # As stored: inside one more pair of quotes, which reading takes off.
        stored = {"Switches": '""a" "b""', "DecoderSwitches": '" --x"'}
        app = self.start(ini=dict(CLEAR_OF_CONSOLE, **stored))
        self.assertEqual(app.drop(app.file("song.wav")), desktop.DROP_DONE)
        self.assertTrue(app.wait_runs(1)[0]["cmd"].endswith(' "a" "b" "%s" "%s"' % (
            wine_path(os.path.join(app.dir, "song.wav")), wine_path(os.path.join(app.dir, "song.mpc")))))
        self.assertEqual(app.drop(app.file("song.mpc", b"MPCK")), desktop.DROP_DONE)
        self.assertIn('  --x "', app.wait_runs(2)[1]["cmd"])
        app.exit_by_double_click()
        settings = dict(app.settings())
        self.assertEqual((settings["Switches"], settings["DecoderSwitches"]), (stored["Switches"],
                                                                                stored["DecoderSwitches"]))

    def test_a_settings_file_may_hold_anything(self):
        big_picture = os.path.join(TMP, self.name() + "-picture.bmp")
        os.makedirs(TMP, exist_ok=True)
        with open(big_picture, "wb") as f:
            f.write(os.urandom(3 * 1024 * 1024))
        cases = {
            "binary garbage": os.urandom(4096),
            "a 200,000-character value": b"[Options]\r\nSwitches=" + b"x" * 200000 + b"\r\n",
            "3,000 keys": b"[Options]\r\n" + b"".join(b"Key%d=%d\r\n" % (i, i) for i in range(3000)),
            "numbers out of range": b"[Options]\r\nLeft=99999999999\r\nTop=-99999999999\r\nStayOnTop=0x\r\n",
            "a control character in a tool's path": b"[Options]\r\nEncoder=mpp\x01enc.exe\r\nDecoder=\x07\r\n",
            "a picture that is no picture": b"[Options]\r\nImage=" + wine_path(big_picture).encode() + b"\r\n",
        }
        for what, content in cases.items():
            with self.subTest(case=what):
                if self.app:
                    self.app.stop()
                app = Quorvane(self.name())
                with open(app.ini_path, "wb") as f:
                    f.write(content)
                self.app = app
                self.open_past_at_most_one_box(app, what == "a picture that is no picture")
                app.exit_by_double_click()  # it closes on Exit
                # A settings file the program itself reads back as it wrote it.
                written = dict(app.settings_lenient())
                self.assertIn("Left", written)
                self.assertIn("DeleteSource", written)
                again = Quorvane(self.name() + "-again")
                shutil.copy(app.ini_path, again.ini_path)
                self.app = again
                self.open_past_at_most_one_box(again, what == "a picture that is no picture")
                again.exit_by_double_click()
                self.assertEqual(dict(again.settings_lenient()), written)

    def open_past_at_most_one_box(self, app, picture):
        """Starts the program: the window opens, with one clear box for a
        picture that cannot be loaded and none else."""
        app.start(wait=False)
        if picture:
            box = app.wait_box("Quorvane", timeout=60)
            self.assertEqual(box_text(box), "Bitmap image is not valid.")
            app.answer(box, "Return")
        app.wid = app.wait_main()
        app.wait_painted()
        time.sleep(1)
        self.assertEqual(app.boxes("Quorvane"), [])


if __name__ == "__main__":
    unittest.main()
