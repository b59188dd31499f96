"""The real program beside a headless GNOME 43 (Debian 12's Mutter and its desktop portals), which has no
Clipboard portal and no GlobalShortcuts portal, and a RemoteDesktop portal without restore tokens: the
program chooses GNOME's routes, says in its log and on its hotkey screen that this release cannot paste
into native windows and why; a dictation with a native GTK window focused types nothing, asks for no
consent and answers the code the overlay names, and one into an X11 window types the text. One session and one
program for the tests."""
import os
import unittest

from harness import SENTENCE, Home, Program, click_button, finish_onboarding, install_model, speak, start_recording
from harness import needs_services, wait_until
from harness.account import clear_keyring, sign_in_on_disk
from harness.gnome import Gnome43Session, mutter_keyboard
from test_gnome import GtkClipboardEntry

LIMIT = ("This GNOME release cannot paste into native windows: it has no Clipboard portal, which came with "
         "GNOME 45. Dictations paste into X11 (XWayland) windows only.")


@needs_services
class Gnome43(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = Gnome43Session()
        cls.addClassCleanup(cls.session.close)
        saved = dict(os.environ)
        cls.addClassCleanup(lambda: (os.environ.clear(), os.environ.update(saved)))
        os.environ.update(cls.session.env)
        cls.home = Home()
        cls.addClassCleanup(cls.home.remove)
        sign_in_on_disk(cls.home)
        cls.addClassCleanup(clear_keyring)
        finish_onboarding(cls.home)
        install_model(cls.home)
        # The headless seat has a keyboard only while a remote-desktop session gives it one: without one
        # no window has the keyboard focus.
        cls.keyboard = mutter_keyboard()
        cls.addClassCleanup(cls.keyboard.close)
        cls.entry = GtkClipboardEntry(cls.home.root)
        cls.addClassCleanup(cls.entry.close)
        # Its windows on Mutter's XWayland, as on the desktop.
        cls.program = Program(cls.home, "--minimized", platform="xcb")
        cls.addClassCleanup(cls.program.terminate)
        cls.pages = cls.program.connect()

    def report(self):
        return f"program log:\n{self.home.log_text()[-4000:]}\nsession log:\n{self.session.log_tail()}"

    def test_the_log_names_the_routes_and_what_this_release_cannot_do(self):
        log = wait_until(lambda: "Key sender: " in self.home.log_text() and self.home.log_text(),
                         what="the routes in the log")
        self.assertIn(LIMIT, log, self.report())
        self.assertIn("No such interface \u201corg.freedesktop.portal.Clipboard\u201d", log)
        self.assertIn("Session: Wayland (desktop GNOME)", log)
        self.assertIn("Key sender: XTest on XWayland (reaches X windows only)", log)

    def test_the_hotkey_screen_says_it(self):
        main = self.pages["settings"]
        wait_until(lambda: click_button(main, "Settings"), what="the settings button")
        shown = wait_until(lambda: main.evaluate("document.querySelector('[data-testid=\"paste-limit\"]')?.textContent"),
                           what="the paste's limit on the hotkey screen")
        self.assertEqual(shown, LIMIT)

    def test_a_dictation_into_the_gtk_window_types_nothing_and_says_why(self):
        overlay = self.pages["overlay"]
        self.assertEqual(start_recording(overlay), {"ok": True, "value": None})
        speak()
        answer = overlay.invoke("stop_recording")
        # The overlay names this code (its text is the front end's, tested there).
        self.assertEqual(answer, {"ok": False, "error": "paste_unsupported"}, self.report())
        log = self.home.log_text()
        self.assertIn(f"Injection failed: {LIMIT}", log)
        # Nothing asked for a consent: no remote-desktop session of the program's, no dialog.
        self.assertNotIn("Remote-control session", log)
        self.assertEqual(self.entry.text(), "")
        # Nor did the clipboard take the text.
        self.assertEqual(self.entry.ask("text"), "null")

    def test_an_x11_window_gets_the_text(self):
        x11_entry = GtkClipboardEntry(self.home.root, backend="x11")
        self.addCleanup(x11_entry.close)
        overlay = self.pages["overlay"]
        self.assertEqual(start_recording(overlay), {"ok": True, "value": None})
        speak()
        answer = overlay.invoke("stop_recording")
        self.assertTrue(answer["ok"], self.report())
        wait_until(lambda: x11_entry.text() == SENTENCE, what="the text in the X11 entry")


if __name__ == "__main__":
    unittest.main()
