"""Real audio through the real MusePack encoder and decoder, dropped on the
real window: what we pass must be what the tools accept."""

import array
import math
import os
import shutil
import subprocess
import time
import unittest
import wave

import desktop
from app import AppTestCase, CLEAR_OF_CONSOLE, Quorvane, TMP, TOOLS, listing, make_wav, run_wine, samples


def linux_decode(mpc, wav):
    """Debian's own decoder, as an outside check of what was written."""
    subprocess.run(["mpcdec", mpc, wav], check=True, capture_output=True)
    return samples(wav)


def pcm(wav):
    with wave.open(wav) as w:
        return array.array("h", w.readframes(w.getnframes()))


def full_scale_count(data):
    return sum(1 for s in data if s in (32767, -32768))


def rms(data):
    return math.sqrt(sum(s * s for s in data) / len(data))


class RealToolsTest(AppTestCase):
    def setUp(self):
        super().setUp()
        os.makedirs(os.environ["XDG_DATA_HOME"], exist_ok=True)  # where Wine keeps the trash

    def start(self, suffix="", ini=None):
        if self.app:
            self.exit()
        name = self.name() + suffix
        # Kept before it starts, so that tearDown also ends one whose window never showed.
        self.app = Quorvane(name, ini=dict(CLEAR_OF_CONSOLE, **(ini or {})), tools="real")
        return self.app.start()

    def exit(self):
        self.app.exit_by_double_click()
        self.app = None

    def convert(self, path, output):
        """Drops one file and waits until its tool has written `output` and ended."""
        self.assertEqual(self.app.drop(path), desktop.DROP_DONE)
        self.app.wait_output(output)
        time.sleep(0.5)

    def test_wav_to_mpc_and_back_keeps_every_sample(self):
        app = self.start()
        wav = make_wav(os.path.join(app.dir, "tone.wav"))
        mpc = os.path.join(app.dir, "tone.mpc")
        self.convert(wav, mpc)
        with open(mpc, "rb") as f:
            self.assertEqual(f.read(4), b"MPCK")
        self.assertEqual(linux_decode(mpc, os.path.join(app.dir, "check.wav")), samples(wav))
        self.assertEqual(app.boxes("Quorvane"), [], "a failure was reported")

        # Decoded in a folder of its own, so that it does not meet the source.
        os.makedirs(os.path.join(app.dir, "back"))
        again = shutil.copy(mpc, os.path.join(app.dir, "back", "tone.mpc"))
        back = os.path.join(app.dir, "back", "tone.wav")
        self.convert(again, back)
        with open(back, "rb") as f:
            self.assertEqual(f.read(4), b"RIFF")
        self.assertEqual(samples(back), samples(wav))

    def test_exit_during_an_encode_finishes_it_under_its_own_name(self):
        app = self.start()
        song = make_wav(os.path.join(app.dir, "曲 01.wav"), seconds=240)
        self.assertEqual(app.drop(song), desktop.DROP_DONE)
        desktop.poll(app.tools_running, 20, "the encoder did not start")
        desktop.move(*app.center())
        desktop.click(1, repeat=2)
        time.sleep(0.5)
        self.assertTrue(app.running(), "the program did not wait for its run")
        app.wait_exit(timeout=90)
        self.app = None
        self.assertFalse(app.tools_running())
        # Under its own name, and nothing temporary left.
        self.assertEqual(listing(app.dir), sorted(["Quorvane.exe", "Quorvane.ini", "mppdec16.exe",
                                                              "mppenc.exe", "曲 01.mpc", "曲 01.wav"]))
        self.assertEqual(linux_decode(os.path.join(app.dir, "曲 01.mpc"), os.path.join(TMP, self.name() + ".wav")),
                         240 * 44100)

    def test_presets_and_custom_switches_reach_the_encoder(self):
        os.makedirs(TMP, exist_ok=True)
        source = make_wav(os.path.join(TMP, "presets-source.wav"))
        sizes = {}
        for switches in ("--thumb", "--radio", "--standard", "--insane", "--quality 4"):
            app = self.start(switches.replace(" ", "_"), ini={"Switches": switches})
            wav = shutil.copy(source, os.path.join(app.dir, "song.wav"))
            mpc = os.path.join(app.dir, "song.mpc")
            self.convert(wav, mpc)
            self.assertEqual(linux_decode(mpc, os.path.join(app.dir, "check.wav")), samples(source))
            sizes[switches] = os.path.getsize(mpc)
        self.assertLess(sizes["--thumb"], sizes["--standard"])
        self.assertLess(sizes["--standard"], sizes["--insane"])
        # "--quality 4" is the radio profile: passed through whole, it gives the same file.
        self.assertEqual(sizes["--quality 4"], sizes["--radio"])

    def test_delete_source_recycles_only_what_converted(self):
        app = self.start(ini={"DeleteSource": "1"})
        good = make_wav(os.path.join(app.dir, "good.wav"))
        self.assertEqual(app.drop(good), desktop.DROP_DONE)
        self.answer_warning("n")  # keep Delete Source on
        self.wait_for(lambda: not os.path.exists(good), "the source was not recycled")
        self.assertTrue(os.path.exists(os.path.join(app.dir, "good.mpc")))
        trash = os.path.join(os.environ["XDG_DATA_HOME"], "Trash", "files")
        self.assertIn("good.wav", os.listdir(trash))

        bad = app.file("notaudio.wav", b"this is no WAV file at all\n" * 10)
        self.assertEqual(app.drop(bad), desktop.DROP_DONE)
        self.answer_warning("n")
        box = app.wait_box("Quorvane", timeout=30)  # "Encoding failed!"
        app.dismiss(box)
        self.assertTrue(os.path.exists(bad), "a source that failed to convert was recycled")
        self.assertFalse(os.path.exists(os.path.join(app.dir, "notaudio.mpc")))

    def test_an_mpc_in_an_encoding_drop_is_left_out(self):
        app = self.start()
        first, second = (make_wav(os.path.join(app.dir, n)) for n in ("one.wav", "two.wav"))
        mpc = app.file("three.mpc", b"MPCK this stands for an earlier encoding")
        self.assertEqual(app.drop(first, second, mpc), desktop.DROP_DONE)
        app.wait_output(os.path.join(app.dir, "two.mpc"))
        time.sleep(1)
        self.assertEqual(app.boxes("Quorvane"), [], "something was handed to the encoder that it does not take")
        for name in ("one", "two"):
            out = os.path.join(app.dir, name + ".mpc")
            self.assertEqual(linux_decode(out, out + ".wav"), samples(first))
        with open(mpc, "rb") as f:
            self.assertEqual(f.read(), b"MPCK this stands for an earlier encoding")

    def test_clipping_prevention_lowers_only_a_track_that_would_clip(self):
        app = self.start(ini={"DecoderSwitches": "--prev"})
        # Made outside the window: the peak --prev goes by is stored by mpcgain,
        # not by the encoder. The loud source decodes to more than full scale.
        for folder in ("source", "default"):
            os.makedirs(os.path.join(app.dir, folder))
        tracks = {}
        for name, gain_db in (("loud", 6), ("quiet", 0)):
            source = make_wav(os.path.join(app.dir, "source", name + ".wav"), gain_db=gain_db)
            mpc = os.path.join(app.dir, name + ".mpc")
            run_wine([os.path.join(TOOLS, "mpcenc.exe"), source, mpc], check=True)
            subprocess.run(["mpcgain", mpc], check=True, capture_output=True)
            default = os.path.join(app.dir, "default", name + ".wav")
            linux_decode(mpc, default)
            tracks[name] = (mpc, default)

        for name, (mpc, default) in tracks.items():
            out = os.path.join(app.dir, name + ".wav")
            self.convert(mpc, out)
            with open(out, "rb") as f:
                self.assertEqual(f.read(4), b"RIFF", name)
            self.assertEqual(samples(out), samples(default), name)
        self.assertEqual(app.boxes("Quorvane"), [], "a failure was reported")

        loud, loud_default = pcm(os.path.join(app.dir, "loud.wav")), pcm(tracks["loud"][1])
        self.assertGreater(full_scale_count(loud_default), 0, "the loud track does not clip")
        self.assertLess(full_scale_count(loud), full_scale_count(loud_default) / 10)
        self.assertLess(rms(loud), rms(loud_default))
        # A track that does not clip keeps its level: prevention is no normalizer.
        self.assertTrue(pcm(os.path.join(app.dir, "quiet.wav")) == pcm(tracks["quiet"][1]),
                        "the track that does not clip was changed")

    def answer_warning(self, key):
        box = self.app.wait_box("Warning - Source Files Will Be Deleted")
        desktop.move(box.x + 20, box.y + 15)
        desktop.click()
        desktop.key(key)
        desktop.wait_gone(box.id)


if __name__ == "__main__":
    unittest.main()
