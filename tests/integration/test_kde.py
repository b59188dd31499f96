"""The real program in a headless KDE Plasma session (KWin 5.27 and its desktop portals): the portal's
global shortcut, held on a keyboard of the RemoteDesktop portal, dictates into a native Wayland
window through the program's own RemoteDesktop session, and the clipboard comes back, in a US and in a
Dvorak layout; a desktop without the RemoteDesktop portal gives a clear error."""
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

from harness.account import clear_keyring, sign_in_on_disk
from harness.dictation import SENTENCE, speak, start_recording
from harness.kde import HOTKEY, HELPERS, ClipboardKeeper, KdeSession, PortalKeyboard, clipboard
from harness.program import Home, Program, finish_onboarding, install_model, wait_until

needs_services = unittest.skipUnless(os.environ.get("BRANSEL_TEST_SERVICES") == "1",
                                     "needs scripts/with-test-services")
EARLIER = "copied before"


class GtkEntry:
    """A GTK 3 window on Wayland with a focused entry; its text as it changes."""

    def __init__(self, root):
        self.file = root / "gtk-entry.txt"
        env = dict(os.environ, GDK_BACKEND="wayland")
        self.process = subprocess.Popen(["/usr/bin/python3", str(HELPERS / "gtk_entry.py"), "Bransel KDE entry",
                                         str(self.file)], env=env, stderr=subprocess.DEVNULL)
        wait_until(lambda: pathlib.Path(f"{self.file}.focus").exists(), what="the GTK entry's focus")

    def text(self):
        return self.file.read_text(encoding="utf-8") if self.file.exists() else ""

    def close(self):
        self.process.kill()
        self.process.wait(10)


class KdeProgram(unittest.TestCase):
    """The program signed in, in a KDE session of its own, beside a focused GTK entry."""
    portal_dir = None
    layout = None

    def setUp(self):
        self.session = KdeSession(self.portal_dir, self.layout)
        self.addCleanup(self.session.close)
        saved = dict(os.environ)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(saved)))
        os.environ.update(self.session.env)
        self.home = Home()
        self.addCleanup(self.home.remove)
        sign_in_on_disk(self.home)
        self.addCleanup(clear_keyring)
        finish_onboarding(self.home)
        install_model(self.home)
        self.keeper = ClipboardKeeper(EARLIER)
        self.addCleanup(self.keeper.close)
        self.entry = GtkEntry(self.home.root)
        self.addCleanup(self.entry.close)
        self.program = Program(self.home, "--minimized", platform="xcb")
        self.addCleanup(self.program.terminate)
        self.pages = self.program.connect()

    def report(self):
        return f"program log:\n{self.home.log_text()[-3000:]}\nsession log:\n{self.session.log_tail()}"

    def hold_hotkey_and_speak(self):
        try:
            wait_until(lambda: "Desktop shortcut bound" in self.home.log_text(), what="the desktop's shortcut")
        except TimeoutError:
            print(self.report())
            raise
        keyboard = PortalKeyboard()
        self.addCleanup(keyboard.close)
        keyboard.press(*HOTKEY)
        wait_until(lambda: "Audio capture:" in self.home.log_text(), what="the overlay's start_recording")
        speak()
        keyboard.release(*reversed(HOTKEY))


@needs_services
class KdeDictation(KdeProgram):
    def test_the_shortcut_dictates_into_the_gtk_window_and_the_clipboard_comes_back(self):
        self.hold_hotkey_and_speak()
        try:
            wait_until(lambda: self.entry.text() == SENTENCE, timeout=30, what="the text in the GTK entry")
            wait_until(lambda: clipboard() == EARLIER, timeout=8, what="the earlier clipboard text")
        except TimeoutError:
            print(self.report())
            raise
        self.assertEqual(self.entry.text(), SENTENCE)
        # KWin's script named the window the keys went to.
        self.assertIn('Pasting into a window of class "bransel-gtk-entry"', self.home.log_text())


@needs_services
class KdeDictationInDvorak(KdeDictation):
    """The same in a Dvorak layout, where the key that types V in a US layout types K: the paste keys
    go by their symbols."""
    layout = ("us", "dvorak")


def portals_without_remote_desktop():
    """A copy of the installed portal files none of which offers RemoteDesktop (xdg-desktop-portal falls
    back to another desktop's backend, GNOME's where installed, for an interface KDE's lacks)."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix="bransel-portals-"))
    for portal in pathlib.Path("/usr/share/xdg-desktop-portal/portals").glob("*.portal"):
        text = portal.read_text().replace("org.freedesktop.impl.portal.RemoteDesktop;", "")
        (folder / portal.name).write_text(text)
    return folder


@needs_services
class KdeWithoutRemoteDesktop(KdeProgram):
    """A desktop that offers no RemoteDesktop portal: the dictation says why nothing was typed. The
    portal's shortcut would need a RemoteDesktop keyboard too, so the overlay page starts and stops it."""

    def setUp(self):
        self.portal_dir = portals_without_remote_desktop()
        self.addCleanup(shutil.rmtree, self.portal_dir, True)
        super().setUp()

    def test_the_stop_answers_that_the_paste_failed_and_the_log_names_the_portal(self):
        overlay = self.pages["overlay"]
        self.assertEqual(start_recording(overlay), {"ok": True, "value": None})
        speak()
        answer = overlay.invoke("stop_recording")
        self.assertEqual(answer, {"ok": False, "error": "injection_failed"}, self.report())
        self.assertIn("RemoteDesktop.CreateSession failed: No such interface", self.home.log_text())
        self.assertEqual(self.entry.text(), "")


if __name__ == "__main__":
    unittest.main()
