"""The test services' X server: windows found by xdotool, a focused text field in another program,
and an X server of a test's own."""
import contextlib
import os
import pathlib
import random
import re
import shutil
import struct
import subprocess
import unittest
import zlib

from .program import binary, wait_until


needs_services = unittest.skipUnless(
    os.environ.get("DISPLAY") and os.environ.get("PULSE_RUNTIME_PATH") and shutil.which("secret-tool"),
    "needs the test services (scripts/with-test-services)")


def find_windows(*criteria, env=None):
    """The ids of the X windows that `xdotool search` finds with `criteria`."""
    return subprocess.run(["xdotool", "search", *criteria], capture_output=True, text=True, env=env).stdout.split()


def program_windows(*options, env=None):
    """The ids of the X windows titled with the program's name; `options` such as "--onlyvisible"."""
    return find_windows(*options, "--name", "^Bransel TTS$", env=env)


def window_hints(window, env=None):
    """The window's WM_HINTS and _NET_WM_STATE as xprop prints them: "Initial state is Iconic State."
    in a window that asks to start minimised (a window manager then iconifies it)."""
    return subprocess.run(["xprop", "-id", window, "WM_HINTS", "_NET_WM_STATE"], capture_output=True, text=True,
                          env=env).stdout


def window_geometry(window, env=None):
    """(x, y, width, height) of the window on the screen."""
    info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True, env=env).stdout
    field = lambda name: int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))
    return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"))


class TextField:
    """The helper window with a focused text field; it reports the field and the clipboard."""

    def __init__(self, home, clipboard_text):
        helper = pathlib.Path(binary()).parent / "tests" / "helpers" / "text_field"
        self.lines_file = home.root / "text-field.txt"
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", HOME=str(home.home))
        with open(self.lines_file, "wb") as out:
            self.process = subprocess.Popen([str(helper), clipboard_text], stdout=out,
                                            stderr=subprocess.DEVNULL, env=env)
        wait_until(lambda: "ready" in self.lines(), what="the text field")
        window = wait_until(lambda: find_windows("--name", "^Bransel test field$"), what="the text field's window")[0]
        self.window = window
        self.focus()

    def focus(self):
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window], check=True)

    def lines(self):
        """The complete lines so far: the helper may be writing the last one."""
        written = self.lines_file.read_bytes() if self.lines_file.exists() else b""
        return written[:written.rfind(b"\n") + 1].decode("utf-8").splitlines()

    def all(self, prefix):
        return [line[len(prefix):] for line in self.lines() if line.startswith(prefix)]

    def last(self, prefix):
        found = self.all(prefix)
        return found[-1] if found else None

    def close(self):
        self.process.kill()
        self.process.wait(10)


@contextlib.contextmanager
def private_display(width, height):
    """An X server of its own with one screen of the given size, and no window manager."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
                               "-nolisten", "tcp"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        with os.fdopen(read_end) as numbers:
            yield ":" + numbers.readline().strip()
    finally:
        server.terminate()
        server.wait(10)


def png_image(width, height):
    """A PNG of random RGB pixels."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + random.randbytes(width * 3) for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
