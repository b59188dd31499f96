"""The real program beside a headless GNOME 48 session (gnome-shell in a Debian 13 chroot) and its desktop
portals: the portal's global shortcut, held on a keyboard of Mutter's, dictates into a native GTK window
(also in a Dvorak layout) through the program's RemoteDesktop session and its Clipboard portal, and the
clipboard comes back; a release whose modifier went up first still ends the recording; with the hotkey
screen's switch on it pastes into a terminal; GNOME 45-47's custom shortcut, added by the hotkey
screen, runs the hotkey; the remote-control consent is asked by the onboarding's permission step, asked again after a refusal, and
never by a dictation, which without it types nothing and says why in the overlay."""
import json
import os
import pathlib
import subprocess
import tempfile
import unittest
import uuid

from harness import (SENTENCE, Home, Program, click_button, finish_onboarding, hotkey_sender, install_model,
                     needs_services, page_text, png_image, screen_of, speak, start_recording, wait_until)
from harness.account import clear_keyring, sign_in_on_disk
from harness.gnome import HELPERS, ROOT as GNOME_ROOT, GnomeSession, SessionUserLaunch, mutter_keyboard
from harness.program import DEFAULT_SETTINGS

OVERLAY_STATUS = "document.querySelector('[data-status]')?.dataset.status ?? null"
STEP = "document.querySelector('[data-step]')?.dataset.step ?? null"

# evdev key codes
KEY_LEFTCTRL, KEY_F9 = 29, 67
HOTKEY = "ControlLeft+F9"
EARLIER = "copied before"
TOKEN_SERVICE, TOKEN_ACCOUNT = "com.bransel.tts.desktop-auth", "remote-desktop-restore-token"


class GtkClipboardEntry:
    """A focused GTK 3 window on the session's Wayland display (or, with `backend` "x11", its XWayland)
    with an entry, which also copies and reads the clipboard as the focused window."""
    TITLE = "Bransel GNOME entry"

    def __init__(self, root, backend="wayland"):
        self.file = root / f"gtk-entry-{backend}.txt"
        env = dict(os.environ, GDK_BACKEND=backend)
        self.process = subprocess.Popen(["/usr/bin/python3", str(HELPERS / "gtk_entry.py"), self.TITLE,
                                         str(self.file), "--clipboard"], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        wait_until(lambda: pathlib.Path(f"{self.file}.focus").exists(), what="the GTK entry's focus")

    def ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def text(self):
        return self.file.read_text(encoding="utf-8") if self.file.exists() else ""

    def close(self):
        self.process.stdin.close()
        self.process.kill()
        self.process.wait(10)


def kept_consent():
    """The restore token the program keeps in the keyring, "" where there is none."""
    return subprocess.run(["secret-tool", "lookup", "service", TOKEN_SERVICE, "account", TOKEN_ACCOUNT],
                          capture_output=True, text=True).stdout


class FootTerminal:
    """foot, a terminal, focused on the session's display, its shell writing what it reads, raw, to a
    file: Control+V reaches it as the control character ^V, and only Control+Shift+V pastes."""
    APP_ID = "bransel-foot"

    def __init__(self, root, session):
        self.file = root / "foot.txt"
        self.process = subprocess.Popen(["foot", "-a", self.APP_ID, "--", "bash", "-c",
                                         f"stty -icanon -echo; exec cat > {self.file}"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: session.focused_app_id() == self.APP_ID, timeout=20, what="foot's focus")

    def text(self):
        return self.file.read_text(encoding="utf-8") if self.file.exists() else ""

    def close(self):
        self.process.kill()
        self.process.wait(10)


class GnomeProgram(unittest.TestCase):
    """The program signed in, beside the GNOME session, its shortcut bound, (unless `onboarded` is
    false) onboarding finished and (unless `consent` is false) its remote-control consent kept, with a
    focused GTK entry (`terminal`: foot instead); in the layout of `input_source` (GNOME's default US
    one when None). `older` makes the session one of GNOME 45-47: no GlobalShortcuts portal, and
    GNOME's daemon of custom shortcuts running, which may run the program's hotkey sender."""
    consent = True
    onboarded = True
    input_source = None
    terminal = False
    older = False

    def setUp(self):
        sender = pathlib.Path(hotkey_sender()).resolve()
        self.session = GnomeSession(share=[sender.parent] if self.older else [])
        self.addCleanup(self.session.close)
        saved = dict(os.environ)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(saved)))
        os.environ.update({k: v for k, v in self.session.env.items() if not k.startswith("GNOME_SESSION_")})
        self.session.install_desktop_file()
        if self.older:
            self.session.hide_global_shortcuts()
            self.session.start_media_keys(sender)
        else:
            self.session.bind_shortcut("<Control>F9")
        if self.input_source:
            self.session.set_input_source(self.input_source)
        self.home = Home()
        self.addCleanup(self.home.remove)
        sign_in_on_disk(self.home)
        self.addCleanup(clear_keyring)
        finish_onboarding(self.home)
        settings = (self.home.data_dir / "settings.json")
        if not self.onboarded:
            settings.write_text(json.dumps(dict(json.loads(settings.read_text()), onboardingComplete=False)))
        settings.write_text(settings.read_text().replace(DEFAULT_SETTINGS["hotkey"], HOTKEY))
        install_model(self.home)
        if self.consent:
            # "forgotten": a consent the keyring keeps and GNOME no longer knows.
            token = str(uuid.uuid4()) if self.consent == "forgotten" else self.session.grant_remote_control()
            subprocess.run(["secret-tool", "store", "--label", "Bransel TTS", "service", TOKEN_SERVICE, "account",
                            TOKEN_ACCOUNT], input=token, text=True, check=True)
        # The headless seat has a keyboard only while a remote-control session gives it one: without one
        # no window has the keyboard focus.
        self.keyboard = mutter_keyboard()
        self.addCleanup(self.keyboard.close)
        self.entry = FootTerminal(self.home.root, self.session) if self.terminal else GtkClipboardEntry(self.home.root)
        self.addCleanup(self.entry.close)
        launch = SessionUserLaunch(self.home)
        self.addCleanup(launch.close)
        env = dict(launch.env)
        if self.older:
            # The sender the daemon runs finds the program's socket in the session's runtime folder;
            # the program's gsettings reads the session's settings and knows GNOME's schemas.
            env.update({"XDG_RUNTIME_DIR": str(self.session.runtime_dir),
                        "GSETTINGS_SCHEMA_DIR": str(GNOME_ROOT / "usr/share/glib-2.0/schemas")})
            dconf = self.session.user_file(".config/dconf/.made", "").parent
            self.home.config.mkdir(parents=True, exist_ok=True)
            (self.home.config / "dconf").symlink_to(dconf)
        self.program = Program(self.home, "--minimized", platform="xcb", launcher=launch.launcher, env=env)
        self.addCleanup(self.program.terminate)
        self.pages = self.program.connect()

    def report(self):
        return f"program log:\n{self.home.log_text()[-6000:]}\nsession log:\n{self.session.log_tail()}"

    def wait_for(self, predicate, what, timeout=20):
        try:
            return wait_until(predicate, timeout=timeout, what=what)
        except TimeoutError:
            print(self.report())
            raise

    def hold_hotkey_and_speak(self, release_order=(KEY_F9, KEY_LEFTCTRL)):
        self.wait_for(lambda: "Desktop shortcut bound" in self.home.log_text(), "the desktop's shortcut")
        started = self.home.log_text().count("Audio capture:")
        self.keyboard.press(KEY_LEFTCTRL, KEY_F9)
        self.wait_for(lambda: self.home.log_text().count("Audio capture:") > started, "the recording's start")
        speak()
        self.keyboard.release(*release_order)

    def copy(self, line):
        self.assertEqual(self.entry.ask(line), "ok")

    def dialogs(self):
        """The titles of the session's windows besides the entry and the program's own."""
        return [t for t in self.session.window_titles() if t != GtkClipboardEntry.TITLE and "Bransel" not in (t or "")]


@needs_services
class GnomeDictation(GnomeProgram):
    def test_the_shortcut_dictates_into_the_gtk_window_and_the_text_comes_back(self):
        self.copy(f"copy-text {EARLIER}")
        self.hold_hotkey_and_speak()
        self.wait_for(lambda: self.entry.text() == SENTENCE, "the text in the GTK entry", timeout=30)
        self.wait_for(lambda: self.entry.ask("text") == f'"{EARLIER}"', "the earlier clipboard text", timeout=10)
        self.assertEqual(self.entry.text(), SENTENCE)
        self.assertIn("Pasting into a window", self.home.log_text())

    def test_an_image_on_the_clipboard_comes_back(self):
        image = pathlib.Path(tempfile.mkstemp(suffix=".png", dir=self.home.root)[1])
        image.write_bytes(png_image(64, 48))
        self.copy(f"copy-image {image}")
        before = self.entry.ask("image")
        self.assertNotEqual(before, "none")
        self.hold_hotkey_and_speak()
        self.wait_for(lambda: self.entry.text() == SENTENCE, "the text in the GTK entry", timeout=30)
        self.wait_for(lambda: self.entry.ask("image") == before, "the earlier image", timeout=10)

    def test_a_release_whose_modifier_went_up_first_ends_the_recording(self):
        # Held past GNOME's repeat delay; Control up before F9: GNOME sends no Deactivated.
        self.hold_hotkey_and_speak(release_order=(KEY_LEFTCTRL, KEY_F9))
        self.wait_for(lambda: self.entry.text() == SENTENCE, "the text in the GTK entry", timeout=30)


@needs_services
class GnomeDictationInDvorak(GnomeProgram):
    """A Dvorak layout, where the key that types V in a US layout types K: the paste keys are found in
    the seat's keymap."""
    input_source = "us+dvorak"

    def test_the_shortcut_dictates_into_the_gtk_window(self):
        self.hold_hotkey_and_speak()
        self.wait_for(lambda: self.entry.text() == SENTENCE, "the text in the GTK entry", timeout=30)
        self.assertNotIn("Sending the paste keys of a US layout", self.home.log_text())


@needs_services
class GnomeTerminal(GnomeProgram):
    """foot has the focus, which GNOME names to no program."""
    terminal = True

    def test_with_the_hotkey_screens_switch_on_a_dictation_pastes_into_the_terminal(self):
        settings = self.pages["settings"]
        self.wait_for(lambda: screen_of(settings) == "MainShell", "the main shell")
        self.assertTrue(click_button(settings, "Settings"))
        switch = "document.querySelector('[role=\"switch\"][aria-label=\"Paste with Ctrl+Shift+V\"]')"
        self.wait_for(lambda: settings.evaluate(f"!!{switch}"), "the paste keys' switch")
        settings.evaluate(f"{switch}.click()")
        stored = self.home.data_dir / "settings.json"
        self.wait_for(lambda: json.loads(stored.read_text())["pasteWithCtrlShiftV"] is True, "the stored choice")
        self.hold_hotkey_and_speak()
        self.wait_for(lambda: self.entry.text() == SENTENCE, "the text in foot", timeout=30)
        self.assertIn('Pasting into a window of class "" with Control+Shift+V', self.home.log_text())


MEDIA_KEYS = "org.gnome.settings-daemon.plugins.media-keys"
ENTRY = f"{MEDIA_KEYS}.custom-keybinding:/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/"
OURS = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/bransel-tts/"
MINE = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/"


@needs_services
class GnomeCustomShortcut(GnomeProgram):
    """GNOME 45-47: no GlobalShortcuts portal; the user has a custom shortcut of their own."""
    older = True

    def test_the_added_custom_shortcut_keeps_the_users_and_its_keys_toggle_a_dictation(self):
        self.session.run("gsettings", "set", f"{ENTRY}custom0/", "name", "'Terminal'")
        self.session.run("gsettings", "set", f"{ENTRY}custom0/", "command", "'kgx'")
        self.session.run("gsettings", "set", f"{ENTRY}custom0/", "binding", "'<Super>t'")
        self.session.run("gsettings", "set", MEDIA_KEYS, "custom-keybindings", f"['{MINE}']")
        settings = self.pages["settings"]
        self.wait_for(lambda: screen_of(settings) == "MainShell", "the main shell")
        self.assertTrue(click_button(settings, "Settings"))
        self.wait_for(lambda: click_button(settings, "Add shortcut to GNOME"), "the button that adds the shortcut")
        self.wait_for(lambda: "Added." in page_text(settings), "the shortcut added")
        # Twice: the entry is added once.
        self.assertTrue(click_button(settings, "Add shortcut to GNOME"))
        self.wait_for(lambda: "Added." in page_text(settings), "the shortcut added again")
        self.assertEqual(self.session.gsettings_get(MEDIA_KEYS, "custom-keybindings"), f"['{MINE}', '{OURS}']")
        self.assertEqual(self.session.gsettings_get(f"{ENTRY}bransel-tts/", "binding"), "'<Control>F9'")
        self.assertEqual(self.session.gsettings_get(f"{ENTRY}bransel-tts/", "command"),
                         f"'{pathlib.Path(hotkey_sender()).resolve()} toggle'")
        self.assertEqual(self.session.gsettings_get(f"{ENTRY}custom0/", "binding"), "'<Super>t'")

        self.keyboard.press(KEY_LEFTCTRL, KEY_F9)
        self.keyboard.release(KEY_F9, KEY_LEFTCTRL)
        self.wait_for(lambda: "Audio capture:" in self.home.log_text(), "the recording's start")
        speak()
        self.keyboard.press(KEY_LEFTCTRL, KEY_F9)
        self.keyboard.release(KEY_F9, KEY_LEFTCTRL)
        self.wait_for(lambda: self.entry.text() == SENTENCE, "the text in the GTK entry", timeout=30)


@needs_services
class GnomeConsentMissing(GnomeProgram):
    """No consent kept: a dictation asks nothing."""
    consent = False

    def test_a_dictation_types_nothing_says_why_in_the_overlay_and_opens_no_dialog(self):
        self.copy(f"copy-text {EARLIER}")
        overlay = self.pages["overlay"]
        self.hold_hotkey_and_speak()
        self.wait_for(lambda: overlay.evaluate(OVERLAY_STATUS) == "error", "the overlay's error", timeout=30)
        self.assertIn("Paste not allowed", page_text(overlay))
        self.assertEqual(self.dialogs(), [], self.report())
        self.assertEqual(self.entry.text(), "")
        self.assertEqual(self.entry.ask("text"), f'"{EARLIER}"')
        self.assertIn("No consent to the desktop's remote control is kept", self.home.log_text())
        self.assertNotIn("Remote-control session opened", self.home.log_text())
        main = self.pages["settings"]
        self.wait_for(lambda: screen_of(main) == "MainShell", "the main shell")
        self.assertTrue(click_button(main, "Settings"))
        self.wait_for(lambda: "Ask again" in page_text(main), "the settings' offer to ask again")


@needs_services
class GnomeConsentForgotten(GnomeProgram):
    """The keyring keeps a consent GNOME forgot: GNOME asks again when the dictation opens its session."""
    consent = "forgotten"

    def test_the_dictation_beneath_the_dialog_types_nothing_and_the_next_one_asks_nothing(self):
        self.hold_hotkey_and_speak()
        self.wait_for(self.dialogs, "the consent dialog")
        self.session.accept_remote_control(self.keyboard)
        overlay = self.pages["overlay"]
        self.wait_for(lambda: overlay.evaluate(OVERLAY_STATUS) == "error", "the overlay's error", timeout=30)
        self.assertIn("asked for its consent to remote control again", self.home.log_text())
        self.assertEqual(self.entry.text(), "")
        self.wait_for(lambda: self.dialogs() == [], "the dialog's end")
        self.hold_hotkey_and_speak()
        self.wait_for(lambda: self.entry.text() == SENTENCE, "the text in the GTK entry", timeout=30)
        self.assertEqual(self.dialogs(), [])


@needs_services
class GnomePermissionStep(GnomeProgram):
    """Onboarding not finished, no consent kept: the permission step asks for it through the real window."""
    consent = False
    onboarded = False

    def open_permission_step(self):
        main = self.pages["settings"]
        self.wait_for(lambda: click_button(main, "Get Started"), "the welcome step")
        self.wait_for(lambda: click_button(main, "Continue"), "the hotkey step")
        self.wait_for(lambda: main.evaluate(STEP) == "permissions", "the permission step")
        self.assertIn("Allow Remote Interaction", page_text(main))
        return main

    def ask(self, main):
        """Presses the step's button; the desktop's dialog."""
        self.assertTrue(click_button(main, "Allow"))
        return self.wait_for(self.dialogs, "the consent dialog")[0]

    def test_the_step_asks_and_asks_again_after_a_refusal(self):
        main = self.open_permission_step()
        self.assertEqual(self.dialogs(), [])  # nothing asked before the button
        for _ in range(2):
            dialog = self.ask(main)
            self.session.close_windows_of(dialog)
            self.wait_for(lambda: "Allow" in [b.strip() for b in main.evaluate(
                "[...document.querySelectorAll('button:not([disabled])')].map(b => b.textContent)")],
                "the step's button again")
        self.assertEqual(kept_consent(), "")
        self.assertIn("The desktop's remote control was not allowed", self.home.log_text())

    def test_after_the_consent_a_dictation_types_the_exact_text_with_no_dialog(self):
        main = self.open_permission_step()
        self.ask(main)
        self.session.accept_remote_control(self.keyboard)
        self.wait_for(lambda: self.dialogs() == [], "the dialog's end")
        self.wait_for(kept_consent, "the consent in the keyring")
        self.wait_for(lambda: click_button(main, "Continue"), "the step's Continue")
        overlay = self.pages["overlay"]
        self.assertEqual(start_recording(overlay), {"ok": True, "value": None})
        speak()
        answer = overlay.invoke("stop_recording")
        self.assertTrue(answer["ok"], f"{answer}\n{self.report()}")
        self.wait_for(lambda: self.entry.text() == SENTENCE, "the text in the GTK entry")
        self.assertEqual(self.dialogs(), [])


if __name__ == "__main__":
    unittest.main()
