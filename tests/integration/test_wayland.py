"""Dictation in a Wayland session: the real program in a headless sway (tests/support/wayland-session runs
this module inside one), the hotkey held on a virtual keyboard, sway's bindings of the program's lines
running the hotkey sender's actions, and the exact text pasted into native Wayland windows (foot, GTK 3, Qt 6)
with the clipboard restored after.

The program runs as the session's user, as on a desktop: sway runs the actions as that user, and they
reach the program through its private runtime folder. Its keyring is on a session bus of its own; its
sound comes from the test services' sound server."""
import json
import os
import pathlib
import pwd
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import BUILD_DIR, REPO, SENTENCE, Home, Program, binary, finish_onboarding, install_model, speak, wait_until
from harness.account import ACCOUNT, SERVICE, SIGNED_IN_TOKENS, write_signed_in_summary

HELPERS = REPO / "tests" / "helpers"
CLIPBOARD_BEFORE = "text copied before"
# Run as the session's user: an unlocked keyring holding the account's tokens, then the program.
KEYRING_LAUNCHER = ('echo -n test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; '
                    f'printf %s "$BRANSEL_TEST_TOKENS" | secret-tool store --label "Bransel TTS" service {SERVICE} '
                    f'account {ACCOUNT} && exec "$@"')


def in_sway():
    return bool(os.environ.get("SWAYSOCK") and os.environ.get("WAYLAND_DISPLAY"))


def swaymsg(*args):
    return subprocess.run(["swaymsg", *args], check=True, capture_output=True, text=True).stdout


def focused_app_id():
    def walk(node):
        if node.get("focused"):
            return node.get("app_id")
        for child in node.get("nodes", []) + node.get("floating_nodes", []):
            found = walk(child)
            if found:
                return found
        return None
    return walk(json.loads(swaymsg("-t", "get_tree")))


def wl_paste():
    return subprocess.run(["wl-paste", "-n"], capture_output=True, text=True, timeout=10).stdout


def session_user():
    """The owner of the session's runtime folder: sway's user."""
    return pwd.getpwuid(os.stat(os.environ["XDG_RUNTIME_DIR"]).st_uid).pw_name


def program_copy():
    """The program and the libraries beside it, copied where the session's user may run them."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix="bransel-wl-bin-"))
    folder.chmod(0o755)
    for name in ("bransel-tts", "bransel-tts-hotkey", "bransel-model-check", "libsherpa-onnx-c-api.so",
                 "libonnxruntime.so"):
        shutil.copy2(pathlib.Path(BUILD_DIR) / name if name != "bransel-tts" else binary(), folder / name)
    return folder


def anonymous_sound_socket(folder):
    """A socket of the test services' sound server that any user may use; the module's index."""
    path = folder / "pulse-native"
    index = subprocess.run(["pactl", "load-module", "module-native-protocol-unix", "auth-anonymous=1",
                            f"socket={path}"], check=True, capture_output=True, text=True).stdout.strip()
    return path, index


class Receiver:
    """A native Wayland window that writes what it receives to a file. It runs as this test's user, with a
    runtime folder of that user (Qt refuses the session's, which is not its own)."""

    def __init__(self, folder, app_id, command, env=None):
        self.app_id = app_id
        self.file = folder / f"{app_id}.txt"
        self.file.write_text("")
        argv = [part.replace("FILE", str(self.file)) for part in command]
        runtime = folder / f"{app_id}-runtime"
        runtime.mkdir(mode=0o700)
        self.process = subprocess.Popen(argv, env=dict(os.environ, XDG_RUNTIME_DIR=str(runtime), **(env or {})),
                                        stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        wait_until(lambda: f'"app_id": "{app_id}"' in swaymsg("-t", "get_tree"), what=f"{app_id}'s window")

    def focus(self):
        swaymsg(f"[app_id={self.app_id}] focus")
        wait_until(lambda: focused_app_id() == self.app_id, what=f"{self.app_id} focused")

    def text(self):
        return self.file.read_text(encoding="utf-8")

    def close(self):
        self.process.kill()
        self.process.wait(10)


@unittest.skipUnless(in_sway() and os.environ.get("BRANSEL_TEST_SERVICES") and shutil.which("wtype"),
                     "needs a headless sway (tests/support/wayland-session) inside the test services")
class WaylandDictation(unittest.TestCase):
    """One program for every receiver, signed in with onboarding complete and the fixture model."""

    @classmethod
    def setUpClass(cls):
        cls.user = session_user()
        cls.bin = program_copy()
        cls.sound, cls.sound_module = anonymous_sound_socket(cls.bin)
        cls.home = Home()
        write_signed_in_summary(cls.home)
        finish_onboarding(cls.home)
        install_model(cls.home)
        subprocess.run(["chown", "-R", f"{cls.user}:", str(cls.home.root)], check=True)
        launcher = ["runuser", "-u", cls.user, "--", "env", f"HOME={cls.home.home}", "dbus-run-session", "--",
                    "sh", "-c", KEYRING_LAUNCHER, "sh"]
        env = {"XDG_RUNTIME_DIR": os.environ["XDG_RUNTIME_DIR"], "PULSE_SERVER": f"unix:{cls.sound}",
               "PULSE_SOURCE": "vspeaker.monitor", "DBUS_SESSION_BUS_ADDRESS": None,
               "BRANSEL_TEST_TOKENS": SIGNED_IN_TOKENS}
        cls.program = Program(cls.home, "--minimized", platform="xcb", launcher=launcher,
                              program=cls.bin / "bransel-tts", env=env)
        cls.pages = cls.program.connect(timeout=60)
        # One virtual keyboard for the whole test: with none the seat has no keyboard between the
        # hotkey's, and a Qt window loses its focus.
        cls.keyboard = subprocess.Popen(["wtype", "-s", "3600000"], start_new_session=True)
        lines = cls.route()["bindings"]
        for line in lines:
            swaymsg(line)
        cls.receivers = {}

    @classmethod
    def route(cls):
        return cls.pages["settings"].invoke("get_hotkey_route", {"hotkey": "MetaLeft+ShiftLeft+Space"})["value"]

    @classmethod
    def tearDownClass(cls):
        for receiver in cls.receivers.values():
            receiver.close()
        cls.keyboard.kill()
        cls.keyboard.wait(10)
        cls.program.terminate()
        subprocess.run(["pactl", "unload-module", cls.sound_module], capture_output=True)
        cls.home.remove()
        shutil.rmtree(cls.bin, ignore_errors=True)

    def receiver(self, app_id, command, env=None):
        if app_id not in self.receivers:
            self.receivers[app_id] = Receiver(self.bin, app_id, command, env)
        return self.receivers[app_id]

    def dictate_into(self, receiver):
        """Holds the hotkey over the focused receiver while the sentence plays, then releases it; waits for
        the sentence and the clipboard's restore, and answers the seconds from the release to the text."""
        subprocess.run(["wl-copy", CLIPBOARD_BEFORE], check=True, timeout=10)
        wait_until(lambda: wl_paste() == CLIPBOARD_BEFORE, what="the clipboard set")
        receiver.focus()
        expected = receiver.text() + SENTENCE
        mark = len(self.home.log_text())
        hold = subprocess.Popen(["wtype", "-M", "logo", "-M", "shift", "-P", "space", "-s", "4000", "-p", "space",
                                 "-m", "shift", "-m", "logo"])
        wait_until(lambda: "Hotkey pressed (command line)" in self.home.log_text()[mark:], what="the press")
        speak()
        hold.wait(20)
        released = time.monotonic()
        wait_until(lambda: len(receiver.text()) >= len(expected), timeout=30, interval=0.005,
                   what=f"the sentence in {receiver.app_id}")
        arrived = time.monotonic()
        self.assertEqual(receiver.text(), expected)
        wait_until(lambda: wl_paste() == CLIPBOARD_BEFORE, timeout=10, what="the clipboard restored")
        return arrived - released

    def test_the_route_is_sways_bindings_of_the_hotkey_senders_actions(self):
        sender = str(self.bin / "bransel-tts-hotkey")
        self.assertEqual(self.route(), {"route": "compositorBindings", "trigger": "", "bindingsError": "", "bindings": [
            f"bindsym --no-repeat Mod4+Shift+space exec {sender} press",
            f"bindsym --release Mod4+Shift+space exec {sender} release"], "command": "", "desktop": "",
            "namesFocusedWindow": True})

    def test_a_dictation_types_the_sentence_into_foot(self):
        foot = self.receiver("foot", ["foot", "--", "bash", "-c", "stty -icanon -echo; exec cat > FILE"])
        self.dictate_into(foot)

    def test_a_dictation_types_the_sentence_into_a_gtk_window(self):
        gtk = self.receiver("bransel-gtk-entry", ["/usr/bin/python3", str(HELPERS / "gtk_entry.py"), "GTK receiver", "FILE"],
                            {"GDK_BACKEND": "wayland"})
        self.dictate_into(gtk)

    def test_a_dictation_types_the_sentence_into_a_qt_window(self):
        qt = self.receiver("bransel-qt-entry", ["/usr/bin/python3", str(HELPERS / "qt_entry.py"), "Qt receiver", "FILE"],
                           {"QT_QPA_PLATFORM": "wayland"})
        self.dictate_into(qt)


if __name__ == "__main__":
    unittest.main()
