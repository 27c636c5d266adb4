"""The drop window's face read from one grab of the screen: the progress bar
along its bottom edge, the bottom label as words of glyphs, the caption.

Text is read by its shape, not by character: two labels showing the same
text in the same font have the same glyph bitmaps wherever they are placed."""

import subprocess

import desktop

SIZE = 119
WHITE = b"\xff\xff\xff"
NAVY = b"\x00\x00\x80"
# Window coordinates, inside the 1 px border.
CAPTION = (1, 10, 117, 16)
PICTURE = (36, 34, 48, 48)
LABEL = (1, 90, 117, 13)
BAR = (1, 115, 117, 3)
# Where the pointer rests while the window is looked at: no tooltip over it.
AWAY = (1015, 760)


class Look:
    def __init__(self, pixels):
        if len(pixels) != SIZE * SIZE * 3:
            raise ValueError("not a grab of the whole window")
        self.pixels = pixels

    @classmethod
    def of(cls, app):
        x, y, _, _ = app.geometry()
        return cls(desktop.grab(x, y, SIZE, SIZE))

    def __eq__(self, other):
        return self.pixels == other.pixels

    def __hash__(self):
        return hash(self.pixels)

    def rows(self, area):
        x, y, w, h = area
        return [self.pixels[((y + r) * SIZE + x) * 3:((y + r) * SIZE + x + w) * 3] for r in range(h)]

    def region(self, area):
        return b"".join(self.rows(area))

    def masked(self, *areas):
        """The pixels with `areas` left out."""
        rows = [self.pixels[r * SIZE * 3:(r + 1) * SIZE * 3] for r in range(SIZE)]
        for x, y, w, h in areas:
            for r in range(y, y + h):
                rows[r] = rows[r][:x * 3] + b"-" * (w * 3) + rows[r][(x + w) * 3:]
        return b"".join(rows)

    def without_picture(self):
        """The pixels but the picture's (it blinks during a run)."""
        return self.masked(PICTURE)

    def bar(self):
        """Filled length of the progress bar: a navy run from the left on white, the
        same on each of its rows (0 when it is hidden)."""
        rows = self.rows(BAR)
        width = BAR[2]
        filled = 0
        while filled < width and rows[0][filled * 3:filled * 3 + 3] == NAVY:
            filled += 1
        expected = NAVY * filled + WHITE * (width - filled)
        if any(row != expected for row in rows):
            raise AssertionError("the bar is not a navy run from the left:\n" + self.ascii(BAR))
        return filled

    def ink(self, area):
        """Per column of `area`, a bit mask of its pixels that are not white."""
        rows = self.rows(area)
        masks = []
        for c in range(area[2]):
            mask = 0
            for r, row in enumerate(rows):
                if row[c * 3:c * 3 + 3] != WHITE:
                    mask |= 1 << r
            masks.append(mask)
        return masks

    def ink_width(self, area):
        columns = [c for c, mask in enumerate(self.ink(area)) if mask]
        return columns[-1] - columns[0] + 1 if columns else 0

    def words(self, area=LABEL, space=6):
        """The text in `area` as words (split at `space` or more blank columns), each a
        tuple of glyphs (split at blank columns), each a tuple of column masks."""
        words, word, glyph, blank = [], [], [], 0
        for mask in self.ink(area) + [0] * space:
            if mask:
                if blank >= space and word:
                    words.append(tuple(word))
                    word = []
                glyph.append(mask)
                blank = 0
            else:
                if glyph:
                    word.append(tuple(glyph))
                    glyph = []
                blank += 1
        if word:
            words.append(tuple(word))
        return words

    def ascii(self, area):
        return "\n".join("".join("." if row[c:c + 3] == WHITE else "#" for c in range(0, len(row), 3))
                         for row in self.rows(area))

    def save(self, path):
        """The window as a PNG file."""
        subprocess.run(["convert", "-size", "%dx%d" % (SIZE, SIZE), "-depth", "8", "rgb:-", path],
                       input=self.pixels, check=True)


class Count:
    """The bottom label read as "n / count", maybe followed by a percentage; the
    parts are glyph bitmaps (one digit each: the tests' batches are short)."""

    def __init__(self, words, picture=""):
        if len(words) not in (1, 2) or len(words[0]) != 3:
            raise AssertionError("the bottom label is no \"n / count\"" + picture)
        self.number, self.slash, self.count = words[0]
        self.percent = words[1] if len(words) == 2 else None

    @classmethod
    def of(cls, look):
        return cls(look.words(LABEL), ":\n" + look.ascii(LABEL))

    def reads(self, number, count):
        """Whether it shows `number` / `count`, glyphs read elsewhere."""
        return (self.number, self.count) == (number, count)

    def key(self):
        return (self.number, self.slash, self.count, self.percent)


def wait_for(what, timeout, describe):
    """Polls `what` until it gives something true, which it returns; fails the test after `timeout`."""
    return desktop.poll(what, timeout, describe, AssertionError)


def wait_look(app, condition, timeout, describe):
    """The first look of the window that meets `condition`."""
    def looked():
        look = Look.of(app)
        return look if condition(look) else None
    return wait_for(looked, timeout, describe)


def text_size(text, font_pattern, pixels):
    """(width, height) of the ink of `text` drawn by ImageMagick in the font that
    fontconfig gives for `font_pattern` at `pixels` px: a reference drawn outside
    the program, to within a pixel or two of hinting."""
    font = subprocess.run(["fc-match", "-f", "%{file}", font_pattern], check=True,
                          capture_output=True, text=True).stdout
    out = subprocess.run(["convert", "-density", "72", "-font", font, "-pointsize", str(pixels),
                          "label:" + text, "-trim", "-format", "%w %h", "info:-"],
                         check=True, capture_output=True, text=True).stdout
    w, h = out.split()
    return int(w), int(h)
