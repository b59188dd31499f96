"""The main window's pages in the real program: a dictation shows in the workspace as soon as it is
kept, deleting it there empties history.json, a switch on the settings page reaches settings.json
and the overlay window, a switch whose save fails goes back and says why, a dictionary rule or snippet
whose save fails stays typed in its form to be added again, and signing out there brings back the
sign-in screen. With BRANSEL_SCREENSHOT_DIR set, a picture of the refused switch is kept there."""
import base64
import json
import os
import pathlib
import shutil
import unittest

from harness import SENTENCE, SignedInProgram, click_button, needs_services, page_text, screen_of, wait_until

SWITCH = "document.querySelector('[aria-label=\"Smart formatting\"]')"
OTHER_SWITCH = "document.querySelector('[aria-label=\"Completion sound\"]')"

# The add form of each list: its file, its page, and its fields (placeholder, key in the file, text).
ADD_FORMS = [
    ("dictionary", "Dictionary", [("Heard", "from", "gonna"), ("Replace with", "to", "going to")]),
    ("snippets", "Snippets",
     [("Trigger phrase", "trigger", "my address"), ("Expanded text", "expansion", "1 Main St")]),
]


def field(placeholder):
    return f"document.querySelector('[placeholder=\"{placeholder}\"]')"


def form_values(page, fields):
    return [page.evaluate(f"{field(placeholder)}.value") for placeholder, _, _ in fields]


@needs_services
class MainWindowPages(SignedInProgram):
    clipboard_text = "before"
    onboarded = True

    def setUp(self):
        super().setUp()
        self.main = self.pages["settings"]
        wait_until(lambda: screen_of(self.main) == "MainShell", what="the main shell")

    def test_a_dictation_shows_in_the_workspace_and_deleting_it_empties_the_history_file(self):
        self.assertIn("No dictation history yet.", page_text(self.main))
        self.dictate()
        wait_until(lambda: SENTENCE in page_text(self.main), timeout=5, what="the dictation in the workspace")
        history_file = self.home.data_dir / "history.json"
        self.assertEqual([e["text"] for e in json.loads(history_file.read_text())], [SENTENCE])

        self.assertTrue(click_button(self.main, "Delete"))
        wait_until(lambda: json.loads(history_file.read_text()) == [], what="the entry gone from history.json")
        wait_until(lambda: "No dictation history yet." in page_text(self.main), what="the empty workspace")

    def test_a_settings_switch_reaches_the_file_and_the_overlay_and_sign_out_shows_sign_in(self):
        overlay = self.pages["overlay"]
        overlay.record_events("settings-changed")
        self.assertTrue(click_button(self.main, "Settings"))
        wait_until(lambda: self.main.evaluate("!!document.querySelector('[aria-label=\"Completion sound\"]')"),
                   what="the settings page")
        self.main.evaluate("document.querySelector('[aria-label=\"Completion sound\"]').click()")

        settings_file = self.home.data_dir / "settings.json"
        wait_until(lambda: json.loads(settings_file.read_text()).get("playSoundOnComplete") is True,
                   what="playSoundOnComplete in settings.json")
        wait_until(lambda: any(p and p.get("playSoundOnComplete") is True for p in overlay.seen("settings-changed")),
                   what="the change in the overlay window")
        wait_until(lambda: "Saved" in page_text(self.main), timeout=5, what="the Saved notice")

        self.assertTrue(click_button(self.main, "Sign out"))
        wait_until(lambda: screen_of(self.main) == "SignInScreen", what="the sign-in screen")
        self.assertEqual(json.loads((self.home.data_dir / "auth.json").read_text())["status"], "locked")

    def test_a_switch_whose_save_fails_goes_back_to_the_programs_value_and_says_why(self):
        overlay = self.pages["overlay"]
        overlay.record_events("settings-changed")
        settings_file = self.home.data_dir / "settings.json"
        kept = settings_file.read_text()
        # A directory where settings.json belongs makes its save fail, also for root.
        settings_file.unlink()
        settings_file.mkdir()
        self.assertTrue(click_button(self.main, "Settings"))
        wait_until(lambda: self.main.evaluate(f"!!{SWITCH}"), what="the settings page")
        self.assertEqual(self.main.evaluate(f"{SWITCH}.getAttribute('aria-checked')"), "true")
        self.main.evaluate(f"{SWITCH}.click()")

        error = "Not saved: Failed to write settings: Is a directory"
        wait_until(lambda: error in page_text(self.main), timeout=5, what="the error on the page")
        # The one alert on the page, under the switch's title.
        alerts = self.main.evaluate("[...document.querySelectorAll('[role=alert]')]"
                                    ".map(a => [a.innerText, a.parentElement.innerText])")
        self.assertEqual(len(alerts), 1, alerts)
        self.assertEqual(alerts[0][0], error)
        self.assertTrue(alerts[0][1].startswith("Smart formatting"), alerts)
        self.assertEqual(self.main.evaluate(f"{SWITCH}.getAttribute('aria-checked')"), "true")
        self.assertIs(self.main.invoke("get_settings")["value"]["smartFormatting"], True)
        self.assertNotIn("Saved", page_text(self.main))
        self.assertEqual(overlay.seen("settings-changed"), [])
        self.picture("refused-switch")

        # The next kept save, of another switch, clears the error: the file is written whole again.
        settings_file.rmdir()
        settings_file.write_text(kept)
        self.main.evaluate(f"{OTHER_SWITCH}.click()")
        wait_until(lambda: json.loads(settings_file.read_text()).get("playSoundOnComplete") is True,
                   what="playSoundOnComplete on in settings.json")
        wait_until(lambda: error not in page_text(self.main), what="the error gone")
        self.main.evaluate(f"{SWITCH}.click()")
        wait_until(lambda: json.loads(settings_file.read_text()).get("smartFormatting") is False,
                   what="smartFormatting off in settings.json")
        self.assertEqual(self.main.evaluate(f"{SWITCH}.getAttribute('aria-checked')"), "false")

    def test_a_rule_or_snippet_whose_save_fails_stays_in_its_form_to_add_again(self):
        for name, page, fields in ADD_FORMS:
            with self.subTest(name):
                store_file = self.home.data_dir / f"{name}.json"
                kept = store_file.read_text() if store_file.exists() else None
                # A directory where the list's file belongs makes its save fail, also for root.
                store_file.unlink(missing_ok=True)
                store_file.mkdir()
                self.assertTrue(click_button(self.main, page))
                wait_until(lambda: self.main.evaluate(f"!!{field(fields[0][0])}"), what=f"the {page} page")
                held = self.main.invoke(f"get_{name}")["value"]
                for placeholder, _, text in fields:
                    self.main.evaluate(f"{field(placeholder)}.focus()")
                    self.main.command("Input.insertText", text=text)
                typed = [text for _, _, text in fields]
                self.assertEqual(form_values(self.main, fields), typed)
                self.assertTrue(click_button(self.main, "Add"))

                error = f"Not saved: Failed to write {name}: Is a directory"
                wait_until(lambda: error in page_text(self.main), timeout=5, what="the error on the page")
                self.assertEqual(form_values(self.main, fields), typed)
                self.assertEqual(self.main.invoke(f"get_{name}")["value"], held)

                store_file.rmdir()
                if kept is not None:
                    store_file.write_text(kept)
                self.assertTrue(click_button(self.main, "Add"))
                wait_until(lambda: store_file.is_file() and len(json.loads(store_file.read_text())) == len(held) + 1,
                           what=f"the new entry in {name}.json")
                self.assertEqual(json.loads(store_file.read_text())[-1], {key: text for _, key, text in fields})
                wait_until(lambda: form_values(self.main, fields) == ["", ""], what="the form emptied")
                self.assertNotIn(error, page_text(self.main))

    def picture(self, name):
        """The main window shown and its page saved as NAME.png in BRANSEL_SCREENSHOT_DIR, when set."""
        out = os.environ.get("BRANSEL_SCREENSHOT_DIR")
        if not out:
            return
        self.main.invoke("plugin:window|show")
        self.main.evaluate(f"{SWITCH}.scrollIntoView({{block: 'center'}})")
        shot = self.main.command("Page.captureScreenshot", format="png")
        pathlib.Path(out).mkdir(parents=True, exist_ok=True)
        (pathlib.Path(out) / f"{name}.png").write_bytes(base64.b64decode(shot["data"]))

    @unittest.skipIf(shutil.which("llama-server"), "a llama-server is on PATH")
    def test_with_no_engine_to_download_the_cleanup_card_says_what_to_install(self):
        self.assertTrue(click_button(self.main, "Settings"))
        wait_until(lambda: click_button(self.main, "Download"), what="the cleanup engine's Download button")
        wait_until(lambda: "Smart Cleanup needs the llama-server program: install llama.cpp" in page_text(self.main),
                   what="the sentence on the card")
        self.assertNotIn("Check your internet connection", page_text(self.main))


if __name__ == "__main__":
    unittest.main()
