"""The overlay on an X server with no compositing manager: its window is shaped to the pill (no black
box around it) as the pill changes, and it follows a compositor (xcompmgr) that starts or stops later.
With BRANSEL_SCREENSHOT_DIR set, pictures of the idle and the recording overlay are kept there."""
import os
import pathlib
import re
import shutil
import subprocess
import time
import unittest
from unittest import mock

from harness import (Home, Program, clear_keyring, finish_onboarding, install_model, needs_services, private_display,
                     program_windows, sign_in_on_disk, thread_names, wait_until, window_geometry, window_hints)

FULL = (300, 64)
# The overlay's status and its pill's box in the window, [status, x, y, width, height].
PILL_BOX = ("(() => { const p = document.querySelector('[data-overlay-pill]'); if (!p) return null;"
            " const r = p.getBoundingClientRect(); return [document.querySelector('[data-status]').dataset.status,"
            " r.x, r.y, r.width, r.height]; })()")


def overlay_window():
    # Without a window manager the main window, started minimised for want of a tray, stays mapped
    # with the hint that would iconify it.
    ids = [i for i in program_windows("--onlyvisible") if "Initial state is Iconic State." not in window_hints(i)]
    return ids[0] if len(ids) == 1 else None


def bounding_shape(window):
    """(x, y, width, height) of the window's bounding shape; the whole window when it has none."""
    info = subprocess.run(["xwininfo", "-shape", "-id", window], capture_output=True, text=True).stdout
    shaped = re.search(r"Window shape extents:\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)", info)
    if shaped:
        width, height, x, y = (int(v) for v in shaped.groups())
        return x, y, width, height
    size = re.search(r"Width:\s+(\d+)\s+Height:\s+(\d+)", info)
    if "No window shape defined" in info and size:
        return 0, 0, int(size.group(1)), int(size.group(2))
    return None


@needs_services
@unittest.skipUnless(shutil.which("xcompmgr") and shutil.which("xterm"), "needs xcompmgr and xterm")
class OverlayWithoutCompositor(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        sign_in_on_disk(self.home)
        finish_onboarding(self.home)
        install_model(self.home)
        self.pictures = os.environ.get("BRANSEL_SCREENSHOT_DIR")

    def tearDown(self):
        clear_keyring()
        self.home.remove()

    def picture(self, window, name):
        if not self.pictures:
            return
        out = pathlib.Path(self.pictures)
        out.mkdir(parents=True, exist_ok=True)
        time.sleep(1)  # the page paints what the shape already follows
        x, y, _, _ = window_geometry(window)
        # The overlay with some of the desktop around it.
        subprocess.run(["import", "-window", "root", "-crop", f"{FULL[0] + 40}x{FULL[1] + 40}+{x - 20}+{y - 20}",
                        "+repage", str(out / f"{name}.png")], check=True)

    def wait_shape(self, window, accept, what):
        return wait_until(lambda: (lambda s: s if s and accept(s) else None)(bounding_shape(window)), what=what)

    def wait_shape_of_pill(self, window, overlay, statuses, what):
        """Waits for the overlay in one of `statuses` and shaped to its pill's box (within its edge)."""
        def follows():
            box = overlay.evaluate(PILL_BOX)
            shape = bounding_shape(window)
            if not box or box[0] not in statuses or not shape:
                return None
            return shape if all(abs(a - b) <= 2 for a, b in zip(shape, box[1:])) else None
        return wait_until(follows, what=what)

    def test_shaped_to_the_pill_without_a_compositor_and_whole_with_one(self):
        with private_display(1280, 800) as display, mock.patch.dict(os.environ, {"DISPLAY": display}):
            # A desktop behind the overlay, so that a black box would show against it.
            backdrop = subprocess.Popen(["xterm", "-bg", "SteelBlue", "-geometry", "400x200+0+0"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            program = Program(self.home, "--minimized", platform="xcb")
            compositor = None
            held = False
            try:
                overlay = program.connect()["overlay"]
                window = wait_until(overlay_window, what="the overlay window")
                shaped = lambda s: s[2] < FULL[0] and s[3] < FULL[1]
                idle = self.wait_shape(window, lambda s: shaped(s) and 30 <= s[3] <= 36, "the idle pill's shape")
                self.picture(window, "idle-no-compositor")

                compositor = subprocess.Popen(["xcompmgr"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self.wait_shape(window, lambda s: s[2:] == FULL, "the whole window under a compositor")
                self.picture(window, "idle-compositor")
                # The hotkey held: the overlay shows the recording pill.
                wait_until(lambda: "hotkey-grab" in thread_names(program.process.pid), what="the hotkey listener")
                subprocess.run(["xdotool", "keydown", "super+shift+space"], check=True)
                held = True
                wait_until(lambda: "Audio capture:" in self.home.log_text(), what="the recording")
                self.picture(window, "recording-compositor")

                compositor.terminate()
                compositor.wait(10)
                compositor = None
                recording = self.wait_shape(window, lambda s: shaped(s) and 40 <= s[3] <= 44,
                                            "the recording pill's shape once the compositor ends")
                self.assertGreater(recording[2], idle[2])
                self.picture(window, "recording-no-compositor")

                # Released without a compositor: the shape follows the pill through the dictation's end.
                subprocess.run(["xdotool", "keyup", "space", "shift", "super"], check=True)
                held = False
                self.wait_shape_of_pill(window, overlay, ("done", "idle"), "the shape of the finished pill")
                compositor = subprocess.Popen(["xcompmgr"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self.wait_shape(window, lambda s: s[2:] == FULL, "the whole window under a new compositor")
            finally:
                if held:
                    subprocess.run(["xdotool", "keyup", "space", "shift", "super"], check=False)
                if compositor:
                    compositor.terminate()
                    compositor.wait(10)
                program.terminate()
                backdrop.kill()
                backdrop.wait(10)


if __name__ == "__main__":
    unittest.main()
