"""The Gujarati engine through the real program: warmed at launch with a ready runtime, ended at quit."""
import json
import os
import pathlib
import shutil
import subprocess
import unittest

from harness import (DEFAULT_SETTINGS, Home, Program, TextField, clear_keyring, needs_services, sign_in_on_disk, speak,
                     wait_until)

STAND_INS = pathlib.Path(__file__).resolve().parents[1] / "helpers" / "indic"


def server_pids(script):
    """Processes whose command line runs `script` as a server."""
    pids = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            args = (entry / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if str(script).encode() in args and b"--port" in args:
            pids.append(int(entry.name))
    return pids


class GujaratiEngine(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        root = self.home.root / "engine"
        self.script = root / "experimental" / "indic-gujarati" / "server.py"
        self.script.parent.mkdir(parents=True)
        shutil.copy(STAND_INS / "server.py", self.script)
        python = root / ".venv-indic-gujarati" / "bin" / "python"
        python.parent.mkdir(parents=True)
        shutil.copy(STAND_INS / "venv-python", python)
        env = dict(os.environ, STAND_IN_CALLS=str(self.home.root / "calls.txt"))
        subprocess.run([str(python), "-m", "pip", "install", "nemo_toolkit[asr]"], check=True, env=env)
        self.home.data_dir.mkdir(parents=True)
        (self.home.data_dir / "indic-gujarati-ready.json").write_text('{"language": "gu", "model": "m"}')
        (self.home.data_dir / "settings.json").write_text(json.dumps(dict(DEFAULT_SETTINGS, onboardingComplete=True)))
        self.saved_env = dict(os.environ)
        os.environ.update({"BRANSEL_INDIC_REPO_ROOT": str(root), "STAND_IN_CALLS": env["STAND_IN_CALLS"]})

    def tearDown(self):
        os.environ.clear()
        os.environ.update(self.saved_env)
        self.home.remove()

    def test_launch_warms_the_engine_and_quit_leaves_no_server(self):
        program = Program(self.home, "--minimized")
        try:
            settings = program.connect()["settings"]
            wait_until(lambda: "Gujarati runtime server ready on port" in self.home.log_text(), timeout=60,
                       what="the Gujarati server")
            status = settings.invoke("get_indic_dev_status")["value"]
            self.assertEqual((status["ready"], status["serverRunning"], status["engineStatus"]),
                             (True, True, "ready"), status)
            self.assertEqual(len(server_pids(self.script)), 1)
        finally:
            self.assertEqual(program.terminate(), 0, program.output())
        self.assertEqual(server_pids(self.script), [])
        self.assertIn("[app_lib::indic_dev][INFO] Gujarati runtime server stopped", self.home.log_text())

    def test_status_reflects_a_killed_server(self):
        program = Program(self.home, "--minimized")
        try:
            settings = program.connect()["settings"]
            wait_until(lambda: server_pids(self.script), timeout=60, what="the Gujarati server process")
            wait_until(lambda: settings.invoke("get_indic_dev_status")["value"]["serverRunning"], timeout=60,
                       what="the server to be recorded")
            for pid in server_pids(self.script):
                os.kill(pid, 9)
            status = wait_until(lambda: (lambda s: s if not s["serverRunning"] else None)(
                settings.invoke("get_indic_dev_status")["value"]), timeout=30, what="the status to follow")
            self.assertEqual(status["engineStatus"], "error")
            self.assertEqual(status["engineMessage"], "Gujarati engine stopped: its server was killed by signal 9 "
                             f"(SIGKILL). Check the Gujarati runtime log ({self.home.data_dir / 'indic-gujarati.log'}).")
        finally:
            self.assertEqual(program.terminate(), 0, program.output())


@needs_services
class GujaratiDictation(GujaratiEngine):
    """A dictation in Gujarati: the warm engine gets the samples and its text is used as it is."""

    # The engine's own tests run once, in GujaratiEngine.
    test_launch_warms_the_engine_and_quit_leaves_no_server = None
    test_status_reflects_a_killed_server = None

    def setUp(self):
        super().setUp()
        sign_in_on_disk(self.home)
        (self.home.data_dir / "settings.json").write_text(json.dumps(dict(
            DEFAULT_SETTINGS, onboardingComplete=True, language="gujarati", aiCleanup=False)))
        self.field = TextField(self.home, "before")

    def tearDown(self):
        self.field.close()
        clear_keyring()
        super().tearDown()

    def dictate(self):
        program = Program(self.home, "--minimized", platform="xcb")
        try:
            overlay = program.connect()["overlay"]
            self.assertEqual(overlay.invoke("start_recording"), {"ok": True, "value": None})
            speak()
            return overlay.invoke("stop_recording")
        finally:
            program.terminate()

    def test_the_engines_text_is_typed_and_kept_as_it_is(self):
        answer = self.dictate()
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(answer["value"]["text"], "\u0aa8\u0aae\u0ab8\u0acd\u0aa4\u0ac7")
        self.assertFalse(answer["value"]["wasCleanedUp"])
        history = self.home.saved_history()
        self.assertEqual([e["text"] for e in history], ["\u0aa8\u0aae\u0ab8\u0acd\u0aa4\u0ac7"])

    def test_a_failing_engine_gives_indic_dev_not_ready(self):
        os.environ.update({"STAND_IN_STATUS": "500", "STAND_IN_BODY": "ModuleNotFoundError: No module named nemo"})
        self.assertEqual(self.dictate(), {"ok": False, "error": "indic_dev_not_ready"})
        self.assertFalse((self.home.data_dir / "history.json").exists())


if __name__ == "__main__":
    unittest.main()
