"""Fast looks at the screen for timing: one Xlib connection kept open and
XGetImage of a small region of the root window, about a millisecond a look
where desktop.grab (an ImageMagick process) takes far longer than what it
would time."""

import ctypes
import ctypes.util
import os


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int)]  # the rest is not read


_ZPIXMAP = 2
_ALL_PLANES = ctypes.c_ulong(~0 & 0xFFFFFFFFFFFFFFFF)


class Screen:
    def __init__(self, display=None):
        self._x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
        x = self._x
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(_XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XGetPixel.restype = ctypes.c_ulong
        x.XGetPixel.argtypes = [ctypes.POINTER(_XImage), ctypes.c_int, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        name = (display or os.environ["DISPLAY"]).encode()
        self._display = x.XOpenDisplay(name)
        if not self._display:
            raise RuntimeError("cannot open display %s" % name.decode())
        self._root = x.XDefaultRootWindow(self._display)

    def close(self):
        if self._display:
            self._x.XCloseDisplay(self._display)
            self._display = None

    def all_white(self, x, y, points):
        """Whether every (dx, dy) in points is white in the region at root (x, y)."""
        width = max(p[0] for p in points) + 1
        height = max(p[1] for p in points) + 1
        image = self._x.XGetImage(self._display, self._root, x, y, width, height, _ALL_PLANES, _ZPIXMAP)
        if not image:
            raise RuntimeError("XGetImage %dx%d+%d+%d failed" % (width, height, x, y))
        try:
            return all(self._x.XGetPixel(image, px, py) & 0xFFFFFF == 0xFFFFFF for px, py in points)
        finally:
            self._x.XDestroyImage(image)

    def region(self, x, y, width, height):
        """The pixels of a region of the root window as they are stored, to
        compare with another look of it: one copy, no call per pixel."""
        image = self._x.XGetImage(self._display, self._root, x, y, width, height, _ALL_PLANES, _ZPIXMAP)
        if not image:
            raise RuntimeError("XGetImage %dx%d+%d+%d failed" % (width, height, x, y))
        try:
            return ctypes.string_at(image.contents.data, image.contents.bytes_per_line * height)
        finally:
            self._x.XDestroyImage(image)
