"""FLAC, WavPack and Monkey's Audio sources dropped on the window: decoded by
their own decoder programs found beside the encoder, encoded from plain
WAVs, their tags written onto the MPCs; and what happens when a decoder is
missing, a rate is one that cannot be encoded, or a decoder stops early."""

import os
import struct
import subprocess
import time
import unittest

import desktop
from app import AppTestCase, ape_tag_items, beside_tools, box_text, listing, make_wav, samples


def ape_tag(items):
    """An APEv2 tag (header, text items, footer) of {key: str}."""
    body = b"".join(struct.pack("<II", len(v.encode()), 0) + k.encode() + b"\0" + v.encode()
                    for k, v in items.items())
    size = len(body) + 32

    def part(flags):
        return b"APETAGEX" + struct.pack("<IIII", 2000, size, len(items), flags) + b"\0" * 8
    return part(0xA0000000) + body + part(0x80000000)


def monkeys_audio(path, frames, tags):
    """A Monkey's Audio file that says it holds `frames` stereo 16-bit
    frames at 44.1 kHz, with an APEv2 tag; no audio (the stand-in decoder
    makes silence of that length)."""
    descriptor = b"MAC " + struct.pack("<HHIIIIIII", 3990, 0, 52, 24, 0, 0, 0, 0, 0) + b"\0" * 16
    header = struct.pack("<HHIIIHHI", 2000, 0, 73728 * 4, frames, 1, 16, 2, 44100)
    with open(path, "wb") as f:
        f.write(descriptor + header + ape_tag(tags))
    return path


def linux_samples(mpc):
    wav = mpc + ".wav"
    subprocess.run(["mpcdec", mpc, wav], check=True, capture_output=True)
    return samples(wav)


class LosslessTest(AppTestCase):
    def start(self, **kwargs):
        self.app = beside_tools(self.name(), **kwargs)
        return self.app.start()

    def flac(self, path, *args, seconds=3, rate=44100, channels=2, bits=16, tags=()):
        wav = path[:-5] + ".src.wav"
        subprocess.run(["sox", "-V1", "-n", "-r", str(rate), "-c", str(channels), "-b", str(bits), wav,
                        "synth", str(seconds), "pinknoise"], check=True)
        subprocess.run(["flac", "--silent", "-f", "-o", path] + ["-T%s" % t for t in tags] + list(args) + [wav],
                       check=True, stderr=subprocess.DEVNULL)
        os.remove(wav)
        return path

    def test_tagged_flac_and_wavpack_are_decoded_by_programs_beside_the_encoder(self):
        app = self.start(helpers=("flac.exe", "wvunpack.exe"))
        flac = self.flac(os.path.join(app.dir, "one.flac"), tags=("ARTIST=Åsa Öberg", "TITLE=First",
                                                                  "TRACKNUMBER=1", "TRACKTOTAL=2"))
        wav = make_wav(os.path.join(app.dir, "two.src.wav"), seconds=2)
        wavpack = os.path.join(app.dir, "two.wv")
        subprocess.run(["wavpack", "-q", "-w", "Artist=Åsa Öberg", "-w", "Title=Second", "-w", "Track=2/2",
                        wav, "-o", wavpack], check=True)
        os.remove(wav)
        self.assertEqual(app.drop(flac, wavpack), desktop.DROP_DONE)
        outputs = [os.path.join(app.dir, n) for n in ("one.mpc", "two.mpc")]
        self.wait_for(lambda: all(map(os.path.exists, outputs)) and not app.tools_running(),
                      "the outputs did not come", timeout=60)
        time.sleep(0.5)
        self.assertEqual(app.boxes("Quorvane"), [])
        self.assertEqual(linux_samples(outputs[0]), 3 * 44100)
        self.assertEqual(linux_samples(outputs[1]), 2 * 44100)
        for out, title, track in zip(outputs, ("First", "Second"), ("1/2", "2/2")):
            items = ape_tag_items(out)
            self.assertEqual(items.get("Artist"), "Åsa Öberg".encode(), out)
            self.assertEqual(items.get("Title"), title.encode(), out)
            self.assertEqual(items.get("Track"), track.encode(), out)
        self.assertFalse([n for n in os.listdir(app.dir) if n.startswith("~Quorvane")], "a temporary WAV was left")

    def test_deep_and_wide_flacs_and_a_wavpack_of_raw_samples(self):
        app = self.start(helpers=("flac.exe", "wvunpack.exe"))
        deep = self.flac(os.path.join(app.dir, "deep.flac"), bits=24, rate=48000)
        wide = self.flac(os.path.join(app.dir, "wide.flac"), channels=6, seconds=2)
        raw = os.path.join(app.dir, "raw.pcm")
        subprocess.run(["sox", "-V1", "-n", "-t", "raw", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed",
                        raw, "synth", "2", "pinknoise"], check=True)
        wavpack = os.path.join(app.dir, "raw.wv")
        subprocess.run(["wavpack", "-q", "--raw-pcm=44100,16,2", raw, "-o", wavpack], check=True)
        self.assertEqual(app.drop(deep, wide, wavpack), desktop.DROP_DONE)
        outputs = [os.path.join(app.dir, n + ".mpc") for n in ("deep", "wide", "raw")]
        self.wait_for(lambda: all(map(os.path.exists, outputs)) and not app.tools_running(),
                      "the outputs did not come", timeout=60)
        time.sleep(0.5)
        self.assertEqual(app.boxes("Quorvane"), [], "six channels are mixed to stereo, which is routine")
        self.assertEqual(linux_samples(os.path.join(app.dir, "deep.mpc")), 3 * 48000)
        self.assertEqual(linux_samples(os.path.join(app.dir, "wide.mpc")), 2 * 44100)
        self.assertEqual(linux_samples(os.path.join(app.dir, "raw.mpc")), 2 * 44100)

    def test_a_folder_of_every_kind_runs_in_explorers_order(self):
        app = self.start(encoder="standin", stand_in_helpers=("flac.exe", "wvunpack.exe", "MAC.exe"))
        album = os.path.join(app.dir, "album")
        os.makedirs(album)
        self.flac(os.path.join(album, "10 d.flac"), seconds=1)
        subprocess.run(["wavpack", "-q", make_wav(os.path.join(album, "2 b.src.wav"), seconds=1),
                        "-o", os.path.join(album, "2 b.wv")], check=True)
        os.remove(os.path.join(album, "2 b.src.wav"))
        monkeys_audio(os.path.join(album, "3 c.ape"), 44100, {"Title": "Three"})
        make_wav(os.path.join(album, "1 a.wav"), seconds=1)
        self.assertEqual(app.drop(album), desktop.DROP_DONE)
        runs = app.wait_runs(7, timeout=60)
        programs = [ntpath_base(r["cmd"]) for r in runs]
        self.assertEqual(programs, ["mppenc.exe", "wvunpack.exe", "mppenc.exe", "MAC.exe", "mppenc.exe",
                                    "flac.exe", "mppenc.exe"])
        self.assertIn("1 a.wav", runs[0]["cmd"])
        for run, name in zip(runs[1::2], ("2 b.wv", "3 c.ape", "10 d.flac")):
            self.assertIn(name, run["cmd"])
        for name in ("1 a", "2 b", "3 c", "10 d"):
            self.assertTrue(os.path.exists(os.path.join(album, name + ".mpc")), name)

    def test_an_ape_through_a_stand_in_mac_keeps_its_tag(self):
        app = self.start(stand_in_helpers=("MAC.exe",))
        ape = monkeys_audio(os.path.join(app.dir, "song.ape"), 2 * 44100, {"Artist": "Åsa", "Title": "Ape"})
        self.assertEqual(app.drop(ape), desktop.DROP_DONE)
        out = os.path.join(app.dir, "song.mpc")
        self.wait_for(lambda: os.path.exists(out) and not app.tools_running(), "no MPC", timeout=60)
        time.sleep(0.5)
        self.assertEqual(linux_samples(out), 2 * 44100)
        items = ape_tag_items(out)
        self.assertEqual((items.get("Artist"), items.get("Title")), ("Åsa".encode(), b"Ape"))

    def test_a_missing_decoder_or_a_rate_that_cannot_be_encoded_runs_nothing(self):
        app = self.start()  # no flac.exe anywhere
        flac = self.flac(os.path.join(app.dir, "song.flac"))
        high = self.flac(os.path.join(app.dir, "high.flac"), rate=96000, seconds=1)
        wav = os.path.join(app.dir, "low.wav")
        subprocess.run(["sox", "-V1", "-n", "-r", "6000", "-c", "2", "-b", "16", wav, "synth", "1", "sine", "440"],
                       check=True)
        self.assertEqual(app.drop(flac, high, wav), desktop.DROP_DONE)
        box = app.wait_box("Quorvane", timeout=30)
        self.assertEqual(box_text(box), "Encoding failed!\r\nsong.flac\r\nhigh.flac\r\n"
                                        "  - needs flac.exe beside the encoder\r\n"
                                        "low.wav - 6 kHz: rates from 8 to 384 kHz can be encoded")
        app.answer(box, "Return")
        self.assertEqual(app.begun(), 0)
        self.assertEqual(listing(app.dir), sorted(["Quorvane.exe", "Quorvane.ini", "tools",
                                                               "song.flac", "high.flac", "low.wav"]))

    def test_a_decoder_that_stops_early_fails_its_run_and_leaves_nothing(self):
        for failure in ({"QV_STANDIN_OUTPUT": "cut", "QV_STANDIN_EXIT": "1"}, {"QV_STANDIN_OUTPUT": "short"}):
            with self.subTest(failure=failure):
                if self.app:
                    self.app.stop()
                app = self.start(stand_in_helpers=("flac.exe",), ini={"DeleteSource": "1"}, env=failure)
                flac = self.flac(os.path.join(app.dir, "song.flac"), seconds=1)
                self.assertEqual(app.drop(flac), desktop.DROP_DONE)
                app.answer(app.wait_box("Warning - Source Files Will Be Deleted"), "n")
                box = app.wait_box("Quorvane", timeout=30)
                self.assertTrue(box_text(box).startswith("Encoding failed!\r\nsong.flac - flac.exe "), box_text(box))
                app.answer(box, "Return")
                self.assertEqual(listing(app.dir), sorted(["Quorvane.exe", "Quorvane.ini", "tools",
                                                                       "song.flac", "standin.log"]))


def ntpath_base(cmd):
    """The program a command line starts: its quoted first part's file name."""
    return cmd.split('"')[1].replace("\\", "/").rsplit("/", 1)[-1]


if __name__ == "__main__":
    unittest.main()
