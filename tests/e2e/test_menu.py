"""Every menu command, the input box and the system's dialogs, worked through
the real window with the mouse and the keyboard; judged by the settings file
written at exit, the check marks the menus draw, the runs the tools log and
what the screen shows."""

import os
import re
import shutil
import struct
import subprocess
import time
import unittest

import desktop
import menu
from app import (CLEAR_OF_CONSOLE, SW_SHOWMINNOACTIVE, SW_SHOWNOACTIVATE, WIN64, WINE_RUN, AppTestCase,
                 Quorvane, box_text, make_wav, samples, window_texts, wine_path)

PICTURE = (36, 34, 48, 48)  # where the window shows its picture (window coordinates)


def tool_clock():
    """Now, in the stand-in tool's log time (ms since 1601, the system clock)."""
    return int((time.time() + 11644473600) * 1000)


def bitmap(path, size=48, colour=(220, 20, 20)):
    """A 24-bit BMP of one colour, but its bottom-left pixel (the see-through
    colour of a transparent bitmap) in white."""
    row = (size * 3 + 3) & ~3
    pixels = bytearray()
    for y in range(size):  # bottom row first
        line = bytearray()
        for x in range(size):
            r, g, b = (255, 255, 255) if (x, y) == (0, 0) else colour
            line += bytes((b, g, r))
        pixels += line + b"\0" * (row - len(line))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, size, size, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)
    return path


class MenuTest(AppTestCase):
    def start(self, **kwargs):
        self.app = Quorvane(self.name(), **kwargs)
        return self.restart()

    def restart(self, cwd=None):
        """Starts the program again in its folder, or with `cwd` as the current
        folder (Wine can be slow to start on a busy machine)."""
        try:
            return self.app.start(cwd=cwd, timeout=60)
        except TimeoutError:
            shot = os.path.join(self.app.dir, "no-window.png")
            desktop.save_png(shot)
            self.fail("no drop window (running: %s); screen in %s; windows: %s"
                      % (self.app.running(), shot, [w for w in desktop.windows() if w.mapped]))

    def exit(self):
        """Ends the program as a user does; returns the settings it wrote."""
        self.wait_for(lambda: not self.covering(), "a window stays over the drop window")
        # Seen under load: a double-click soon after a tool's console has gone
        # (taking the keyboard focus with it) can be missed; a click first gives
        # the window the focus back.
        desktop.move(*self.app.center())
        desktop.click()
        time.sleep(0.8)
        desktop.click(1, repeat=2)
        self.app.wait_exit()
        return dict(self.app.settings())

    def picture(self):
        x, y, _, _ = self.app.geometry()
        return desktop.grab(x + PICTURE[0], y + PICTURE[1], PICTURE[2], PICTURE[3])

    def marks(self, name, *parents, running=False):
        return menu.submenu_marks(self.app, name, *parents, running=running)

    def run_one(self, name, content=b"RIFF....WAVE"):
        """Drops a new file and waits for the stand-in tool's run; returns the
        file and the run's command line."""
        path = self.app.file(name, content)
        count = len(self.app.runs())
        self.assertEqual(self.app.drop(path), desktop.DROP_DONE)
        runs = self.app.wait_runs(count + 1)
        self.wait_for(lambda: not self.app.tools_running(), "the tool did not end")
        self.wait_for(lambda: not self.covering(), "the tool's console stayed over the window")
        return path, runs[-1]["cmd"]

    def covering(self):
        """Mapped windows over a part of the drop window (a tool's console, going)."""
        x, y, w, h = self.app.geometry()
        return [o for o in desktop.windows() if o.mapped and o.id != self.app.wid
                and o.x < x + w and x < o.x + o.width and o.y < y + h and y < o.y + o.height]

    @staticmethod
    def program_and_parameters(cmd):
        """The stand-in's command line as the program and the parameters it was
        given (the launcher puts one space between them)."""
        assert cmd.startswith('"'), cmd
        end = cmd.index('"', 1) + 1
        assert cmd[end] == " ", cmd
        return cmd[1:end - 1], cmd[end + 1:]

    @staticmethod
    def press(window, *keys, at=(20, 8)):
        """Clicks a quiet spot of `window` (so that it has the keyboard), then types."""
        desktop.move(window.x + at[0], window.y + at[1])
        desktop.click()
        time.sleep(0.3)
        desktop.key(*keys)

    @staticmethod
    def box_text(box):
        return box_text(box)

    def pick_file(self, path, title="Open"):
        """Types `path` into the open dialog's file-name field and presses Enter;
        with no path, Enter takes the file the dialog opened on."""
        dialog = self.app.wait_box(title)
        time.sleep(1)  # until the dialog has filled its list and the field has the keyboard
        if path is not None:
            desktop.type_text(wine_path(path))
        desktop.key("Return")
        desktop.wait_gone(dialog.id)

    # ---- switches

    def test_presets_and_decoder_modes_reach_the_tools_and_keep_one_radio_mark(self):
        app = self.start(ini=dict(CLEAR_OF_CONSOLE, DecoderSwitches="--prev"))
        marked = {"Standard"}
        for item, switches in (("Insane", "--insane"), ("Extreme", "--xtreme"),
                               ("Radio", "--radio"), ("Standard", "--standard"),
                               ("Thumb", "--thumb")):
            self.assertEqual(menu.choose(app, "Encoder", item), marked)
            marked = {item}
            path, cmd = self.run_one(item + ".wav")
            self.assertEqual(self.program_and_parameters(cmd)[1], ' %s "%s" "%s"' % (
                switches, wine_path(path), wine_path(path[:-4] + ".mpc")))
        self.assertEqual(self.marks("Encoder"), {"Thumb"})
        marked = {"Clipping Prevention"}
        for item, switches in (("Default Decoding", ""), ("Clipping Prevention", "--prev")):
            self.assertEqual(menu.choose(app, "Decoder", item), marked)
            marked = {item}
            path, cmd = self.run_one(item.split()[0] + ".mpc", b"MPCK")
            self.assertEqual(self.program_and_parameters(cmd)[1], ' %s "%s" "%s"' % (
                switches, wine_path(path), wine_path(path[:-4] + ".wav")))
        self.assertEqual(self.marks("Decoder"), {"Clipping Prevention"})
        settings = self.exit()
        self.assertEqual((settings["Switches"], settings["DecoderSwitches"]), ("--thumb", "--prev"))
        self.restart()
        self.assertEqual(self.marks("Encoder"), {"Thumb"})
        self.assertEqual(self.marks("Decoder"), {"Clipping Prevention"})

    def input_box(self, title, prompt, text, *path, running=False):
        """Chooses the menu item at `path` and checks the input box it opens:
        its caption, its prompt (drawn by the program: read by OCR, unless a
        running tool's console may cover it), the text it holds and its place
        in the middle of the screen."""
        menu.choose(self.app, *path, running=running)
        box = self.app.wait_box(title)
        time.sleep(0.3)
        # Without a window manager the frame is not drawn: the window shows its
        # client area, which sits below the middle by the height of the caption.
        self.assertLessEqual(abs(box.x + box.width / 2 - 512), 2, box)
        self.assertTrue(384 <= box.y + box.height / 2 <= 384 + 30, box)
        if not running:
            self.assertEqual(desktop.read_text(box.x + 4, box.y + 4, box.width - 8, 20), [prompt])
        self.assertEqual([t for kind, t in window_texts(title) if kind == "Edit"], [text])
        return box

    def custom_encoding(self, text, running=False):
        return self.input_box("Enter Custom Switches", "Switches:", text, "Encoder",
                              "Custom Encoding...", running=running)

    def custom_decoding(self, text):
        return self.input_box("Enter Custom Decoder Switches", "Decoder Switches:", text, "Decoder",
                              "Custom Decoding...")

    def test_custom_switches_are_typed_into_the_input_box(self):
        app = self.start(ini={"Switches": "--thumb", "DecoderSwitches": "--prev"})
        # Each way out but OK with a new text changes nothing, the mark neither.
        cancel_button = (254, 72)
        for name, close in (
                ("Cancel", lambda box: (desktop.move(box.x + cancel_button[0],
                                                     box.y + cancel_button[1]), desktop.click())),
                ("Esc", lambda box: desktop.key("Escape")),
                ("the close box", lambda box: desktop.close(box.id)),
                ("OK with the text as it was", lambda box: desktop.key("Return"))):
            box = self.custom_encoding("--thumb")
            if not name.startswith("OK"):
                self.press(box, "BackSpace")
                desktop.type_text("--insane")
            close(box)
            desktop.wait_gone(box.id)
            self.assertEqual(self.marks("Encoder"), {"Thumb"}, name)

        box = self.custom_encoding("--thumb")
        desktop.type_text("--standard")  # over the current text, which is selected
        desktop.key("Return")
        desktop.wait_gone(box.id)
        self.assertEqual(self.marks("Encoder"), {"Custom Encoding..."})

        for close in (lambda box: desktop.key("Escape"), lambda box: desktop.key("Return")):
            box = self.custom_decoding("--prev")
            self.press(box, "End")
            desktop.type_text(" -x")
            desktop.key("BackSpace", "BackSpace", "BackSpace")  # back to the text as it was
            close(box)
            desktop.wait_gone(box.id)
            self.assertEqual(self.marks("Decoder"), {"Clipping Prevention"})
        box = self.custom_decoding("--prev")
        desktop.type_text("--silent")
        desktop.move(box.x + 173, box.y + 72)  # OK
        desktop.click()
        desktop.wait_gone(box.id)
        self.assertEqual(self.marks("Decoder"), {"Custom Decoding..."})

        settings = self.exit()
        self.assertEqual((settings["Switches"], settings["DecoderSwitches"]), ("--standard", "--silent"))
        self.restart()
        # The custom text "--standard" is the preset's: after a restart the preset has the mark.
        self.assertEqual(self.marks("Encoder"), {"Standard"})

        # An empty text is stored as it is, and the tool then gets the two paths alone.
        box = self.custom_encoding("--standard")
        self.press(box, "BackSpace")
        desktop.key("Return")
        desktop.wait_gone(box.id)
        self.assertEqual(self.marks("Encoder"), {"Custom Encoding..."})
        path, cmd = self.run_one("empty.wav")
        self.assertEqual(self.program_and_parameters(cmd)[1],
                         '  "%s" "%s"' % (wine_path(path), wine_path(path[:-4] + ".mpc")))
        self.assertEqual(self.exit()["Switches"], "")

    def test_the_input_box_holds_the_window_while_a_batch_goes_on(self):
        app = self.start(ini=CLEAR_OF_CONSOLE, env={"QV_STANDIN_SLEEP_MS": "1500"})
        # Enough files that some run only after the box is up, however slow the menu is.
        files = [app.file("%d.wav" % n) for n in range(5)]
        self.assertEqual(app.drop(*files), desktop.DROP_DONE)
        app.wait_begun(1)
        box = self.custom_encoding("--standard", running=True)
        shown = tool_clock()
        self.assert_holds_the_window(box)
        runs = app.wait_runs(len(files), timeout=60)
        self.assertTrue(desktop.info(box.id).mapped, "the input box went away during the batch")
        self.assertTrue([r for r in runs if r["start"] > shown], "no run while the box was up")
        for run, path in zip(runs, files):
            self.assertTrue(run["cmd"].endswith(' --standard "%s" "%s"' % (
                wine_path(path), wine_path(path[:-4] + ".mpc"))), run["cmd"])
        self.wait_for(lambda: not app.tools_running(), "the tool did not end")
        time.sleep(1)  # its console goes
        self.press(box, "Escape")
        desktop.wait_gone(box.id)
        self.exit()  # the window is enabled again
        self.assertEqual(dict(app.settings())["Switches"], "--standard")

    def assert_holds_the_window(self, box):
        """While `box` is up, the drop window is disabled: a double-click on it,
        which would end the program, does nothing."""
        desktop.move(*self.app.center())
        desktop.click(1, repeat=2)
        time.sleep(1)
        self.assertTrue(self.app.running(), "a double-click on the window ended the program")
        self.assertTrue(desktop.info(box.id).mapped, "%s went away" % box.title)

    def test_about_opens_its_box_over_the_window(self):
        app = self.start()
        menu.choose(app, "About")
        box = app.wait_box("About Quorvane")
        time.sleep(0.3)
        self.assertLessEqual(abs(box.x + box.width / 2 - 512), 2, box)
        self.assert_holds_the_window(box)
        self.press(box, "Return")  # its OK
        desktop.wait_gone(box.id)
        self.exit()  # the window is enabled again

    # ---- the open dialogs

    @staticmethod
    def dialog_lists(title="Open"):
        """What the dialog's drop-down lists show ("Look in", "Files of type")."""
        return [text for kind, text in window_texts(title) if kind == "ComboBox"]

    def test_tool_locations_are_picked_in_one_open_dialog(self):
        app = self.start()
        # Away from the exe and from the current folder, whose tools the defaults name.
        away = os.path.join(app.dir, "away")
        os.makedirs(away)
        picked = {}
        for name in ("enc", "dec"):
            picked[name] = shutil.copy(os.path.join(WIN64, "standin.exe"),
                                       os.path.join(away, name + ".exe"))
        strange = os.path.join(app.dir, "曲")
        os.makedirs(strange)
        shutil.copy(os.path.join(WIN64, "standin.exe"), os.path.join(strange, "tool.exe"))

        menu.choose(app, "Encoder", "Encoder Location...")
        dialog = app.wait_box("Open")
        time.sleep(1)
        self.assertIn("Encoder Or Decoder", self.dialog_lists())
        self.pick_file(picked["enc"])
        self.assertEqual(self.program_and_parameters(self.run_one("one.wav")[1])[0],
                         wine_path(picked["enc"]))

        # Each opens on the file picked last by either: Enter at once takes it.
        menu.choose(app, "Decoder", "Decoder Location...")
        self.pick_file(None)
        self.assertEqual(self.program_and_parameters(self.run_one("one.mpc", b"MPCK")[1])[0],
                         wine_path(picked["enc"]))
        menu.choose(app, "Decoder", "Decoder Location...")
        self.pick_file(picked["dec"])
        self.assertEqual(self.program_and_parameters(self.run_one("two.mpc", b"MPCK")[1])[0],
                         wine_path(picked["dec"]))
        menu.choose(app, "Encoder", "Encoder Location...")
        self.pick_file(None)
        self.assertEqual(self.program_and_parameters(self.run_one("two.wav")[1])[0],
                         wine_path(picked["dec"]))

        # A path the settings file's code page cannot hold is refused, and not kept.
        menu.choose(app, "Encoder", "Encoder Location...")
        self.pick_file(os.path.join(strange, "tool.exe"))
        box = app.wait_box("Quorvane")
        self.assertIn('"%s"' % wine_path(os.path.join(strange, "tool.exe")), self.box_text(box))
        app.dismiss(box)
        self.assertEqual(self.program_and_parameters(self.run_one("three.wav")[1])[0],
                         wine_path(picked["dec"]))
        settings = self.exit()
        self.assertEqual((settings["Encoder"], settings["Decoder"]),
                         (wine_path(picked["dec"]), wine_path(picked["dec"])))

    def test_a_picture_picked_in_the_image_dialog_shows_at_once_and_keeps_the_folder(self):
        app = self.start()
        pictures = os.path.join(app.dir, "pictures")
        os.makedirs(pictures)
        red = bitmap(os.path.join(pictures, "red.bmp"))
        bad = os.path.join(pictures, "bad.bmp")
        with open(bad, "wb") as f:
            f.write(b"this is not a bitmap")
        icon = self.picture()
        self.assertEqual(self.marks("Image", "Options"), {"Use Default Image"})

        menu.choose(app, "Options", "Image", "Select New Image...")
        dialog = app.wait_box("Open")
        time.sleep(1)
        self.assertIn("All Supported (*.bmp, *.ico, *.emf, *.wmf)", self.dialog_lists())
        self.pick_file(red)
        self.wait_for(lambda: self.picture().count(bytes((220, 20, 20))) >= 48 * 48 - 1,
                      "the picked picture is not shown", timeout=5)
        shown = self.picture()
        self.assertEqual(self.marks("Image", "Options"), set())
        # The dialog went to another folder; the tools the defaults name are
        # still found in the current one, and run from there.
        path, cmd = self.run_one("song.wav")
        self.assertEqual(self.program_and_parameters(cmd)[0], wine_path(os.path.join(app.dir, "mppenc.exe")))
        self.assertEqual(app.boxes("Encoder Not Available"), [])
        self.assertEqual(self.exit()["Image"], wine_path(red))
        self.restart()
        self.assertEqual(self.picture(), shown, "the stored picture is not shown after a restart")

        # A picture that fails to load is reported; the window keeps the one it
        # had and the menu its mark, but the settings keep the path.
        self.pick_bad_picture(bad)
        self.assertEqual(self.picture(), shown, "the old picture was not kept")
        self.assertEqual(self.marks("Image", "Options"), set())
        menu.choose(app, "Options", "Image", "Use Default Image")
        self.wait_for(lambda: self.picture() == icon, "the program's icon did not return", timeout=5)
        self.assertEqual(self.marks("Image", "Options"), {"Use Default Image"})
        self.assertEqual(self.exit()["Image"], "")
        self.restart()
        self.pick_bad_picture(bad)
        self.assertEqual(self.picture(), icon, "the program's icon was not kept")
        self.assertEqual(self.marks("Image", "Options"), {"Use Default Image"})
        self.assertEqual(self.exit()["Image"], wine_path(bad))

    def pick_bad_picture(self, path):
        menu.choose(self.app, "Options", "Image", "Select New Image...")
        self.pick_file(path)
        box = self.app.wait_box("Quorvane")
        self.assertEqual(self.box_text(box), "Bitmap image is not valid.")
        self.app.dismiss(box)

    def test_started_from_another_folder_it_keeps_its_settings_beside_the_exe(self):
        self.app = app = Quorvane(self.name(), tools=None)
        folder = os.path.join(app.dir, "current")
        os.makedirs(folder)
        shutil.copy(os.path.join(WIN64, "standin.exe"), os.path.join(folder, "mppenc.exe"))
        self.restart(cwd=folder)
        menu.choose(app, "Encoder", "Radio")
        path, cmd = self.run_one("song.wav")
        self.assertEqual(self.program_and_parameters(cmd)[0], wine_path(os.path.join(folder, "mppenc.exe")))
        self.assertEqual(self.exit()["Switches"], "--radio")
        self.assertEqual(os.listdir(folder), ["mppenc.exe"])

    # ---- options

    def on_top(self):
        return "_NET_WM_STATE_ABOVE" in desktop.net_wm_state(self.app.wid)

    def test_option_items_toggle_their_option_and_mark(self):
        self.enterContext(desktop.NetWmStateKeeper())
        app = self.start(ini=CLEAR_OF_CONSOLE)
        self.assertTrue(self.on_top())
        self.assertEqual(menu.choose(app, "Options", "Stay On Top"), {"Stay On Top"})
        self.wait_for(lambda: not self.on_top(), "still in the topmost band")
        self.assertEqual(menu.choose(app, "Options", "Delete Source Files"), set())
        self.assertEqual(menu.choose(app, "Options", "Minimize DOS Window"), {"Delete Source Files"})
        self.assertEqual(menu.choose(app, "Options", "Parallel Runs"),
                         {"Delete Source Files", "Minimize DOS Window"})
        self.assertEqual(menu.choose(app, "Options", "Parallel Runs"),
                         {"Delete Source Files", "Minimize DOS Window", "Parallel Runs"})
        self.assertEqual(self.marks("Options"), {"Delete Source Files", "Minimize DOS Window"})
        settings = self.exit()
        self.assertEqual((settings["StayOnTop"], settings["DeleteSource"], settings["Minimize"],
                          settings["Parallel"]), ("0", "1", "1", "0"))

        self.restart()
        self.assertFalse(self.on_top())
        for item, marked, above in (("Stay On Top", set(), True), ("Stay On Top", {"Stay On Top"}, False)):
            self.assertEqual(menu.choose(app, "Options", item) - {"Delete Source Files",
                                                                   "Minimize DOS Window"}, marked)
            self.wait_for(lambda: self.on_top() == above, "Stay On Top did not reach the window")
        self.assertEqual(self.marks("Options"), {"Delete Source Files", "Minimize DOS Window"})
        # Both reach the next run: the warning before deleting, the console minimised.
        song = app.file("song.wav")
        self.assertEqual(app.drop(song), desktop.DROP_DONE)
        box = app.wait_box("Warning - Source Files Will Be Deleted")
        self.press(box, "n")  # keeps Delete Source on
        desktop.wait_gone(box.id)
        self.assertEqual(app.wait_runs(1)[0]["show"], SW_SHOWMINNOACTIVE)
        self.wait_for(lambda: not app.tools_running(), "the tool did not end")
        for item in ("Delete Source Files", "Minimize DOS Window"):
            menu.choose(app, "Options", item)
        self.assertEqual(self.marks("Options"), set())
        path, cmd = self.run_one("again.wav")  # no warning now
        self.assertEqual(app.runs()[-1]["show"], SW_SHOWNOACTIVATE)
        settings = self.exit()
        self.assertEqual((settings["StayOnTop"], settings["DeleteSource"], settings["Minimize"]),
                         ("0", "0", "0"))

    # ---- output folder

    def pick_folder(self, path):
        """Types `path` into the folder picker's name field and takes it: Enter
        opens the folder, and Enter on an empty name then picks the one open."""
        dialog = self.app.wait_box("Please specify a directory")
        time.sleep(1)
        desktop.type_text(wine_path(path))
        for _ in range(2):
            desktop.key("Return")
            try:
                desktop.wait_gone(dialog.id, timeout=2)
                return
            except TimeoutError:
                time.sleep(0.5)
        desktop.wait_gone(dialog.id)

    def test_the_output_folder_is_picked_in_the_folder_picker(self):
        app = self.start()
        # (Wine's own picker takes no path of MAX_PATH characters or more, so
        # that a deep folder is picked can only be seen on Windows.)
        out = os.path.join(app.dir, "out")
        other = os.path.join(app.dir, "other")
        strange = os.path.join(app.dir, "曲")
        for folder in (out, other, strange):
            os.makedirs(folder)
        menu.choose(app, "Options", "Output", "Set Output Directory...")
        dialog = app.wait_box("Please specify a directory")
        time.sleep(1)
        self.press(dialog, "Escape")
        desktop.wait_gone(dialog.id)
        self.assertEqual(self.marks("Output", "Options"), {"Use Source Directory"})

        menu.choose(app, "Options", "Output", "Set Output Directory...")
        self.pick_folder(other)
        self.assertEqual(self.marks("Output", "Options"), set())
        song, cmd = self.run_one("song.wav")
        self.assertTrue(os.path.exists(os.path.join(other, "song.mpc")), cmd)

        menu.choose(app, "Options", "Output", "Set Output Directory...")
        self.pick_folder(out)
        song, cmd = self.run_one("song2.wav")
        self.assertTrue(cmd.endswith('"%s"' % wine_path(os.path.join(out, "song2.mpc"))), cmd)

        # A folder the settings file's code page cannot hold is refused.
        menu.choose(app, "Options", "Output", "Set Output Directory...")
        self.pick_folder(strange)
        box = app.wait_box("Quorvane")
        self.assertIn('"%s"' % wine_path(strange), self.box_text(box))
        app.dismiss(box)
        self.assertEqual(self.exit()["OutputDir"], wine_path(out))

        self.restart()
        self.assertEqual(self.marks("Output", "Options"), set())
        menu.choose(app, "Options", "Output", "Use Source Directory")
        self.assertEqual(self.marks("Output", "Options"), {"Use Source Directory"})
        self.assertEqual(self.exit()["OutputDir"], "")

    # ---- what the window tells and keeps

    def test_missing_tools_are_reported_with_the_menu_command_to_use(self):
        app = self.start(tools=None)
        for name, caption, text in (
                ("song.wav", "Encoder Not Available",
                 "MusePack Encoder not found. Please use: \r\nEncoder/Encoder Location...\r\n"
                 "to set the location of the encoder."),
                ("song.mpc", "Decoder Not Available",
                 "MusePack Decoder not found. Please use: \r\nDecoder/Decoder Location...\r\n"
                 "to set the location of the decoder.")):
            self.assertEqual(app.drop(app.file(name)), desktop.DROP_DONE)
            box = app.wait_box(caption)
            time.sleep(0.5)
            self.assertEqual(self.box_text(box), text)
            app.dismiss(box)
        self.assertEqual(app.begun(), 0)

    def test_the_saved_position_follows_a_move_made_by_someone_else(self):
        app = self.start()
        subprocess.run(["xdotool", "windowmove", str(app.wid), "333", "222"], check=True)
        self.wait_for(lambda: app.geometry()[:2] == (333, 222), "the window did not move")
        settings = self.exit()
        self.assertEqual((settings["Left"], settings["Top"]), ("333", "222"))

    # ---- with the real decoder

    def test_clipping_prevention_from_the_menu_decodes_a_real_mpc_in_full(self):
        app = self.start(ini=CLEAR_OF_CONSOLE, tools="real")
        source = make_wav(os.path.join(app.dir, "tone.wav"), gain_db=6)
        mpc = os.path.join(app.dir, "tone.mpc")
        self.assertEqual(app.drop(source), desktop.DROP_DONE)
        app.wait_output(mpc)
        decoded = {}
        for item in ("Default Decoding", "Clipping Prevention"):
            folder = os.path.join(app.dir, item.split()[0].lower())
            os.makedirs(folder)
            menu.choose(app, "Decoder", item)
            copy = shutil.copy(mpc, folder)
            self.assertEqual(app.drop(copy), desktop.DROP_DONE)
            decoded[item] = os.path.join(folder, "tone.wav")
            app.wait_output(decoded[item])
            time.sleep(0.5)
            with open(decoded[item], "rb") as f:
                self.assertEqual(f.read(4), b"RIFF", item)
        self.assertEqual(samples(decoded["Clipping Prevention"]), samples(decoded["Default Decoding"]))
        self.assertEqual(samples(decoded["Default Decoding"]), samples(source))
        self.assertEqual(app.boxes("Quorvane"), [], "a failure was reported")
        self.assertEqual(self.exit()["DecoderSwitches"], "--prev")

if __name__ == "__main__":
    unittest.main()
