"""What the drop window shows while a batch runs: "n / count" in the bottom
label's place, the encoder's own percentage during an encoder run, a navy bar
along the bottom edge filled to (files done + the current file's fraction) /
count, a tooltip with the current file's name; and, once the batch is over,
exactly the look it had before the drop."""

import ntpath
import os
import subprocess
import time
import unittest

import desktop
from app import CLEAR_OF_CONSOLE, AppTestCase, Quorvane, make_wav, samples
from look import AWAY, BAR, CAPTION, LABEL, PICTURE, Count, Look, text_size, wait_for, wait_look

DISPATCHER = "mpcdispatcher"
# What changes during a run; the rest of the window stays as it was.
TEXTS = (CAPTION, PICTURE, LABEL, BAR)


def filled(fraction):
    """The bar's filled length for this fraction of the batch."""
    return int(BAR[2] * fraction + 0.5)


def report(percent):
    """An encoder report as the encoder prints it."""
    return "#STAT# 365k 26.12x %5.1f%%#" % percent


def dispatchers():
    """Windows the encoder would find by title."""
    return [w for w in desktop.windows() if w.title == DISPATCHER]


def popups():
    """Mapped override-redirect windows (menus, tooltips) by id."""
    return {w.id: w for w in desktop.windows() if w.mapped and w.override_redirect}


class ProgressTest(AppTestCase):
    def start(self, tools="standin", env=None):
        self.app = Quorvane(self.name(), ini=CLEAR_OF_CONSOLE, tools=tools, env=env)
        self.app.start()
        desktop.move(*AWAY)
        return self.app

    def states(self, idle, done, timeout=60):
        """The successive states (label words, bar) the window shows until done(),
        each once, without the idle look before and after."""
        seen = []
        end = time.monotonic() + timeout
        while not done():
            if time.monotonic() > end:
                self.fail("the batch did not end; bars so far: %r" % [s[1] for s in seen])
            look = Look.of(self.app)
            # done() may have come true while the look was taken: the window
            # can then show what comes after, which is not one of these states.
            if done():
                break
            if look.without_picture() == idle.without_picture():
                continue
            state = (tuple(look.words()), look.bar())
            if not seen or seen[-1] != state:
                seen.append(state)
        return seen

    def assert_idle_returns(self, idle):
        wait_look(self.app, lambda look: look == idle, 10,
                  "the window does not look as it did before the drop")

    def test_a_real_encoding_shows_the_count_its_percentage_and_a_growing_bar(self):
        app = self.start(tools="real")
        long = make_wav(os.path.join(app.dir, "long.wav"), seconds=300)
        second = make_wav(os.path.join(app.dir, "second.wav"), seconds=60)
        idle = Look.of(app)
        self.assertEqual(app.drop(long, second), desktop.DROP_DONE)

        # The first file, once the encoder has reported: two looks a second apart.
        first = wait_look(app, lambda look: look.bar() > 0, 30, "no bar during the first file")
        time.sleep(1)
        later = Look.of(app)
        first.save(os.path.join(app.dir, "progress-1.png"))
        later.save(os.path.join(app.dir, "progress-2.png"))
        one, two = Count.of(first), Count.of(later)
        self.assertEqual(one.key()[:3], two.key()[:3], "the count changed within the first file")
        self.assertNotEqual(one.number, one.count, "the first of two files reads like n / n")
        self.assertIsNotNone(one.percent, "no percentage during the encoder run")
        self.assertIsNotNone(two.percent, "no percentage during the encoder run")
        self.assertNotEqual(one.percent, two.percent, "the percentage stood still")
        self.assertEqual(one.percent[-1], two.percent[-1], "the percentages end differently")
        self.assertGreater(later.bar(), first.bar(), "the bar did not grow")
        self.assertLessEqual(later.bar(), filled(1 / 2), "more than the first file's share")

        # The second file: its number is the count.
        shown = wait_look(app, lambda look: Count.of(look).number != one.number, 60,
                          "the second file's count never showed")
        last = Count.of(shown)
        self.assertTrue(last.reads(one.count, one.count), "the second file does not read 2 / 2")
        self.assertEqual(last.slash, one.slash)
        self.assertGreaterEqual(shown.bar(), filled(1 / 2), "the first file's share is not filled")

        app.wait_output(second[:-4] + ".mpc")
        self.assert_idle_returns(idle)

    def test_two_real_encodes_at_once_each_show_their_own_progress(self):
        self.app = app = Quorvane(self.name(), ini=dict(CLEAR_OF_CONSOLE, Parallel="1"), tools="real")
        app.start()
        desktop.move(*AWAY)
        long = make_wav(os.path.join(app.dir, "long.wav"), seconds=600)
        short = make_wav(os.path.join(app.dir, "short.wav"), seconds=30)
        self.assertEqual(app.drop(long, short), desktop.DROP_DONE)
        wait_for(lambda: app.tools_running() == 2, 30, "the two encoders did not run at once")
        # The short one ends while the long one is below half: the bar then
        # holds the short file's half and less than half of the long one's.
        bar = None
        while app.tools_running() == 2:
            bar = Look.of(app).bar()
        wait_for(lambda: Look.of(app).bar() != bar or app.tools_running() == 0, 5, "the bar did not move")
        at_end = Look.of(app)
        at_end.save(os.path.join(app.dir, "short-ended.png"))
        self.assertEqual(app.tools_running(), 1, "the long run ended as soon as the short one")
        self.assertGreaterEqual(at_end.bar(), filled(1 / 2))
        self.assertLess(at_end.bar(), filled(3 / 4), "the long run's share reads more than half")
        self.assertEqual(len(Count.of(at_end).key()), 4)
        app.wait_output(long[:-4] + ".mpc", timeout=120)
        for wav, seconds in ((long, 600), (short, 30)):
            decoded = wav[:-4] + ".dec.wav"
            subprocess.run(["mpcdec", wav[:-4] + ".mpc", decoded], check=True, capture_output=True)
            self.assertEqual(samples(decoded), seconds * 44100)

    def test_a_decoding_batch_fills_the_bar_a_third_per_file(self):
        app = self.start(env={"QV_STANDIN_SLEEP_MS": "1500"})
        files = [app.file(n, b"MPCK") for n in ("one.mpc", "two.mpc", "three.mpc")]
        idle = Look.of(app)
        self.assertEqual(app.drop(*files), desktop.DROP_DONE)
        app.wait_begun(1)
        self.assertEqual(dispatchers(), [], "a dispatcher window during a decode")
        seen = self.states(idle, lambda: len(app.runs()) == 3)

        self.assertEqual([bar for _, bar in seen], [filled(0), filled(1 / 3), filled(2 / 3)])
        counts = [Count(words) for words, _ in seen]
        self.assertTrue(all(c.percent is None for c in counts), "a percentage without an encoder")
        self.assertEqual(len({c.count for c in counts}), 1, "the count changed")
        self.assertEqual(len({c.number for c in counts}), 3, "a number repeated")
        self.assertTrue(counts[2].reads(counts[0].count, counts[0].count),
                        "the last file does not read 3 / 3")
        self.assert_idle_returns(idle)
        self.assertEqual(dispatchers(), [])

    def test_only_a_valid_encoder_report_moves_the_display(self):
        # Each run sends these, a pause after each, then waits a while.
        texts = ["garbage",
                 "#STAT# 365k 26.12x  40.0%",  # no closing mark
                 "#BIG",                        # longer than any report
                 "!" + report(40),              # without its NUL
                 "?" + report(40),              # another kind of data
                 report(250),
                 report(50)]
        app = self.start(env={"QV_STANDIN_MESSAGES": "|".join(texts),
                              "QV_STANDIN_MESSAGE_MS": "500", "QV_STANDIN_SLEEP_MS": "1500"})
        files = [app.file(n) for n in ("one.wav", "two.wav")]
        idle = Look.of(app)
        self.assertEqual(dispatchers(), [], "the encoder would find a dispatcher while idle")
        self.assertEqual(app.drop(*files), desktop.DROP_DONE)
        app.wait_begun(1)
        # Its window bears the title only until the encoder's first text, so
        # that no other encoder can find it.
        self.wait_for(lambda: dispatchers() == [], "the title stayed after the first text", timeout=3)
        seen = self.states(idle, lambda: len(app.runs()) == 2)

        # Per file: the count alone, then 50 % of that file; nothing between.
        self.assertEqual([bar for _, bar in seen],
                         [filled(0), filled(0.5 / 2), filled(1 / 2), filled(1.5 / 2)])
        plain1, half1, plain2, half2 = (Count(words) for words, _ in seen)
        self.assertIsNone(plain1.percent, "a percentage from a text that is no report")
        self.assertIsNone(plain2.percent, "a percentage from a text that is no report")
        self.assertEqual(half1.key()[:3], plain1.key()[:3])
        self.assertEqual(half2.key()[:3], plain2.key()[:3])
        self.assertIsNotNone(half1.percent, "the valid report shows no percentage")
        self.assertEqual(half1.percent, half2.percent, "the same report reads differently")
        self.assertEqual(len(half1.percent), 3, "not two digits and %")
        self.assertTrue(plain2.reads(plain1.count, plain1.count), "the second file does not read 2 / 2")

        self.assert_idle_returns(idle)
        self.assertEqual(dispatchers(), [], "the encoder would still find the dispatcher after the run")
        self.assertTrue(app.running())
        self.assertEqual(app.boxes("Quorvane"), [], "an error was reported")
        menu = app.open_menu()  # the window still answers
        app.close_menu(menu)
        desktop.move(*AWAY)

    def test_hovering_during_a_run_shows_the_current_files_name(self):
        app = self.start(env={"QV_STANDIN_SLEEP_MS": "6000"})
        # A short name deep in folders, then a long one: the tip shows the name alone.
        folder = os.path.join(app.dir, "a folder", "with a long", "way to the files")
        os.makedirs(folder)
        short = os.path.join(folder, "a.wav")
        long = os.path.join(folder, "a much longer name for the tooltip.wav")
        for path in (short, long):
            with open(path, "wb") as f:
                f.write(b"RIFF....WAVE")
        self.assertEqual(self.hover_tip(), None, "a tooltip while idle")

        self.assertEqual(app.drop(short, long), desktop.DROP_DONE)
        app.wait_begun(1)
        first = self.hover_tip()
        self.assertIsNotNone(first, "no tooltip during the run")
        app.wait_begun(2)
        second = self.hover_tip(other_than=first.width)
        self.assertIsNotNone(second, "no tooltip of another width for the second file")
        self.assertLess(first.width, 119, "the tip of a.wav is wider than the window")
        self.assertGreater(second.width, 2 * first.width, "the longer name has no wider tip")

        app.wait_runs(2)
        time.sleep(0.5)
        self.assertEqual(self.hover_tip(), None, "a tooltip after the batch")

    def hover_tip(self, other_than=None, timeout=4):
        """Rests the pointer on the window: the tooltip that shows, or None. The pointer
        leaves again afterwards, and the tip with it."""
        desktop.move(*AWAY)
        wait_for(lambda: not popups(), 10, "a popup window stays")
        # In from the side, as a hand does, to a point not rested on before: the
        # system reports no move to where the pointer last was over the window.
        self.hovers = getattr(self, "hovers", 0) + 1
        x, y = self.app.center()
        x, y = x - 30 + 6 * self.hovers, y + 20
        for step in (-40, -20, 0):
            desktop.move(x + step, y)
            time.sleep(0.05)
        end = time.monotonic() + timeout
        tip = None
        while time.monotonic() < end and tip is None:
            for w in popups().values():
                if other_than is None or w.width != other_than:
                    tip = w
            time.sleep(0.1)
        desktop.move(*AWAY)
        if tip is not None:
            self.assertLessEqual(abs(tip.x - x), 40, "the tip is not near the pointer")
            self.assertLessEqual(abs(tip.y - y), 40, "the tip is not near the pointer")
        return tip

    def test_cancel_freezes_the_display_and_a_later_drop_counts_only_what_is_left(self):
        percents = list(range(10, 100, 10))
        pause = 700
        app = self.start(env={"QV_STANDIN_MESSAGES": "|".join(report(p) for p in percents),
                              "QV_STANDIN_MESSAGE_MS": str(pause)})
        one, two, three = (app.file(n) for n in ("one.wav", "two.wav", "three.wav"))
        idle = Look.of(app)
        self.assertEqual(app.drop(one, two), desktop.DROP_DONE)
        wait_look(app, lambda look: look.bar() > 0, 20, "no report shown")

        menu = app.open_menu()
        desktop.move(menu.x + 20, menu.y + 10)  # Cancel, the first item
        desktop.click()
        cancelled_ms = (time.time() + 11644473600) * 1000  # the stand-in's clock
        desktop.move(*AWAY)
        desktop.wait_gone(menu.id)
        # Once the menu's place is painted again.
        frozen = wait_look(app, lambda look: look.masked(*TEXTS) == idle.masked(*TEXTS), 10,
                           "the window is not painted again after the menu")
        # Another file, dropped while the cancelled run goes on, waits for it.
        self.assertEqual(app.drop(three), desktop.DROP_DONE)
        while True:
            look = Look.of(app)
            if app.runs():
                break  # the run has ended: the look may be after it
            if look.without_picture() != frozen.without_picture():
                frozen.save(os.path.join(app.dir, "frozen.png"))
                look.save(os.path.join(app.dir, "changed.png"))
                changed = [name for name, area in (("caption", CAPTION), ("label", LABEL), ("bar", BAR))
                           if look.region(area) != frozen.region(area)]
                self.fail("the display changed after Cancel: %s" % (", ".join(changed) or "elsewhere"))
        # Reports came after Cancel: the last is sent after all the pauses before it.
        start_ms = app.runs()[0]["start"]
        self.assertLess(cancelled_ms, start_ms + (len(percents) - 1) * pause,
                        "Cancel came after the last report")

        # The caption's font (Arial, bold, 13 px: Liberation Sans under Wine), drawn
        # outside the program; the idle caption shows that it measures true.
        for look, text in ((idle, "Drop Files Here"), (frozen, "Cancel")):
            width, _ = text_size(text, "Liberation Sans:bold", 13)
            self.assertAlmostEqual(look.ink_width(CAPTION), width, delta=1,
                                   msg="the caption is not as wide as %r" % text)
        cancelled = Count.of(frozen)
        self.assertIsNotNone(cancelled.percent, "the report shown before Cancel is gone")
        self.assertGreater(frozen.bar(), 0)

        # The later drop's file is the second and last of what runs: 2 / 2.
        def later(look):
            words = look.words()
            return len(words) in (1, 2) and len(words[0]) == 3 and words[0][0] != cancelled.number
        shown = wait_look(app, later, 20, "the later drop's count never showed")
        count = Count.of(shown)
        self.assertTrue(count.reads(cancelled.count, cancelled.count),
                        "the later drop's file does not read 2 / 2")
        self.assertGreaterEqual(shown.bar(), filled(1 / 2))
        app.wait_runs(2, timeout=30)
        self.assert_idle_returns(idle)
        time.sleep(1)
        inputs = [ntpath.basename(run["cmd"].rsplit('"', 4)[1]) for run in app.runs()]
        self.assertEqual(inputs, ["one.wav", "three.wav"], "not the files left after Cancel")


if __name__ == "__main__":
    unittest.main()
