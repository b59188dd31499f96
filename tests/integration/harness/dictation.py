"""A dictation through the test services: the fixture speech played into the sound server's sink,
and the real program on X signed in with the fixture model beside a focused text field."""
import os
import pathlib
import subprocess
import sys
import time
import unittest

from .account import clear_keyring, sign_in_on_disk
from .desktop import TextField
from .program import FIXTURES, Home, Program, finish_onboarding, install_model, wait_until

SENTENCE = "Hello world this is a test."


def start_recording(overlay):
    """Starts a dictation from the overlay page once the launch has loaded the speech model; the answer."""
    def started():
        answer = overlay.invoke("start_recording")
        return None if answer == {"ok": False, "error": "model_not_loaded"} else answer
    return wait_until(started, what="a loaded speech model")


def sound_server_report():
    """What the test services' sound server says of itself: its clients and its log's tail."""
    clients = subprocess.run(["pactl", "list", "clients", "short"], capture_output=True, text=True)
    log = pathlib.Path(os.environ.get("BRANSEL_TEST_SERVICES_DIR", "")) / "pulse.log"
    tail = log.read_text(errors="replace").splitlines()[-20:] if log.is_file() else ["(no log)"]
    return "\n".join([f"pactl exit {clients.returncode}, clients:", clients.stdout + clients.stderr,
                      "sound server log:", *tail])


def speak():
    """Plays SENTENCE into the sound server's sink and lets its tail reach the capture. A refused
    connection is told with the server's state and tried once more while the server still runs."""
    play = ["paplay", str(FIXTURES / "wav" / "hello16k.wav")]
    if subprocess.run(play).returncode != 0:
        print("speak: paplay failed;", sound_server_report(), sep="\n", file=sys.stderr)
        subprocess.run(["pactl", "info"], check=True, capture_output=True)
        subprocess.run(play, check=True)
    time.sleep(0.3)


class SignedInProgram(unittest.TestCase):
    """The real program on X, signed in with the fixture model, beside a focused text field."""
    clipboard_text = "text copied before"
    onboarded = False

    def make_field(self):
        return TextField(self.home, self.clipboard_text)

    def setUp(self):
        self.home = Home()
        sign_in_on_disk(self.home)
        if self.onboarded:
            finish_onboarding(self.home)
        install_model(self.home)
        self.field = self.make_field()
        self.program = Program(self.home, "--minimized", platform="xcb")
        self.pages = self.program.connect()

    def tearDown(self):
        self.program.terminate()
        self.field.close()
        clear_keyring()
        self.home.remove()

    def dictate(self):
        """Speaks the fixture sentence through start and stop; returns the stop's answer."""
        self.assertEqual(start_recording(self.pages["overlay"]), {"ok": True, "value": None})
        speak()
        answer = self.pages["overlay"].invoke("stop_recording")
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(answer["value"]["text"], SENTENCE)
        return answer
