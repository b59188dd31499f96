"""A locked keyring at start-up: the windows do not wait on the unlock prompt, the session stays, and an
unlock prompt the user dismisses changes neither auth.json nor the stored tokens. The keyring is a
gnome-keyring of its own on a session bus of its own, so locking it touches no other test."""
import json
import os
import re
import shutil
import subprocess
import sys
import unittest
from unittest import mock

from harness import ACCOUNT, SERVICE, Home, Program, find_windows, keyring_item, sign_in_on_disk, wait_until

PASSWORD = "keyring password"
LOGIN = "/org/freedesktop/secrets/collection/login"


class PrivateKeyring:
    """A session bus with a gnome-keyring whose login keyring has PASSWORD, on the test X display."""

    def __init__(self, home):
        self.env = dict(os.environ, XDG_DATA_HOME=str(home.data), XDG_RUNTIME_DIR=str(home.runtime),
                        HOME=str(home.home))
        # Known before the bus starts, so that the services it starts (the unlock prompt) reach it too.
        self.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={home.runtime / 'bus'}"
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                                     f"--address={self.env['DBUS_SESSION_BUS_ADDRESS']}"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=self.env)
        self.bus.stdout.readline()
        self.start()
        self.file = home.data / "keyrings" / "login.keyring"

    def start(self):
        """Starts the daemon with the password, which unlocks the login keyring."""
        subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input=PASSWORD, text=True,
                       env=self.env, capture_output=True, check=True, timeout=30)

    def lock(self):
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                        "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock", f"['{LOGIN}']"],
                       env=self.env, check=True, capture_output=True, timeout=30)

    def items(self):
        """The attributes of the stored items, which show also while the keyring is locked."""
        return subprocess.run(["secret-tool", "search", "--all", "service", SERVICE, "account", ACCOUNT],
                              env=self.env, capture_output=True, text=True, timeout=30).stdout

    def is_locked(self):
        answer = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                                 LOGIN, "--method", "org.freedesktop.DBus.Properties.Get",
                                 "org.freedesktop.Secret.Collection", "Locked"],
                                env=self.env, capture_output=True, text=True, timeout=30).stdout
        return "true" in answer

    def close(self):
        owner = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                "/org/freedesktop/DBus", "--method",
                                "org.freedesktop.DBus.GetConnectionUnixProcessID", "org.freedesktop.secrets"],
                               env=self.env, capture_output=True, text=True, timeout=30).stdout
        found = re.search(r"uint32 (\d+)", owner)
        if found:
            os.kill(int(found.group(1)), 15)
        self.bus.terminate()
        self.bus.wait(10)
        self.bus.stdout.close()


def prompt_windows():
    return find_windows("--onlyvisible", "--class", "gcr-prompter") or None


@unittest.skipUnless(os.environ.get("DISPLAY") and shutil.which("gnome-keyring-daemon") and shutil.which("gdbus"),
                     "needs the test services (scripts/with-test-services)")
class LockedKeyring(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.keyring = PrivateKeyring(self.home)
        self.addCleanup(self.home.remove)
        self.addCleanup(self.keyring.close)
        patch = mock.patch.dict(os.environ, {"DBUS_SESSION_BUS_ADDRESS": self.keyring.env["DBUS_SESSION_BUS_ADDRESS"],
                                             "XDG_DATA_HOME": str(self.home.data)})
        patch.start()
        self.addCleanup(patch.stop)
        sign_in_on_disk(self.home)
        self.assertEqual(json.loads(keyring_item())["refreshToken"], "dictation-refresh")
        self.auth_file = (self.home.data_dir / "auth.json").read_bytes()
        self.keyring.lock()
        self.assertTrue(self.keyring.is_locked())
        # The stored tokens, as the keyring keeps them (encrypted) on disk.
        self.keyring_file = self.keyring.file.read_bytes()
        self.assertIn("label = Bransel TTS", self.keyring.items())

    def test_start_up_does_not_wait_and_a_dismissed_unlock_keeps_the_session(self):
        program = Program(self.home, "--minimized")
        try:
            settings = program.connect(timeout=20)["settings"]
            self.assertEqual(settings.invoke("get_auth_state")["value"]["status"], "authenticated")
            self.assertIn("keyring is locked", self.home.log_text())

            # A refresh needs the tokens: the desktop asks for the keyring's password, and the user cancels.
            settings.evaluate("window.__BRANSEL__.ready.then(() => { window.__refresh = null; "
                              "window.__BRANSEL__.invoke('refresh_auth_session', {}).then("
                              "v => window.__refresh = {ok: true, v}, e => window.__refresh = {ok: false, e: String(e)}); "
                              "return true; })")
            answer = None
            while answer is None:
                prompt = wait_until(lambda: prompt_windows() or settings.evaluate("window.__refresh"),
                                    what="the unlock prompt or the refresh's answer")
                if isinstance(prompt, list):
                    print("dismissing the unlock prompt", file=sys.stderr)
                    subprocess.run(["xdotool", "windowfocus", "--sync", prompt[0], "key", "Escape"], check=False)
                    answer = wait_until(lambda: settings.evaluate("window.__refresh"), what="the refresh's answer")
                else:
                    answer = prompt
            self.assertFalse(answer["ok"], answer)
            self.assertIn("keyring is locked", answer["e"])

            self.assertEqual(settings.invoke("get_auth_state")["value"]["status"], "authenticated")
            self.assertEqual((self.home.data_dir / "auth.json").read_bytes(), self.auth_file)
            self.assertNotIn("Desktop app locked:", self.home.log_text())
        finally:
            self.assertEqual(program.terminate(), 0)
        self.assertEqual((self.home.data_dir / "auth.json").read_bytes(), self.auth_file)
        self.assertTrue(self.keyring.is_locked())
        self.assertEqual(self.keyring.file.read_bytes(), self.keyring_file)
        self.assertIn("label = Bransel TTS", self.keyring.items())


if __name__ == "__main__":
    unittest.main()
