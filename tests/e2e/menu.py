"""The drop window's popup menu as a user works it: opened with a right-click,
walked with the arrow keys, read off the screen (highlight, check marks)."""

import time

import desktop

# Every popup menu of the program; Cancel leads the top level while a batch runs.
TOP = ["Encoder", "Decoder", "Options", "About", "Exit"]
ITEMS = {
    "Encoder": ["Insane", "Extreme", "Standard", "Radio", "Thumb", "Custom Encoding...", "ReplayGain",
                "Encoder Location..."],
    "Decoder": ["Default Decoding", "Clipping Prevention", "Custom Decoding...",
                "Decoder Location..."],
    "Options": ["Stay On Top", "Delete Source Files", "Minimize DOS Window", "Parallel Runs",
                "Skip Files Already Converted", "Open Log", "Output", "Image"],
    "Output": ["Set Output Directory...", "Use Source Directory"],
    "Image": ["Select New Image...", "Use Default Image"],
}

# Wine's menus: 3 px of frame and margin, then one 16 px row an item; the
# check mark or radio dot is drawn left of the caption.
MARGIN, ROW, MARK_WIDTH = 3, 16, 14


def _pixels(menu):
    return desktop.grab(menu.x, menu.y, menu.width, menu.height)


def _at(data, menu, x, y):
    i = (y * menu.width + x) * 3
    return data[i:i + 3]


def rows(menu):
    return (menu.height - 2 * MARGIN) // ROW


def highlighted(menu):
    """The index of the highlighted row, or None."""
    data = _pixels(menu)
    background = _at(data, menu, MARGIN + 1, 1)
    for row in range(rows(menu)):
        if _at(data, menu, MARGIN + 1, MARGIN + row * ROW + 1) != background:
            return row
    return None


def marks(menu):
    """For each row, whether a check mark or radio dot is drawn on it: ink in
    the mark column in another colour than that row's own background."""
    data = _pixels(menu)
    found = []
    for row in range(rows(menu)):
        top = MARGIN + row * ROW
        background = _at(data, menu, MARGIN, top)
        ink = sum(1 for y in range(top, top + ROW) for x in range(MARGIN, MARGIN + MARK_WIDTH)
                  if _at(data, menu, x, y) != background)
        found.append(ink > 0)
    return found


def _select(menu, index, now=None):
    """Moves the highlight to row `index` from row `now` (None: no row yet),
    one key at a time: a key is pressed once the one before it shows. Keys
    sent ahead of a busy Wine would be read back as not yet taken, pressed
    again, and overshoot (the menu wraps). A key that never shows was lost
    and is pressed again."""
    for _ in range(2 * len(ITEMS["Encoder"]) + 8):
        if now == index:
            return
        down = now is None or now < index
        wanted = 0 if now is None else now + (1 if down else -1)
        desktop.key("Down" if down else "Up")
        try:
            desktop.poll(lambda: highlighted(menu) == wanted, 3, "")
        except TimeoutError:
            pass
        now = highlighted(menu)
        if now is None:  # read while Wine redraws it: once more
            time.sleep(0.2)
            now = highlighted(menu)
    raise TimeoutError("row %d of the menu was not reached" % index)


def open_path(app, *path, running=False):
    """Opens the menu and highlights the item at `path` ("Options", "Output",
    "Use Source Directory"), opening the submenus on the way. Returns the
    window of the innermost menu."""
    items = (["Cancel"] if running else []) + TOP
    # A tool's console takes the keyboard when it opens and leaves it nowhere
    # when it goes: a click gives it back to the window, whose menu then gets it.
    desktop.move(*app.center())
    desktop.click()
    time.sleep(0.3)
    menu = app.open_menu()
    now = None
    for depth, name in enumerate(path):
        _select(menu, items.index(name), now)
        if depth == len(path) - 1:
            return menu
        before = {w.id for w in desktop.windows()}
        submenu = None
        for _ in range(3):
            desktop.key("Right")
            try:
                submenu = desktop.poll(lambda: [w for w in desktop.windows() if w.id not in before
                                                and w.mapped and w.override_redirect],
                                       1.5, "no submenu")[-1]
                break
            except TimeoutError:
                pass
        if submenu is None:
            raise TimeoutError("the %s submenu did not open" % name)
        # Opened from the keyboard, a submenu highlights its first item.
        desktop.poll(lambda: highlighted(submenu) == 0, 5, "the %s submenu was not drawn" % name)
        menu, items, now = submenu, ITEMS[name], 0
    return menu


def _marked(menu, items):
    return {item for item, marked in zip(items, marks(menu)) if marked}


def choose(app, *path, running=False):
    """Chooses the item at `path` with Return, as a user does. Returns the
    captions that carried a mark in its menu just before."""
    menu = open_path(app, *path, running=running)
    before = _marked(menu, ITEMS[path[-2]] if len(path) > 1 else TOP)
    desktop.key("Return")
    desktop.wait_gone(menu.id)
    return before


def submenu_marks(app, name, *parents, running=False):
    """Which items of the submenu `name` (below `parents`) carry a mark, by caption."""
    menu = open_path(app, *parents, name, ITEMS[name][0], running=running)
    found = _marked(menu, ITEMS[name])
    app.close_menu(menu)
    return found
