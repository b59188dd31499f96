"""A dictation polished by the local language-model server: the stand-in server is installed in the
llm directory, started with start_llm, and its answer becomes the dictated text."""
import os
import shutil
import subprocess
import time
import unittest

from harness import Home, Program, install_stand_in, wait_until
from test_auth import clear_keyring
from test_dictation import FIXTURES, TextField, install_model, sign_in_on_disk


@unittest.skipUnless(os.environ.get("DISPLAY") and os.environ.get("PULSE_RUNTIME_PATH") and
                     shutil.which("secret-tool"), "needs the test services (scripts/with-test-services)")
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
            wait_until(lambda: overlay.invoke("start_recording") != {"ok": False, "error": "model_not_loaded"},
                       what="a loaded speech model")
            subprocess.run(["paplay", str(FIXTURES / "wav" / "hello16k.wav")], check=True)
            time.sleep(0.3)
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
        self.assertEqual(result["text"], "Hello world this is a test.")
        self.assertFalse(result["wasCleanedUp"])


if __name__ == "__main__":
    unittest.main()
