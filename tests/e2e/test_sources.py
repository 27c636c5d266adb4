"""Every source arrives whole: WAVs of any header, depth and rate, and FLAC
and WavPack sources of any rate and layout, are prepared into WAVs the real
encoder takes; every source's tags and pictures reach its MPC."""

import array
import math
import os
import struct
import subprocess
import time
import unittest

import desktop
from app import AppTestCase, ape_tag_items, beside_tools, samples


def sox(*args):
    subprocess.run(["sox", "-V1"] + [str(a) for a in args], check=True)


def decoded(mpc):
    """The MPC decoded by Debian's own decoder: (rate, channels, frames, the samples of each channel)."""
    wav = mpc + ".dec.wav"
    subprocess.run(["mpcdec", mpc, wav], check=True, capture_output=True)
    with open(wav, "rb") as f:
        data = f.read()
    channels, rate = struct.unpack("<HI", data[22:28])
    at = data.index(b"data") + 8
    pcm = array.array("h", data[at:at + struct.unpack("<I", data[at - 4:at])[0]])
    return rate, channels, len(pcm) // channels, [pcm[c::channels] for c in range(channels)]


def rms_db(channel):
    return 10 * math.log10(sum(s * s for s in channel) / len(channel) / 32768.0 ** 2)


class SourcesTest(AppTestCase):
    wait_timeout = 120

    def run_drop(self, paths, ini=None):
        """Drops `paths` on the program with the real encoder, flac.exe and
        wvunpack.exe beside it, and waits until every MPC is there."""
        self.assertEqual(self.app.drop(*paths), desktop.DROP_DONE)
        outputs = [os.path.splitext(p)[0] + ".mpc" for p in paths]
        self.wait_for(lambda: all(map(os.path.exists, outputs)) and not self.app.tools_running(),
                      "the outputs did not come")
        time.sleep(1)  # its check and tags, after the encoder's end
        self.assertEqual(self.app.boxes("Quorvane"), [], "a box came: something failed or was noted")
        self.assertEqual([n for n in os.listdir(self.app.dir) if n.startswith("~Quorvane")], [],
                         "a temporary WAV was left")
        return outputs

    def start(self, ini=None):
        self.app = beside_tools(self.name(), helpers=("flac.exe", "wvunpack.exe"), ini=ini)
        return self.app.start()

    def test_headers_depths_rates_and_layouts_the_encoder_does_not_take(self):
        app = self.start()
        d = app.dir
        path = lambda name: os.path.join(d, name)  # noqa: E731
        sox("-n", "-r", 44100, "-c", 2, "-b", 24, path("deep.wav"), "synth", 2, "sine", 1000, "gain", -6)
        sox("-n", "-r", 48000, "-c", 2, "-e", "floating-point", "-b", 32, path("float.wav"),
            "synth", 2, "sine", 500, "gain", -6)
        sox("-n", "-r", 96000, "-c", 2, "-b", 24, path("hi.src.wav"), "synth", 2, "pinknoise", "gain", -6)
        subprocess.run(["flac", "--silent", "-o", path("hi.flac"), path("hi.src.wav")], check=True)
        sox("-n", "-r", 88200, "-c", 2, "-b", 16, path("wide.src.wav"), "synth", 2, "pinknoise", "gain", -6)
        subprocess.run(["wavpack", "-q", path("wide.src.wav"), "-o", path("wide.wv")], check=True)
        sox("-n", "-r", 22050, "-c", 2, "-b", 16, path("low.wav"), "synth", 2, "sine", 440, "gain", -6)
        # 5.1 with a tone in the centre alone, as sox writes it (extensible) and as flac keeps it.
        sox("-n", "-r", 48000, "-c", 1, "-b", 16, path("tone.wav"), "synth", 2, "sine", 1000, "gain", -3)
        sox(path("tone.wav"), path("centre.wav"), "remix", 0, 0, 1, 0, 0, 0)
        subprocess.run(["flac", "--silent", "-o", path("centre.flac"), path("centre.wav")], check=True)
        for name in ("hi.src.wav", "wide.src.wav", "tone.wav"):
            os.remove(path(name))
        self.assertEqual(struct.unpack("<H", open(path("deep.wav"), "rb").read()[20:22])[0], 0xFFFE,
                         "sox wrote no extensible header: the test shows nothing")
        sources = [path(n) for n in ("deep.wav", "float.wav", "hi.flac", "wide.wv", "low.wav", "centre.wav",
                                     "centre.flac")]
        outputs = self.run_drop(sources)
        expected = {"deep": (44100, 88200), "float": (48000, 96000), "hi": (48000, 96000), "wide": (44100, 88200),
                    "low": (44100, 88200), "centre": (48000, 96000)}
        for source, mpc in zip(sources, outputs):
            rate, channels, frames, pcm = decoded(mpc)
            name = os.path.basename(source).split(".")[0]
            self.assertEqual((rate, channels, frames), (expected[name][0], 2, expected[name][1]), source)
            if name == "centre":
                left, right = rms_db(pcm[0]), rms_db(pcm[1])
                self.assertAlmostEqual(left, right, delta=0.05, msg=source)
                # A -3 dB sine, its RMS 3 dB below its peak, then the centre's
                # share of each side: 0.7071 of a front, a centre and a back
                # (0.7071 each) summed to 1; about -16.7 dB in all.
                self.assertAlmostEqual(left, -3 - 10 * math.log10(2) + 20 * math.log10(0.7071 / (1 + 0.7071 + 0.7071)),
                                       delta=0.5, msg=source)
        for source in sources:
            self.assertTrue(os.path.exists(source), "a source went")

    def test_tags_and_pictures_of_every_kind_of_source_and_the_users_own(self):
        app = self.start(ini={"Switches": "--standard --tag Comment=mine"})
        d = app.dir
        path = lambda name: os.path.join(d, name)  # noqa: E731
        subprocess.run(["convert", "-size", "4x3", "xc:red", path("front.png")], check=True)
        subprocess.run(["convert", "-size", "3x2", "xc:blue", path("back.jpg")], check=True)
        front, back = open(path("front.png"), "rb").read(), open(path("back.jpg"), "rb").read()
        sox("-n", "-r", 44100, "-c", 2, "-b", 16, path("plain.wav"), "synth", 1, "pinknoise", "gain", -9)
        subprocess.run(["flac", "--silent", "-T", "TITLE=Covers", "-T", "ARTIST=Åsa Öberg", "-T", "COMMENT=theirs",
                        "--picture=3|image/png|front||" + path("front.png"),
                        "--picture=4|image/jpeg|back||" + path("back.jpg"),
                        "-o", path("covers.flac"), path("plain.wav")], check=True)
        subprocess.run(["wavpack", "-q", "-w", "Title=Packed", "--write-binary-tag",
                        "Cover Art (Front)=@" + path("back.jpg"), path("plain.wav"), "-o", path("packed.wv")],
                       check=True)
        # A LIST/INFO chunk, which no tool of Debian's writes.
        wav = open(path("plain.wav"), "rb").read()
        info = b"INFO"
        for cid, text in ((b"INAM", "Listed".encode()), (b"IART", "Åsa Öberg".encode())):
            data = text + b"\0"
            info += cid + struct.pack("<I", len(data)) + data + b"\0" * (len(data) % 2)
        wav += b"LIST" + struct.pack("<I", len(info)) + info
        open(path("listed.wav"), "wb").write(wav[:4] + struct.pack("<I", len(wav) - 8) + wav[8:])
        # An "id3 " chunk with a picture, as taggers write it.
        os.rename(path("plain.wav"), path("tagged.wav"))
        subprocess.run(["/usr/bin/python3", "-c", """if 1:
            import sys
            from mutagen.wave import WAVE
            from mutagen.id3 import APIC, TIT2
            wav = WAVE(sys.argv[1])
            wav.add_tags()
            wav.tags.add(TIT2(encoding=3, text="Tagged"))
            wav.tags.add(APIC(encoding=3, mime="image/png", type=3, desc="", data=open(sys.argv[2], "rb").read()))
            wav.save()""", path("tagged.wav"), path("front.png")], check=True)
        sources = [path(n) for n in ("covers.flac", "packed.wv", "listed.wav", "tagged.wav")]
        carried = ape_tag_items(path("packed.wv"))["Cover Art (Front)"]
        outputs = self.run_drop(sources)
        items = {os.path.basename(o): ape_tag_items(o) for o in outputs}
        self.assertEqual(items["covers.mpc"].get("Title"), b"Covers")
        self.assertEqual(items["covers.mpc"].get("Artist"), "Åsa Öberg".encode())
        self.assertEqual(items["covers.mpc"].get("Cover Art (Front)"), b"Cover Art (Front).png\0" + front)
        self.assertEqual(items["covers.mpc"].get("Cover Art (Back)"), b"Cover Art (Back).jpg\0" + back)
        self.assertEqual(items["packed.mpc"].get("Cover Art (Front)"), carried, "a binary item as it stands")
        self.assertEqual(items["packed.mpc"].get("Title"), b"Packed")
        self.assertEqual(items["listed.mpc"].get("Title"), b"Listed")
        self.assertEqual(items["listed.mpc"].get("Artist"), "Åsa Öberg".encode())
        self.assertEqual(items["tagged.mpc"].get("Title"), b"Tagged")
        self.assertEqual(items["tagged.mpc"].get("Cover Art (Front)"), b"Cover Art (Front).png\0" + front)
        for name, tag in items.items():
            self.assertEqual(tag.get("Comment"), b"mine", name + ": the user's own --tag wins")
        for out in outputs:
            self.assertEqual(decoded(out)[2], 44100, out)


if __name__ == "__main__":
    unittest.main()
