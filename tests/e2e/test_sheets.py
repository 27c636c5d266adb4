"""Album images with a cue sheet become their tracks, cut at the sample by
the program itself, named and tagged from the sheet, whatever the image's
kind, rate, layout of files and the sheet's text encoding; a sheet that
cannot be used fails alone; a sheet's files go to the bin only once every
track of every sheet naming them is whole."""

import array
import os
import shutil
import struct
import subprocess
import time
import unittest

import desktop
from app import TMP, XDG_TRASH, AppTestCase, ape_tag_items, beside_tools, box_text, samples


def sox(*args):
    subprocess.run(["sox", "-V1"] + [str(a) for a in args], check=True)


def tones(path, frequencies, seconds=3, rate=44100, bits=16):
    """A WAV of one tone after another, `seconds` each."""
    parts = []
    for i, f in enumerate(frequencies):
        part = "%s.%d.wav" % (path, i)
        sox("-n", "-r", rate, "-c", 2, "-b", bits, part, "synth", seconds, "sine", f, "gain", -6)
        parts.append(part)
    sox(*parts, path)
    for part in parts:
        os.remove(part)
    return path


def decoded(mpc):
    """(frames, the dominant frequency of the left channel) of the MPC as Debian's decoder decodes it."""
    wav = mpc + ".dec.wav"
    subprocess.run(["mpcdec", mpc, wav], check=True, capture_output=True)
    with open(wav, "rb") as f:
        data = f.read()
    channels, rate = struct.unpack("<HI", data[22:28])
    at = data.index(b"data") + 8
    left = array.array("h", data[at:at + struct.unpack("<I", data[at - 4:at])[0]])[::channels]
    rises = sum(1 for a, b in zip(left, left[1:]) if a < 0 <= b)
    os.remove(wav)
    return len(left), rises * rate / len(left)


def write_sheet(path, text, encoding="utf-8"):
    with open(path, "wb") as f:
        f.write(("\ufeff" if encoding == "utf-16-le" else "").encode(encoding) + text.encode(encoding))
    return path


SHEET = """PERFORMER "Disc Artist"
TITLE "Tones"
REM DATE 2024
FILE "{file}" WAVE
  TRACK 01 AUDIO
    TITLE "Low"
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    TITLE "What? Middle"
    PERFORMER "Guest"
    INDEX 00 00:02:00
    INDEX 01 00:03:00
  TRACK 03 AUDIO
    TITLE "High"
    INDEX 01 00:06:00
"""
TRACKS = ["01 - Low", "02 - What_ Middle", "03 - High"]


class SheetsTest(AppTestCase):
    wait_timeout = 120

    def start(self, encoder="real", ini=None, env=None):
        os.makedirs(os.path.dirname(XDG_TRASH), exist_ok=True)
        self.app = beside_tools(self.name(), helpers=("flac.exe", "wvunpack.exe"), encoder=encoder,
                                ini=ini, env=env)
        return self.app.start()

    def wait_outputs(self, outputs):
        self.wait_for(lambda: all(map(os.path.exists, outputs)) and not self.app.tools_running(),
                      "the tracks did not come: %r" % [o for o in outputs if not os.path.exists(o)])
        time.sleep(1)  # the last track's check and tags, after its encoder's end

    def test_an_image_with_its_sheet_becomes_its_tracks_dropped_with_it_or_as_a_folder(self):
        app = self.start()
        disc = os.path.join(app.dir, "disc")
        os.makedirs(disc)
        wav = tones(os.path.join(disc, "image.wav"), (440, 660, 880))
        image = os.path.join(disc, "image.flac")
        subprocess.run(["flac", "--silent", "-T", "GENRE=Test", "-o", image, wav], check=True)
        os.remove(wav)
        sheet = write_sheet(os.path.join(disc, "image.cue"), SHEET.format(file="image.flac"))
        self.assertEqual(app.drop(sheet, image), desktop.DROP_DONE)
        outputs = [os.path.join(disc, t + ".mpc") for t in TRACKS]
        self.wait_outputs(outputs)
        self.assertEqual(app.boxes("Quorvane"), [])
        heard = [decoded(o) for o in outputs]
        self.assertEqual(sum(frames for frames, _ in heard), 9 * 44100, "the tracks tile the image")
        self.assertEqual([frames for frames, _ in heard], [3 * 44100] * 3, "the pregap stays with track 1")
        for (_, frequency), expected in zip(heard, (440, 660, 880)):
            self.assertAlmostEqual(frequency, expected, delta=5)
        tags = ape_tag_items(outputs[1])
        self.assertEqual({k: tags.get(k) for k in ("Album", "Album Artist", "Artist", "Title", "Track", "Year",
                                                   "Genre")},
                         {"Album": b"Tones", "Album Artist": b"Disc Artist", "Artist": b"Guest",
                          "Title": b"What? Middle", "Track": b"2/3", "Year": b"2024", "Genre": b"Test"})
        self.assertEqual(ape_tag_items(outputs[0]).get("Artist"), b"Disc Artist")
        self.assertFalse(os.path.exists(os.path.join(disc, "image.mpc")), "no MPC of the whole image")

        # The folder, dropped: the same tracks again, under the next free names.
        self.assertEqual(app.drop(disc), desktop.DROP_DONE)
        again = [os.path.join(disc, t + " (2).mpc") for t in TRACKS]
        self.wait_outputs(again)
        self.assertEqual([decoded(o)[0] for o in again], [3 * 44100] * 3)
        self.assertEqual(sorted(n for n in os.listdir(disc) if n.endswith(".mpc")),
                         sorted(os.path.basename(o) for o in outputs + again))
        self.assertEqual([n for n in os.listdir(disc) if n.startswith("~Quorvane")], [])

    def test_wav_wavpack_and_96_khz_images_and_sheets_in_windows_1252_and_utf_16(self):
        app = self.start()
        folders = {name: os.path.join(app.dir, name) for name in ("wav", "wv", "hi")}
        for folder in folders.values():
            os.makedirs(folder)
        two = 'TITLE "{title}"\nFILE "image.{ext}" WAVE\n  TRACK 01 AUDIO\n    TITLE "{title}"\n' \
              '    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n'
        tones(os.path.join(folders["wav"], "image.wav"), (440, 880), seconds=2)
        write_sheet(os.path.join(folders["wav"], "image.cue"), two.format(title="Café", ext="wav"), "cp1252")
        wv_source = tones(os.path.join(folders["wv"], "src.wav"), (440, 880), seconds=2)
        subprocess.run(["wavpack", "-q", wv_source, "-o", os.path.join(folders["wv"], "image.wv")], check=True)
        os.remove(wv_source)
        write_sheet(os.path.join(folders["wv"], "image.cue"), two.format(title="Ünïcode", ext="wv"), "utf-16-le")
        tones(os.path.join(folders["hi"], "image.wav"), (440, 880), seconds=2, rate=96000, bits=24)
        write_sheet(os.path.join(folders["hi"], "image.cue"), two.format(title="High", ext="wav"))
        self.assertEqual(app.drop(*folders.values()), desktop.DROP_DONE)
        expected = {"wav": ("01 - Café.mpc", "Café", 2 * 44100), "wv": ("01 - Ünïcode.mpc", "Ünïcode", 2 * 44100),
                    "hi": ("01 - High.mpc", "High", 2 * 48000)}
        outputs = [os.path.join(folders[k], v[0]) for k, v in expected.items()] + \
                  [os.path.join(f, "02.mpc") for f in folders.values()]
        self.wait_outputs(outputs)
        self.assertEqual(app.boxes("Quorvane"), [])
        for key, (name, title, frames) in expected.items():
            first = os.path.join(folders[key], name)
            self.assertEqual(ape_tag_items(first).get("Title"), title.encode(), key)
            self.assertEqual(decoded(first)[0], frames, key)
            self.assertEqual(decoded(os.path.join(folders[key], "02.mpc"))[0], frames, key)

    def test_one_file_per_track_with_gaps_appended_and_with_gaps_prepended(self):
        app = self.start()
        layouts = {
            # The next track's pregap at the end of the file before: each track is its file.
            "appended": 'FILE "1.wav" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n'
                        '    INDEX 00 00:02:00\nFILE "2.wav" WAVE\n    INDEX 01 00:00:00\n'
                        '  TRACK 03 AUDIO\n    INDEX 00 00:02:00\nFILE "3.wav" WAVE\n    INDEX 01 00:00:00\n',
            # Each file begins with its track's pregap, which belongs to the track before.
            "prepended": 'FILE "1.wav" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\nFILE "2.wav" WAVE\n'
                         '  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:01:00\nFILE "3.wav" WAVE\n'
                         '  TRACK 03 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:01:00\n',
        }
        folders = []
        for name, text in layouts.items():
            folder = os.path.join(app.dir, name)
            os.makedirs(folder)
            for i, f in enumerate((440, 660, 880)):
                tones(os.path.join(folder, "%d.wav" % (i + 1)), (f,))
            folders.append(write_sheet(os.path.join(folder, "disc.cue"), text))
        self.assertEqual(app.drop(*folders), desktop.DROP_DONE)
        outputs = [os.path.join(app.dir, layout, "%02d.mpc" % n) for layout in layouts for n in (1, 2, 3)]
        self.wait_outputs(outputs)
        self.assertEqual(app.boxes("Quorvane"), [])
        lengths = [decoded(o)[0] // 44100 for o in outputs]
        self.assertEqual(lengths, [3, 3, 3, 4, 3, 2])
        for layout in layouts:
            self.assertFalse([n for n in os.listdir(os.path.join(app.dir, layout)) if n in ("1.mpc", "2.mpc")])

    def test_bad_sheets_fail_alone_and_a_sheets_files_wait_for_every_track(self):
        app = self.start(encoder="standin", ini={"DeleteSource": "1"}, env={"QV_STANDIN_FAIL_IF": "02 - "})
        bad = os.path.join(app.dir, "bad")
        os.makedirs(bad)
        tones(os.path.join(bad, "img.wav"), (440,), seconds=1)
        track = '  TRACK {n:02d} AUDIO\n    INDEX 01 00:{s:02d}:00\n'
        sheets = {
            "missing.cue": ('FILE "gone.wav" WAVE\n' + track.format(n=1, s=0), '"gone.wav" is not there'),
            "order.cue": ('FILE "img.wav" WAVE\n' + track.format(n=1, s=0) +
                          '  TRACK 02 AUDIO\n    INDEX 00 00:00:50\n    INDEX 01 00:00:10\n',
                          'indexes out of order in "img.wav"'),
            "past.cue": ('FILE "img.wav" WAVE\n' + track.format(n=1, s=0) + track.format(n=2, s=30),
                         "track 2's INDEX 01 is past the end of img.wav"),
            "empty.cue": ('FILE "img.wav" WAVE\n', "no track"),
            "many.cue": ('FILE "img.wav" WAVE\n' + "".join(track.format(n=n, s=0) for n in range(1, 101)),
                         "more than 99 tracks"),
            "long.cue": ('REM COMMENT "' + "x" * 5000 + '"\nFILE "img.wav" WAVE\n' + track.format(n=1, s=0),
                         "line 1 is longer than 4 KB"),
            "huge.cue": ('FILE "img.wav" WAVE\n' + track.format(n=1, s=0) + ("REM " + "y" * 1000 + "\n") * 1100,
                         "larger than 1 MB"),
        }
        paths = [write_sheet(os.path.join(bad, name), text) for name, (text, _) in sheets.items()]
        self.assertEqual(app.drop(*paths), desktop.DROP_DONE)
        app.answer(app.wait_box("Warning - Source Files Will Be Deleted"), "n")
        box = app.wait_box("Quorvane", timeout=60)
        self.assertEqual(box_text(box).split("\r\n"),
                         ["Encoding failed!"] + ["%s - %s" % (name, reason) for name, (_, reason) in sheets.items()])
        app.answer(box, "Return")
        self.assertEqual(app.begun(), 0, "nothing ran")
        self.assertEqual(sorted(os.listdir(bad)), sorted(list(sheets) + ["img.wav"]), "nothing was written")

        # Two sheets naming one image, one track failing: everything stays.
        disc = os.path.join(TMP, self.name() + "-disc")  # outlives the program's folder, made anew below
        shutil.rmtree(disc, ignore_errors=True)
        os.makedirs(disc)
        tones(os.path.join(disc, "image.wav"), (440, 660, 880))
        first = write_sheet(os.path.join(disc, "image.cue"), SHEET.format(file="image.wav"))
        second = write_sheet(os.path.join(disc, "again.cue"), SHEET.format(file="image.wav").replace("What?", "So"))
        self.assertEqual(app.drop(first, second), desktop.DROP_DONE)
        app.answer(app.wait_box("Warning - Source Files Will Be Deleted"), "n")
        box = app.wait_box("Quorvane", timeout=60)
        self.assertIn("image.cue: 02 - What_ Middle", box_text(box))
        app.answer(box, "Return")
        self.assertTrue(all(os.path.exists(os.path.join(disc, n)) for n in ("image.wav", "image.cue", "again.cue")))
        # All whole: every file goes, the image once.
        app.stop()
        app = self.start(encoder="standin", ini={"DeleteSource": "1"})
        for name in os.listdir(disc):
            if name.endswith(".mpc"):
                os.remove(os.path.join(disc, name))
        self.assertEqual(app.drop(first, second), desktop.DROP_DONE)
        app.answer(app.wait_box("Warning - Source Files Will Be Deleted"), "n")
        self.wait_for(lambda: not os.path.exists(os.path.join(disc, "image.wav")), "the image stayed")
        self.wait_for(lambda: not os.path.exists(first) and not os.path.exists(second), "a sheet stayed")
        self.assertEqual(len([n for n in os.listdir(disc) if n.endswith(".mpc")]), 6)
        self.assertTrue(os.path.exists(os.path.join(XDG_TRASH, "image.wav")), "recycled, not deleted")


if __name__ == "__main__":
    unittest.main()
