"""ReplayGain per album, with the real encoder: the program's own analysis
stores what Debian's mpcgain stores for the same files, in the headers and
as APEv2 items, one at a time and with runs at once, and Clipping Prevention
then works on what the program encodes."""

import os
import shutil
import struct
import subprocess
import time
import unittest

import desktop
from app import (CLEAR_OF_CONSOLE, TMP, AppTestCase, Quorvane, ape_tag_items, box_text, make_wav,
                 run_wine, samples, wine_path)


def gain_packet(path):
    """(title gain, title peak, album gain, album peak) as stored in an SV8
    file's "RG" packet: version byte 1, then four big-endian 16-bit fields."""
    with open(path, "rb") as f:
        data = f.read(4096)
    assert data[:4] == b"MPCK", path
    at = 4
    while at < len(data):
        key = data[at:at + 2]
        size, used = 0, 0
        while True:
            byte = data[at + 2 + used]
            size = (size << 7) | (byte & 0x7F)
            used += 1
            if not byte & 0x80:
                break
        if key == b"RG":
            payload = data[at + 2 + used:at + size]
            assert payload[0] == 1, payload
            return struct.unpack(">HHHH", payload[1:9])
        at += size
    raise AssertionError("no gain packet in %s" % path)


def as_items(packet):
    """What the decoder library makes of the stored values, as APEv2 texts."""
    title_gain, title_peak, album_gain, album_peak = packet
    items = {}
    for key, value, text in (("REPLAYGAIN_TRACK_GAIN", title_gain, "%+.2f dB" % (64.82 - title_gain / 256)),
                             ("REPLAYGAIN_TRACK_PEAK", title_peak, "%.6f" % (10 ** (title_peak / 5120) / 32768)),
                             ("REPLAYGAIN_ALBUM_GAIN", album_gain, "%+.2f dB" % (64.82 - album_gain / 256)),
                             ("REPLAYGAIN_ALBUM_PEAK", album_peak, "%.6f" % (10 ** (album_peak / 5120) / 32768))):
        if value:
            items[key] = text.encode()
    return items


def flat_factor(path):
    """sox's measure of clipping: how long the runs of full-scale samples are (0 when there are none)."""
    out = subprocess.run(["sox", path, "-n", "stats"], check=True, capture_output=True, text=True).stderr
    line = next(l for l in out.splitlines() if l.startswith("Flat factor"))
    return float(line.split()[-1])


def gained_by_the_tool(outputs):
    """The gain packets Debian's mpcgain writes into copies of `outputs`, gained as one album."""
    copies = []
    for n, path in enumerate(outputs):
        copies.append(os.path.join(TMP, "gain-copy-%d.mpc" % n))
        shutil.copy(path, copies[-1])
    subprocess.run(["mpcgain"] + copies, check=True, capture_output=True)
    return [gain_packet(c) for c in copies]


class GainTest(AppTestCase):
    def start(self, **ini):
        app = Quorvane(self.name(), ini=dict(CLEAR_OF_CONSOLE, **ini), tools="real")
        self.app = app
        return app.start()

    def encode(self, *paths, outputs, gained=True):
        """Drops `paths` and waits for `outputs`: with ReplayGain, until each one's
        tag holds its gain (every output is tagged before its gain is written)."""
        self.assertEqual(self.app.drop(*paths), desktop.DROP_DONE)
        self.wait_for(lambda: all(map(os.path.exists, outputs)) and not self.app.tools_running() and
                      (not gained or all("REPLAYGAIN_ALBUM_GAIN" in ape_tag_items(p) for p in outputs)),
                      "the outputs did not come", timeout=120)
        time.sleep(1)

    def expect_the_tools_gains(self, outputs):
        packets = [gain_packet(p) for p in outputs]
        self.assertEqual(packets, gained_by_the_tool(outputs), "not what the gain tool stores")
        for out, packet in zip(outputs, packets):
            items = ape_tag_items(out)
            self.assertEqual({k: v for k, v in items.items() if k.startswith("REPLAYGAIN_")}, as_items(packet), out)
        return packets

    def test_an_album_gets_its_own_title_gains_and_one_album_gain_in_header_and_tag(self):
        app = self.start(ReplayGain="1")
        album = os.path.join(app.dir, "album")
        os.makedirs(album)
        loud = make_wav(os.path.join(album, "1 loud.wav"), seconds=5)
        quiet = make_wav(os.path.join(album, "2 quiet.wav"), seconds=5, gain_db=-12)
        outputs = [p[:-4] + ".mpc" for p in (loud, quiet)]
        self.encode(album, outputs=outputs)
        packets = self.expect_the_tools_gains(outputs)
        self.assertNotEqual(packets[0][0], packets[1][0], "the title gains are the same")
        self.assertNotEqual(packets[0][1], packets[1][1], "the title peaks are the same")
        self.assertEqual(packets[0][2:], packets[1][2:], "not one album gain")
        self.assertNotEqual(packets[0][0], 0)
        self.assertEqual([n for n in os.listdir(app.dir) if n.lower().startswith("mpcgain")], [],
                         "nothing beside the encoder")
        for out in outputs:
            wav = out + ".wav"
            subprocess.run(["mpcdec", out, wav], check=True, capture_output=True)
            self.assertEqual(samples(wav), 5 * 44100)

    def test_clipping_prevention_works_on_what_it_encodes(self):
        app = self.start(ReplayGain="1")
        square = os.path.join(app.dir, "square.wav")
        subprocess.run(["sox", "-V1", "-n", "-r", "44100", "-c", "2", "-b", "16", square, "synth", "5", "square",
                        "440", "gain", "-0.1"], check=True)
        mpc = os.path.join(app.dir, "square.mpc")
        self.encode(square, outputs=[mpc])
        self.assertNotEqual(gain_packet(mpc)[1], 0, "no peak was stored")
        kept = shutil.copy(mpc, os.path.join(TMP, self.name() + ".mpc"))
        app.exit_by_double_click()
        clipped = {}
        for mode in ("", "--prev"):  # Default Decoding, then Clipping Prevention
            app = self.start(DecoderSwitches=mode)
            copy = shutil.copy(kept, os.path.join(app.dir, "square.mpc"))
            wav = os.path.join(app.dir, "square.wav")
            self.assertEqual(app.drop(copy), desktop.DROP_DONE)
            app.wait_output(wav, timeout=60)
            clipped[mode] = flat_factor(wav)
            app.exit_by_double_click()
        self.assertGreater(clipped[""], 0.5, "the default decoding does not clip")
        self.assertEqual(clipped["--prev"], 0.0, "Clipping Prevention still clips")

    def test_two_folders_dropped_together_are_two_albums_with_runs_at_once(self):
        app = self.start(ReplayGain="1", Parallel="1")
        first, second = (os.path.join(app.dir, n) for n in ("first", "second"))
        os.makedirs(first)
        os.makedirs(second)
        wavs = [make_wav(os.path.join(first, "a.wav"), seconds=3),
                make_wav(os.path.join(first, "b.wav"), seconds=4, gain_db=-6),
                make_wav(os.path.join(first, "c.wav"), seconds=2, gain_db=-3),
                make_wav(os.path.join(second, "d.wav"), seconds=3, gain_db=-15)]
        outputs = [p[:-4] + ".mpc" for p in wavs]
        self.encode(first, second, outputs=outputs)
        packets = self.expect_the_tools_gains(outputs[:3]) + self.expect_the_tools_gains(outputs[3:])
        self.assertEqual(packets[0][2], packets[1][2])
        self.assertNotEqual(packets[0][2], packets[3][2], "the second folder shares the first one's album gain")
        self.assertEqual(packets[3][2], packets[3][0], "an album of one: its album gain is its title gain")

    def test_a_rate_the_analysis_does_not_take_is_kept_without_gain(self):
        app = self.start(ReplayGain="1")
        wav = os.path.join(app.dir, "song.wav")
        subprocess.run(["sox", "-V1", "-n", "-r", "37800", "-c", "2", "-b", "16", wav, "synth", "3", "sine", "440"],
                       check=True)
        self.assertEqual(app.drop(wav), desktop.DROP_DONE)
        box = app.wait_box("Quorvane", timeout=60)
        self.assertEqual(box_text(box), "Notes\r\nReplayGain was not written for %s: 37.8 kHz: ReplayGain takes "
                                        "32, 44.1 and 48 kHz" % wine_path(app.dir))
        app.answer(box, "Return")
        mpc = os.path.join(app.dir, "song.mpc")
        self.assertEqual(gain_packet(mpc), (0, 0, 0, 0))
        decoded = mpc + ".wav"
        subprocess.run(["mpcdec", mpc, decoded], check=True, capture_output=True)
        self.assertEqual(samples(decoded), 3 * 37800)

    def test_off_the_outputs_are_the_encoders_byte_for_byte(self):
        app = self.start(ReplayGain="0")
        wav = make_wav(os.path.join(app.dir, "song.wav"), seconds=3)
        mpc = os.path.join(app.dir, "song.mpc")
        self.encode(wav, outputs=[mpc], gained=False)
        direct = os.path.join(app.dir, "direct.mpc")
        run_wine([os.path.join(app.dir, "mppenc.exe"), "--standard", wine_path(wav), wine_path(direct)],
                 env=app.env, check=True, timeout=120)
        with open(mpc, "rb") as a, open(direct, "rb") as b:
            self.assertEqual(a.read(), b.read())


if __name__ == "__main__":
    unittest.main()
