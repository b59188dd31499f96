"""A dictation polished by the local language-model server: the stand-in server is installed in the
llm directory, started with start_llm, and its answer becomes the dictated text; the sidebar's
Cleanup status follows the server the launch starts."""
import json
import os
import shutil
import subprocess
import unittest

from harness import (SENTENCE, Home, Program, TextField, clear_keyring, finish_onboarding, install_model,
                     install_stand_in, needs_services, sign_in_on_disk, speak, start_recording, wait_until)


@needs_services
class PolishedDictation(unittest.TestCase):
    def run_dictation(self, stand_in_config):
        home = Home()
        sign_in_on_disk(home)
        install_model(home)
        install_stand_in(home, stand_in_config)
        field = TextField(home, "before")
        program = Program(home, "--minimized", platform="xcb")
        try:
            overlay = program.connect()["overlay"]
            overlay.record_events("recording-state")
            self.assertEqual(overlay.invoke("start_llm"), {"ok": True, "value": None})
            wait_until(lambda: overlay.invoke("get_llm_status")["value"]["serverRunning"], what="the server")
            start_recording(overlay)
            speak()
            answer = overlay.invoke("stop_recording")
            self.assertTrue(answer["ok"], answer)
            return answer["value"], overlay.seen("recording-state")
        finally:
            program.terminate()
            field.close()
            clear_keyring()
            leftover = subprocess.run(["pgrep", "-f", str(home.data_dir / "llm" / "llama-server")],
                                      capture_output=True, text=True).stdout.split()
            home.remove()
            self.assertEqual(leftover, [], "no server left after quitting")

    def test_the_servers_answer_is_the_dictated_text(self):
        result, states = self.run_dictation({"replies": [{"status": 200,
                                                          "content": "{\"cleaned_text\": \"Hello, world!\"}"}]})
        self.assertEqual(states, ["processing", "polishing"])
        self.assertEqual(result["text"], "Hello, world!")
        self.assertTrue(result["wasCleanedUp"])

    def test_a_failing_server_keeps_the_rule_cleaned_text(self):
        result, states = self.run_dictation({"replies": [{"status": 500, "body": "boom"}]})
        self.assertEqual(states, ["processing", "polishing"])
        self.assertEqual(result["text"], SENTENCE)
        self.assertFalse(result["wasCleanedUp"])


@unittest.skipUnless(os.environ.get("DISPLAY") and shutil.which("secret-tool"),
                     "needs the test services (scripts/with-test-services)")
class CleanupStatus(unittest.TestCase):
    def test_the_sidebar_reads_active_once_the_server_is_ready_without_a_reload(self):
        home = Home()
        self.addCleanup(home.remove)
        self.addCleanup(clear_keyring)
        sign_in_on_disk(home)
        finish_onboarding(home)
        settings = json.loads((home.data_dir / "settings.json").read_text())
        (home.data_dir / "settings.json").write_text(json.dumps(dict(settings, aiCleanup=True)))
        # The launch starts the server; it answers its health polls as ready after about 3 s.
        install_stand_in(home, {"loading_polls": 6})
        program = Program(home)
        self.addCleanup(program.terminate)
        main = program.connect()["settings"]
        cleanup = "document.querySelector('[data-testid=status-cleanup]')?.textContent ?? null"
        wait_until(lambda: main.evaluate(cleanup) == "Starting", what="Cleanup: Starting")
        main.evaluate("window.__sameDocument = true")
        wait_until(lambda: main.evaluate(cleanup) == "Active", timeout=30, what="Cleanup: Active")
        self.assertTrue(main.evaluate("window.__sameDocument === true"), "the page was not reloaded")
        self.assertIn("LLM server auto-started", home.log_text())


if __name__ == "__main__":
    unittest.main()
