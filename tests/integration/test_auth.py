"""The real program's browser sign-in against a stand-in account service, with the real keyring."""
import json
import os
import shutil
import unittest
import urllib.error
import urllib.parse
import urllib.request

from harness import AccountService, Home, Program, clear_keyring, keyring_item, session, wait_until


# Only the private keyring of the test services: the tests overwrite and clear the session item.
@unittest.skipUnless(os.environ.get("BRANSEL_TEST_SERVICES") == "1" and shutil.which("secret-tool"),
                     "needs the test services (scripts/with-test-services)")
class BrowserSignIn(unittest.TestCase):
    def setUp(self):
        clear_keyring()
        self.service = AccountService()
        self.old_base = os.environ.get("BRANSEL_AUTH_BASE_URL")
        os.environ["BRANSEL_AUTH_BASE_URL"] = self.service.url + "/"
        self.home = Home()
        self.program = None

    def tearDown(self):
        if self.program:
            self.program.terminate()
        self.service.stop()
        if self.old_base is None:
            os.environ.pop("BRANSEL_AUTH_BASE_URL", None)
        else:
            os.environ["BRANSEL_AUTH_BASE_URL"] = self.old_base
        self.home.remove()
        clear_keyring()

    def start(self):
        self.program = Program(self.home, "--minimized")
        return self.program.connect()["settings"]

    def stop(self):
        self.program.terminate()
        self.program = None

    def begin(self, page):
        started = page.invoke("begin_browser_auth")
        self.assertTrue(started["ok"], started)
        url = started["value"]["url"]
        self.assertTrue(url.startswith(self.service.url + "/desktop-auth/start?callback=http%3A%2F%2F127.0.0.1%3A"), url)
        return dict(urllib.parse.parse_qsl(url.split("?", 1)[1]))

    @staticmethod
    def browse(query, code, state):
        """Plays the browser coming back from the sign-in page."""
        target = query["callback"] + "?" + urllib.parse.urlencode({"code": code, "state": state})
        with urllib.request.urlopen(target, timeout=10) as answer:
            return answer.status, answer.read().decode()

    def test_sign_in_refresh_and_logout_through_the_program(self):
        page = self.start()
        page.record_events("auth-state-changed")
        device_id = page.invoke("get_auth_state")["value"]["deviceId"]
        query = self.begin(page)
        self.assertEqual(query["deviceId"], device_id)
        self.assertEqual(query["appVersion"], "1.2.5")
        self.assertEqual(page.invoke("begin_browser_auth"), {"ok": False, "error": "auth_in_progress"})

        status, body = self.browse(query, "it-code-1", query["state"])
        self.assertEqual(status, 200)
        self.assertIn("Bransel Flow is connected", body)
        done = page.invoke("complete_browser_auth")
        self.assertTrue(done["ok"], done)
        granted = session("it-access-1", "it-refresh-1", device_id)["authState"]
        self.assertEqual(done["value"], granted)
        self.assertEqual(self.service.received[0],
                         ("/api/desktop/exchange",
                          json.dumps({"code": "it-code-1", "deviceId": device_id, "appVersion": "1.2.5"},
                                     separators=(",", ":")), "application/json"))
        self.assertEqual(keyring_item(), '{"accessToken":"it-access-1","refreshToken":"it-refresh-1"}')
        self.assertEqual(json.loads((self.home.data_dir / "auth.json").read_text()), granted)
        seen = wait_until(lambda: len(page.seen("auth-state-changed")) >= 2 and page.seen("auth-state-changed"),
                          what="auth-state-changed")
        self.assertEqual(seen[0]["status"], "authenticating")
        self.assertEqual(seen[1], granted)

        renewed = page.invoke("refresh_auth_session")
        self.assertTrue(renewed["ok"], renewed)
        self.assertEqual(self.service.received[1][1],
                         json.dumps({"refreshToken": "it-refresh-1", "deviceId": device_id}, separators=(",", ":")))
        self.assertEqual(keyring_item(), '{"accessToken":"it-access-2","refreshToken":"it-refresh-2"}')

        out = page.invoke("logout_auth")
        self.assertTrue(out["ok"], out)
        self.assertEqual(out["value"]["status"], "locked")
        self.assertEqual(out["value"]["deviceId"], device_id)
        self.assertEqual(self.service.received[2][:2], ("/api/desktop/logout", '{"refreshToken":"it-refresh-2"}'))
        self.assertIsNone(keyring_item())

        # A callback with another state is refused; the sign-in waits on for its own return.
        query = self.begin(page)
        with self.assertRaises(urllib.error.HTTPError) as refused:
            self.browse(query, "it-code-2", query["state"][:-1] + "x")
        self.assertEqual(refused.exception.code, 400)
        self.assertEqual(self.browse(query, "it-code-3", query["state"])[0], 200)
        done = page.invoke("complete_browser_auth")
        self.assertTrue(done["ok"], done)
        self.assertEqual(self.service.received[-1][1],
                         json.dumps({"code": "it-code-3", "deviceId": device_id, "appVersion": "1.2.5"},
                                    separators=(",", ":")))
        self.assertEqual(self.service.paths().count("/api/desktop/exchange"), 2)
        self.stop()

        log = self.home.log_text()
        self.assertIn(f"Started desktop browser auth for device {device_id}", log)
        self.assertNotIn("browser auth state mismatch", log)
        for secret in ("it-access-1", "it-refresh-1", "it-access-2", "it-refresh-2", "it-access-3", "it-refresh-3",
                       "it-code-1", "it-code-2", "it-code-3"):
            self.assertNotIn(secret, log)

    def test_relaunch_without_keyring_item_comes_up_signed_out_with_the_same_device(self):
        self.home.data_dir.mkdir(parents=True)
        state = session("a", "r", "device-relaunch")["authState"]
        (self.home.data_dir / "auth.json").write_text(json.dumps(state, indent=2))
        page = self.start()
        answer = page.invoke("get_auth_state")
        self.assertEqual(answer["value"]["status"], "locked")
        self.assertEqual(answer["value"]["deviceId"], "device-relaunch")
        stored = json.loads((self.home.data_dir / "auth.json").read_text())
        self.assertEqual(stored["status"], "locked")
        self.assertEqual(stored["deviceId"], "device-relaunch")
        self.assertIn("Auth summary exists but secure tokens are missing; relocking desktop app", self.home.log_text())


if __name__ == "__main__":
    unittest.main()
