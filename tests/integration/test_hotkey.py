"""The real program's hotkey on the test X server: keys sent with XTest (xdotool), events seen by the pages."""
import json
import os
import shutil
import subprocess
import threading
import unittest

from harness import DEFAULT_SETTINGS, Home, Program, clear_keyring, sign_in_on_disk, thread_names, wait_until

SETTINGS = dict(DEFAULT_SETTINGS, launchAtLogin=False, onboardingComplete=True, aiCleanup=False)


def keys(*combos):
    subprocess.run(["xdotool", "key", *combos], check=True)


@unittest.skipUnless(os.environ.get("DISPLAY") and os.environ.get("DBUS_SESSION_BUS_ADDRESS")
                     and shutil.which("secret-tool") and shutil.which("xdotool"),
                     "needs the test services (scripts/with-test-services)")
class Hotkey(unittest.TestCase):
    """Signed in with onboarding complete, so the setup step starts the listener."""

    def setUp(self):
        clear_keyring()
        self.addCleanup(clear_keyring)
        self.home = Home()
        self.addCleanup(self.home.remove)
        sign_in_on_disk(self.home)
        (self.home.data_dir / "settings.json").write_text(json.dumps(SETTINGS, indent=2))
        self.program = Program(self.home, "--minimized")
        self.addCleanup(self.program.terminate)
        self.pages = self.program.connect()
        self.overlay, self.settings = self.pages["overlay"], self.pages["settings"]
        self.assertEqual(self.settings.invoke("get_auth_state")["value"]["status"], "authenticated")
        for event in ("hotkey-pressed", "hotkey-released"):
            self.overlay.record_events(event)
        self.settings.record_events("hotkey-status")

    def listeners(self):
        return thread_names(self.program.process.pid).count("hotkey-grab")

    def wait_seen(self, event, count):
        return wait_until(lambda: len(self.overlay.seen(event)) >= count, what=f"{count} x {event}")

    def test_press_release_capture_retry_and_a_changed_hotkey(self):
        self.assertNotIn("skipping hotkey startup", self.home.log_text())
        self.assertEqual(self.settings.invoke("get_hotkey_status"), {"ok": True, "value": "idle"})
        wait_until(lambda: self.listeners() == 1, what="the listener thread")

        keys("super+shift+space")
        self.wait_seen("hotkey-released", 1)
        self.assertEqual(len(self.overlay.seen("hotkey-pressed")), 1)
        self.assertIn("Hotkey pressed", self.home.log_text())

        self.assertEqual(self.settings.invoke("check_accessibility_permission"), {"ok": True, "value": True})
        self.assertEqual(self.settings.invoke("request_accessibility_permission"), {"ok": True, "value": None})
        self.assertEqual(self.settings.invoke("retry_hotkey_listener"), {"ok": True, "value": None})
        self.assertEqual(self.settings.invoke("get_hotkey_status"), {"ok": True, "value": "active"})
        wait_until(lambda: self.settings.seen("hotkey-status") == ["retrying", "active"], what="retry statuses")
        self.assertEqual(self.listeners(), 1)

        # The capture answers on the settings page while the key is pressed from here.
        captured = {}
        worker = threading.Thread(target=lambda: captured.update(self.settings.invoke("capture_next_key")))
        worker.start()
        wait_until(lambda: "hotkey-capture" in thread_names(self.program.process.pid), what="the capture tap")
        keys("a")
        worker.join(20)
        self.assertEqual(captured, {"ok": True, "value": {"code": "KeyA", "label": "A"}})
        wait_until(lambda: self.listeners() == 1, what="the listener after the capture")
        self.assertEqual(self.settings.invoke("get_hotkey_status"), {"ok": True, "value": "active"})

        changed = self.settings.invoke("update_settings", {"partial": {"hotkey": "ControlLeft+KeyK"}})
        self.assertEqual(changed, {"ok": True, "value": None})
        keys("super+shift+space", "ctrl+k")
        self.wait_seen("hotkey-released", 2)
        self.assertEqual(len(self.overlay.seen("hotkey-pressed")), 2)
        self.assertEqual(self.listeners(), 1)

    def test_signing_out_stops_the_listener(self):
        wait_until(lambda: self.listeners() == 1, what="the listener thread")
        self.assertTrue(self.settings.invoke("logout_auth")["ok"])
        wait_until(lambda: self.listeners() == 0, what="the listener to stop")
        self.assertEqual(self.settings.invoke("get_hotkey_status"), {"ok": True, "value": "idle"})
        self.assertIn("idle", self.settings.seen("hotkey-status"))


if __name__ == "__main__":
    unittest.main()
