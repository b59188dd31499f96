"""The workspace's history in the real program under X: Copy puts the entry's text in the system
clipboard, Export writes the history into the download directory without overwriting an earlier
export (and a page that is not the program's own cannot download), Clear asks in the page, and a page
opens at its top. The sidebar, the workspace and the settings page say one Smart Cleanup state."""
import json
import os
import re
import signal
import subprocess
import time
import unittest
from unittest import mock

from harness import (Home, Program, clear_keyring, click_button, finish_onboarding, install_stand_in, needs_services,
                     page_text, screen_of, sign_in_on_disk, wait_until)

ENTRIES = [
    {"text": "First dictation.", "timestamp": "2026-03-01T09:00:00Z", "wordCount": 2, "durationMs": 1800,
     "speechDurationMs": 1200, "wasCleanedUp": False},
    {"text": "Second dictation\n  with two lines.", "timestamp": "2026-03-02T10:00:00Z", "wordCount": 5,
     "durationMs": 2500, "speechDurationMs": 2000, "wasCleanedUp": True},
]
EXPORT_NAME = re.compile(r"bransel-flow-history-\d{4}-\d\d-\d\d\.txt")


def system_clipboard():
    return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True,
                          timeout=10).stdout


def open_workspace(test, entries, shown, env=None):
    """Starts the program shown under X with `entries` as its history; returns its pages once the
    workspace shows the text `shown`."""
    sign_in_on_disk(test.home)
    finish_onboarding(test.home)
    (test.home.data_dir / "history.json").write_text(json.dumps(entries))
    with mock.patch.dict(os.environ, env or {}):
        program = Program(test.home, platform="xcb")
    test.addCleanup(program.terminate)
    pages = program.connect()
    wait_until(lambda: screen_of(pages["settings"]) == "MainShell" and shown in page_text(pages["settings"]),
               what="the workspace with the history")
    return pages


@needs_services
class WorkspaceHistory(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.remove)
        self.addCleanup(clear_keyring)
        self.history_file = self.home.data_dir / "history.json"
        self.downloads = self.home.root / "exports"
        # Shown, not minimized: the web clipboard writes only from a focused window.
        self.pages = open_workspace(self, ENTRIES, "First dictation.", {"XDG_DOWNLOAD_DIR": str(self.downloads)})
        self.main = self.pages["settings"]

    def exported_files(self):
        return sorted(self.downloads.iterdir()) if self.downloads.exists() else []

    def export(self):
        """Presses Export; the notice must not show before the file is complete on disk."""
        before = len(self.exported_files())
        self.assertTrue(click_button(self.main, "Export"))
        wait_until(lambda: "Exported" in page_text(self.main), timeout=10, what="the Exported notice")
        files = self.exported_files()
        self.assertEqual(len(files), before + 1, files)
        return files

    def test_copy_puts_the_shown_entry_in_the_system_clipboard_also_after_an_export(self):
        # A download must not leave the clipboard closed to the page.
        self.export()
        self.assertTrue(click_button(self.main, "Copy"))
        wait_until(lambda: "Copied" in page_text(self.main), timeout=10, what="the Copied label")
        self.assertEqual(system_clipboard(), ENTRIES[1]["text"])

    def test_export_writes_the_history_and_a_second_export_keeps_the_first_file(self):
        [first] = self.export()
        self.assertRegex(first.name, EXPORT_NAME)
        text = first.read_text()
        self.assertRegex(text, r"^\[[^\]]+\] \(5 words\)\nSecond dictation\n  with two lines\.\n"
                               r"\n---\n\n\[[^\]]+\] \(2 words\)\nFirst dictation\.\n$")

        wait_until(lambda: "Exported" not in page_text(self.main), what="the notice to go")
        second = first.with_name(first.name.replace(".txt", " (1).txt"))
        self.assertEqual(self.export(), sorted([first, second]))
        self.assertEqual(first.read_text(), text)
        self.assertEqual(second.read_text(), text)

    def test_an_export_that_cannot_be_written_says_why(self):
        self.downloads.write_text("a file where the download folder should be")
        self.assertTrue(click_button(self.main, "Export"))
        wait_until(lambda: "Export failed: Could not create the download folder" in page_text(self.main),
                   timeout=10, what="the failure")
        self.assertNotIn("Exported", page_text(self.main))

    def test_the_super_key_reads_super(self):
        chips = self.main.evaluate("[...document.querySelectorAll('kbd')].map(k => k.textContent)")
        self.assertIn("Super", chips)
        self.assertNotIn("Win", chips)

    def test_a_page_that_is_not_the_programs_own_cannot_download(self):
        overlay = self.pages["overlay"]
        overlay.command("Page.navigate", url="data:text/html,<p>elsewhere</p>")
        wait_until(lambda: overlay.evaluate("location.protocol") == "data:", what="navigation")
        overlay.evaluate("(() => { const a = document.createElement('a'); a.href = 'data:text/plain,stolen';"
                         " a.download = 'stolen.txt'; document.body.append(a); a.click(); })()")
        time.sleep(2)
        self.assertEqual(self.exported_files(), [])
        self.assertIn("Refused a download that no page of the program started", self.home.log_text())

    def test_clear_asks_in_the_page_and_deletes_only_when_accepted(self):
        question = "Delete all transcription history? This cannot be undone."
        self.assertTrue(click_button(self.main, "Clear"))
        wait_until(lambda: question in page_text(self.main), what="the question")
        self.assertTrue(click_button(self.main, "Cancel"))
        self.assertNotIn(question, page_text(self.main))
        self.assertEqual(json.loads(self.history_file.read_text()), ENTRIES)

        self.assertTrue(click_button(self.main, "Clear"))
        self.assertTrue(click_button(self.main, "Clear history"))
        wait_until(lambda: json.loads(self.history_file.read_text()) == [], what="history.json emptied")
        wait_until(lambda: "No dictation history yet." in page_text(self.main), what="the empty workspace")

    def test_each_page_opens_at_its_top(self):
        area = "document.querySelector('[data-testid=\"page-area\"]')"
        self.assertTrue(click_button(self.main, "Settings"))
        wait_until(lambda: self.main.evaluate(f"{area}.scrollHeight > {area}.clientHeight"), what="a long page")
        self.main.evaluate(f"{area}.scrollTop = {area}.scrollHeight")
        self.assertGreater(self.main.evaluate(f"{area}.scrollTop"), 0)
        self.assertTrue(click_button(self.main, "Workspace"))
        wait_until(lambda: "Recent dictation, quick controls" in page_text(self.main), what="the workspace")
        self.assertEqual(self.main.evaluate(f"{area}.scrollTop"), 0)


ROWS = "[...document.querySelectorAll('[data-testid=\"history-entry\"]')].map(r => r.innerText)"
# The drawn rows' tops and bottoms on the screen, in the list's order.
ROW_EDGES = """[...document.querySelectorAll('[data-testid="history-entry"]')]
  .map(r => r.getBoundingClientRect()).sort((a, b) => a.top - b.top).map(b => [b.top, b.bottom])"""


def rows_apart(page):
    edges = page.evaluate(ROW_EDGES)
    return len(edges) > 1 and all(below[0] >= above[1] for above, below in zip(edges, edges[1:]))


@needs_services
class LongHistory(unittest.TestCase):
    """A thousand entries in the real window: only the rows in view are drawn, all are reachable."""

    def test_a_thousand_entries_draw_a_few_rows_and_search_and_scrolling_reach_any(self):
        self.home = Home()
        self.addCleanup(self.home.remove)
        self.addCleanup(clear_keyring)
        # Every third summary is long enough to take two lines: rows differ in height.
        long = " The quarterly figures go to the whole team before the meeting on Friday morning."
        entries = [{"text": f"Note number {i}." + (" Walrus sighted at the pier." if i == 7 else "")
                    + (long if i % 3 == 0 else ""),
                    "timestamp": f"2026-03-01T{i // 60 // 60:02d}:{i // 60 % 60:02d}:{i % 60:02d}Z", "wordCount": 3,
                    "durationMs": 1000, "speechDurationMs": 800, "wasCleanedUp": False} for i in range(1000)]
        main = open_workspace(self, entries, "Note number 999.")["settings"]
        rows = main.evaluate(ROWS)
        self.assertLess(len(rows), 200)
        self.assertIn("Note number 999.", rows[0])
        wait_until(lambda: rows_apart(main), what="rows of either height drawn apart")

        main.evaluate("document.querySelector('[data-testid=\"history-list\"]').scrollTop = 1e9")
        wait_until(lambda: any("Note number 0." in r for r in main.evaluate(ROWS)), what="the oldest row drawn")
        self.assertLess(len(main.evaluate(ROWS)), 200)
        wait_until(lambda: rows_apart(main), what="the oldest rows drawn apart")

        main.evaluate("document.querySelector('input[placeholder=\"Search transcript history\"]').focus()")
        main.command("Input.insertText", text="walrus")
        wait_until(lambda: len(main.evaluate(ROWS)) == 1, what="one match")
        self.assertIn("Walrus sighted at the pier.", main.evaluate(ROWS)[0])
        self.assertIn("Walrus sighted at the pier.", main.evaluate(
            "document.querySelector('[data-testid=\"detail\"]').innerText"))


CLEANUP_SAYS = """(() => {
  const text = (id) => document.querySelector(`[data-testid="${id}"]`)?.textContent ?? null;
  const toggle = document.querySelector('[role="switch"][aria-label="Smart Cleanup"]');
  return { sidebar: text("status-cleanup"), tile: text("tile-Cleanup"), line: text("cleanup-line"),
           mark: text("cleanup-mark"), error: text("cleanup-error"), on: toggle?.getAttribute("aria-checked") ?? null,
           disabled: toggle ? toggle.disabled : null };
})()"""


@needs_services
class CleanupStatus(unittest.TestCase):
    """Smart Cleanup on, as by default, in the real program with its own language-model commands."""

    def start(self, stand_in=None):
        self.home = Home()
        self.addCleanup(self.home.remove)
        self.addCleanup(clear_keyring)
        sign_in_on_disk(self.home)
        finish_onboarding(self.home)
        settings = json.loads((self.home.data_dir / "settings.json").read_text())
        (self.home.data_dir / "settings.json").write_text(json.dumps({**settings, "aiCleanup": True}))
        if stand_in is not None:
            install_stand_in(self.home, stand_in)
        program = Program(self.home, platform="xcb")
        self.addCleanup(program.terminate)
        self.main = program.connect()["settings"]
        wait_until(lambda: screen_of(self.main) == "MainShell", what="the main shell")

    def says(self):
        return self.main.evaluate(CLEANUP_SAYS)

    def wait_for_workspace(self, word, line):
        return wait_until(lambda: (s := self.says())["sidebar"] == word and s["tile"] == word and s["line"] == line
                          and s, timeout=30, what=f"the workspace saying {word!r}")

    def settings_mark(self):
        self.assertTrue(click_button(self.main, "Settings"))
        return wait_until(lambda: self.says()["mark"], what="the settings page's Smart Cleanup mark")

    def test_without_an_engine_every_screen_says_it_is_not_installed(self):
        self.start()
        said = self.wait_for_workspace("Engine not installed", "Engine not installed: raw transcript only")
        self.assertEqual((said["on"], said["disabled"]), ("true", False))
        self.assertEqual(self.main.invoke("get_llm_status")["value"],
                         {"binaryDownloaded": False, "modelDownloaded": False, "serverRunning": False,
                          "serverStarting": False, "startError": None})
        self.assertEqual(self.settings_mark(), "Engine not installed")
        self.assertEqual(self.says()["sidebar"], "Engine not installed")

    def test_a_launch_start_reads_starting_while_it_runs_then_active_everywhere(self):
        self.start({"loading_polls": 12})  # about six seconds of "Loading model"
        said = self.wait_for_workspace("Starting", "Starting local cleanup engine")
        self.assertTrue(self.main.invoke("get_llm_status")["value"]["serverStarting"])
        self.assertEqual(said["on"], "true")
        self.wait_for_workspace("Active", "Grammar cleanup and filler removal")
        self.assertEqual(self.main.invoke("get_llm_status")["value"],
                         {"binaryDownloaded": True, "modelDownloaded": True, "serverRunning": True,
                          "serverStarting": False, "startError": None})
        self.assertEqual(self.settings_mark(), "Active")

    def test_a_server_that_dies_reads_failed_with_its_exit_everywhere_until_start_llm_starts_another(self):
        self.start({})
        self.wait_for_workspace("Active", "Grammar cleanup and filler removal")
        pid = int((self.home.data_dir / "llm" / "llama-server.pid").read_text())
        os.kill(pid, signal.SIGKILL)
        ended = "llama-server was killed by signal 9 (SIGKILL)"
        said = self.wait_for_workspace("Failed", "Engine failed: raw transcript only")
        self.assertEqual(said["error"], ended)
        self.assertEqual(self.main.invoke("get_llm_status")["value"],
                         {"binaryDownloaded": True, "modelDownloaded": True, "serverRunning": False,
                          "serverStarting": False, "startError": ended})
        self.assertFalse(os.path.exists(f"/proc/{pid}"), "the server was reaped")
        self.assertEqual(self.settings_mark(), "Failed")
        self.assertEqual(self.says()["error"], ended)

        self.assertEqual(self.main.invoke("start_llm"), {"ok": True, "value": None})
        wait_until(lambda: (s := self.says())["mark"] == "Active" and s["sidebar"] == "Active", what="Active again")
        self.assertIsNone(self.says()["error"])
        self.assertNotEqual(int((self.home.data_dir / "llm" / "llama-server.pid").read_text()), pid)


if __name__ == "__main__":
    unittest.main()
