"""A dictation through the test services: the fixture speech played into the sound server's sink,
and the real program on X signed in with the fixture model beside a focused text field."""
import subprocess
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


def speak():
    """Plays SENTENCE into the sound server's sink and lets its tail reach the capture."""
    subprocess.run(["paplay", str(FIXTURES / "wav" / "hello16k.wav")], check=True)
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
