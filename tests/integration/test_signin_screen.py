"""A first run in the real program: signed out, the user signs in from the sign-in screen (a stand-in
browser follows the sign-in address back to the program's loopback callback), goes through onboarding,
and the hotkey listener comes up. With no account service configured, the same sign-in goes through the
account service that the program serves itself, also when started by scripts/run without curl."""
import ctypes.util
import json
import os
import pathlib
import re
import shutil
import signal
import socket
import stat
import tempfile
import time
import unittest
import urllib.parse

from harness import (BUILD_DIR, REPO, AccountService, Home, Program, clear_keyring, click_button, finish_onboarding,
                     free_port, install_browser, install_model, install_stand_in, keyring_item, needs_services,
                     page_text, screen_of, sign_in_on_disk, signed_out_home, visits_made, wait_until)

# The soname of the digest library (OpenSSL's libcrypto), as the program opens it.
CRYPTO_LIBRARY = ctypes.util.find_library("crypto")


def step_of(page):
    return page.evaluate("document.querySelector('[data-step]')?.getAttribute('data-step') ?? null")


@needs_services
class FirstRun(unittest.TestCase):
    def setUp(self):
        clear_keyring()
        self.addCleanup(clear_keyring)
        self.service = AccountService()
        self.addCleanup(self.service.stop)
        self.home = Home()
        self.addCleanup(self.home.remove)
        self.visits = install_browser(self.home)
        self.set_env("BRANSEL_AUTH_BASE_URL", self.service.url + "/")
        # The speech model and the language-model server are already on disk, so the setup step only checks.
        self.home.data_dir.mkdir(parents=True)
        install_model(self.home)
        install_stand_in(self.home, {"replies": []})
        self.program = Program(self.home, "--minimized", platform="xcb")
        self.addCleanup(self.program.terminate)
        self.main = self.program.connect()["settings"]

    def set_env(self, name, value):
        old = os.environ.get(name)
        os.environ[name] = value
        self.addCleanup(lambda: os.environ.pop(name) if old is None else os.environ.__setitem__(name, old))

    def advance(self, step, button):
        wait_until(lambda: step_of(self.main) == step, what=f"the {step} step")
        wait_until(lambda: click_button(self.main, button), what=f"the {step} step's {button!r} button")

    def test_signing_in_from_the_screen_leads_through_onboarding_to_an_active_hotkey(self):
        wait_until(lambda: screen_of(self.main) == "SignInScreen", what="the sign-in screen")
        host = urllib.parse.urlsplit(self.service.url).netloc
        wait_until(lambda: f"Browser sign-in uses {host}." in page_text(self.main), what="the configured host named")
        self.assertEqual(self.main.invoke("get_hotkey_status"), {"ok": True, "value": "idle"})
        self.assertTrue(click_button(self.main, "Open browser sign-in"))

        wait_until(lambda: screen_of(self.main) == "OnboardingFlow", timeout=30, what="onboarding after sign-in")
        [visit] = visits_made(self.visits)
        self.assertTrue(visit["url"].startswith(self.service.url + "/desktop-auth/start?"), visit["url"])
        self.assertEqual(visit["status"], 200)
        self.assertIn("Bransel Flow is connected", visit["page"])
        self.assertEqual(self.service.paths(), ["/api/desktop/exchange"])
        self.assertEqual(json.loads(self.service.received[0][1])["code"], "screen-code")
        self.assertEqual(keyring_item(), '{"accessToken":"it-access-1","refreshToken":"it-refresh-1"}')
        self.assertEqual(json.loads((self.home.data_dir / "auth.json").read_text())["status"], "authenticated")
        self.assertEqual(self.main.invoke("get_hotkey_status"), {"ok": True, "value": "idle"},
                         "no listener before onboarding is finished")

        self.main.record_events("hotkey-status")
        self.advance("welcome", "Get Started")
        self.advance("hotkey", "Continue")
        wait_until(lambda: step_of(self.main) == "models", what="the models step")
        wait_until(lambda: "All models ready" in page_text(self.main), what="the models found on disk")
        self.advance("models", "Continue")
        self.advance("privacy", "Skip")

        wait_until(lambda: screen_of(self.main) == "MainShell", what="the main shell")
        wait_until(lambda: self.main.invoke("get_hotkey_status")["value"] == "active", what="an active listener")
        self.assertIn("active", self.main.seen("hotkey-status"))
        settings = json.loads((self.home.data_dir / "settings.json").read_text())
        self.assertTrue(settings["onboardingComplete"])
        self.assertEqual(settings["hotkey"], "MetaLeft+ShiftLeft+Space")


class UnderTheEmbeddedService(unittest.TestCase):
    """No BRANSEL_AUTH_BASE_URL, so the program serves its own account service; `environment` is added
    (None removes a variable). `launched` starts the program."""
    environment = {}
    browser_follows = True

    def launched(self):
        return Program(self.home, "--minimized", platform="xcb")

    def prepare(self):
        """Runs before the program starts."""

    def setUp(self):
        self.home, self.visits = signed_out_home(self, self.browser_follows)
        self.prepare()
        for name, value in {"BRANSEL_AUTH_BASE_URL": None, **self.environment}.items():
            old = os.environ.pop(name, None)
            if value is not None:
                os.environ[name] = value
            self.addCleanup(lambda n=name, o=old: os.environ.pop(n, None) if o is None else os.environ.__setitem__(n, o))
        self.program = self.launched()
        self.addCleanup(self.program.terminate)
        self.main = self.program.connect(timeout=120)["settings"]


@needs_services
class EmbeddedAccountService(UnderTheEmbeddedService):
    def test_the_sign_in_screen_signs_in_against_the_embedded_service(self):
        wait_until(lambda: screen_of(self.main) == "SignInScreen", what="the sign-in screen")
        wait_until(lambda: "Browser sign-in uses this computer's own account service." in page_text(self.main),
                   what="the program's own service named")
        self.assertTrue(click_button(self.main, "Open browser sign-in"))
        wait_until(lambda: screen_of(self.main) == "OnboardingFlow", timeout=30, what="onboarding after sign-in")

        [visit] = visits_made(self.visits)
        service_url = re.match(r"(http://127\.0\.0\.1:\d+)/desktop-auth/start\?callback=", visit["url"])
        self.assertTrue(service_url, visit["url"])
        self.assertRegex(visit["final"], r"^http://127\.0\.0\.1:\d+/callback\?code=[0-9a-f]{64}&state=")
        self.assertEqual(visit["status"], 200)
        self.assertIn("Bransel Flow is connected", visit["page"])

        tokens = json.loads(keyring_item())
        self.assertRegex(tokens["accessToken"], "^[0-9a-f]{64}$")
        self.assertRegex(tokens["refreshToken"], "^[0-9a-f]{64}$")
        auth = json.loads((self.home.data_dir / "auth.json").read_text())
        self.assertEqual((auth["status"], auth["entitlementStatus"]), ("authenticated", "active"))
        self.assertEqual(self.main.invoke("refresh_auth_session")["value"]["status"], "authenticated")

        sessions = self.home.data_dir / "account-service" / "sessions.json"
        self.assertEqual(stat.S_IMODE(sessions.stat().st_mode), 0o600)
        self.assertIn(auth["deviceId"], sessions.read_text())
        self.assertNotIn(json.loads(keyring_item())["refreshToken"], sessions.read_text())

        self.assertIn(f"Embedded account service listening on {service_url.group(1)}", self.home.log_text())
        self.assertIn(f"Desktop browser auth completed: signed in on device {auth['deviceId']} (entitlement active)",
                      self.home.log_text())
        # Ending the program ends the service it serves.
        self.program.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.program.process.wait(30), 0)
        port = int(service_url.group(1).rsplit(":", 1)[1])
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", port), timeout=5).close()


def press_control(page, label):
    return page.evaluate(f"(() => {{ const b = document.querySelector('[data-testid=\"window-strip\"] "
                         f"button[aria-label=\"{label}\"]'); if (b) b.click(); return !!b; }})()")


class WindowControlsBeforeTheShell(UnderTheEmbeddedService):
    """The window has no title bar: the screens before the main shell draw its controls themselves."""

    def launched(self):
        return Program(self.home, platform="xcb")  # shown, and no tray host on this display

    def minimise_then_close(self, screen):
        wait_until(lambda: screen_of(self.main) == screen, what=screen)
        wait_until(lambda: self.main.invoke("plugin:window|is_visible")["value"], what="the window shown")
        self.assertTrue(press_control(self.main, "Minimize"))
        wait_until(lambda: self.main.invoke("plugin:window|is_minimized")["value"], what="the window minimised")
        self.main.invoke("plugin:window|set_focus")
        wait_until(lambda: not self.main.invoke("plugin:window|is_minimized")["value"], what="the window back")
        try:
            self.assertTrue(press_control(self.main, "Close"))
        except ConnectionError:
            pass  # the program may end before it answers
        self.assertEqual(self.program.process.wait(30), 0, self.program.output())
        self.assertIn("No system tray: closing the main window quits", self.home.log_text())
        self.assertIn("App exiting — cleaned up hotkey and local model processes", self.home.log_text())


@needs_services
class SignInWindowControls(WindowControlsBeforeTheShell):
    def test_the_sign_in_screen_minimises_and_closes_as_the_main_shell_does(self):
        self.minimise_then_close("SignInScreen")


@needs_services
class OnboardingWindowControls(WindowControlsBeforeTheShell):
    def prepare(self):
        sign_in_on_disk(self.home)

    def test_onboarding_minimises_and_closes_as_the_main_shell_does(self):
        self.minimise_then_close("OnboardingFlow")


@needs_services
class CancelledWait(UnderTheEmbeddedService):
    browser_follows = False

    def test_cancelling_the_wait_ends_the_sign_in_at_once_and_closes_the_callback(self):
        wait_until(lambda: screen_of(self.main) == "SignInScreen", what="the sign-in screen")
        self.assertTrue(click_button(self.main, "Open browser sign-in"))
        [visit] = wait_until(lambda: visits_made(self.visits), what="the browser opened")
        wait_until(lambda: "Finish signing in on the page of this computer's own account service in your browser."
                   in page_text(self.main), what="the waiting text naming the program's own service")
        wait_until(lambda: click_button(self.main, "Cancel sign-in"), what="the cancel button")
        began = time.monotonic()
        wait_until(lambda: "Open browser sign-in" in page_text(self.main), timeout=5, what="the sign-in button back")
        self.assertLess(time.monotonic() - began, 2)
        self.assertNotIn("Cancel sign-in", page_text(self.main))
        self.assertEqual(self.main.evaluate("document.querySelectorAll('[role=alert]').length"), 0)
        self.assertEqual(self.main.invoke("get_auth_state")["value"]["status"], "locked")
        callback = urllib.parse.parse_qs(urllib.parse.urlsplit(visit["url"]).query)["callback"][0]
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", urllib.parse.urlsplit(callback).port), timeout=5).close()
        self.assertIn("Desktop app locked: browser auth cancelled by the user", self.home.log_text())


@needs_services
class InvalidServiceAddress(UnderTheEmbeddedService):
    environment = {"BRANSEL_AUTH_BASE_URL": "accounts.example.test"}

    def test_the_screen_and_the_log_say_the_address_is_not_http(self):
        wait_until(lambda: screen_of(self.main) == "SignInScreen", what="the sign-in screen")
        self.assertTrue(click_button(self.main, "Open browser sign-in"))
        wait_until(lambda: "is not an http or https address" in page_text(self.main), what="the address message")
        self.assertIn("BRANSEL_AUTH_BASE_URL", page_text(self.main))
        self.assertNotIn("could not open your web browser", page_text(self.main))
        self.assertFalse(self.visits.exists())
        self.assertIn('Desktop browser auth not started: invalid_auth_base_url: BRANSEL_AUTH_BASE_URL is not an '
                      'http or https address: "accounts.example.test"', self.home.log_text())
        self.assertNotIn("Embedded account service listening", self.home.log_text())


@needs_services
class OfflineRefresh(UnderTheEmbeddedService):
    """Signed in and onboarded, the session about to end, and nothing answers at the service's address."""
    environment = {"BRANSEL_AUTH_BASE_URL": f"http://127.0.0.1:{free_port()}"}

    def prepare(self):
        sign_in_on_disk(self.home)
        finish_onboarding(self.home)
        auth = json.loads((self.home.data_dir / "auth.json").read_text())
        soon = time.strftime("%Y-%m-%dT%H:%M:%S+00:00", time.gmtime(time.time() + 300))
        (self.home.data_dir / "auth.json").write_text(json.dumps({**auth, "expiresAt": soon}))

    def test_the_page_stays_signed_in_without_an_alarm_and_a_retry_is_scheduled(self):
        wait_until(lambda: "Session refresh failed; keeping the session and trying again in 10 s" in
                   self.home.log_text(), what="the failed refresh")
        wait_until(lambda: screen_of(self.main) == "MainShell", what="the main shell")
        self.assertEqual(self.main.evaluate("document.querySelectorAll('[role=alert]').length"), 0)
        self.assertEqual(self.main.invoke("get_auth_state")["value"]["status"], "authenticated")
        self.assertEqual(json.loads(keyring_item())["refreshToken"], "dictation-refresh")
        self.assertNotIn("Desktop app locked:", self.home.log_text())


@needs_services
class EmbeddedServiceWithoutDigests(UnderTheEmbeddedService):
    """The digest library cannot be opened (an empty file of its name first on the loader's path): the
    program's own service does not start, and the sign-in screen says why."""

    def prepare(self):
        hidden = self.home.root / "hidden-libraries"
        hidden.mkdir()
        (hidden / CRYPTO_LIBRARY).touch()
        self.environment = {"LD_LIBRARY_PATH": str(hidden)}

    def test_the_sign_in_screen_says_the_service_cannot_check_tokens(self):
        wait_until(lambda: screen_of(self.main) == "SignInScreen", what="the sign-in screen")
        self.assertTrue(click_button(self.main, "Open browser sign-in"))
        wait_until(lambda: "own account service is not running" in page_text(self.main), what="the message")
        self.assertIn(f"The reason: Sign-in codes and tokens cannot be checked: SHA-256 digests cannot be made "
                      f"without {CRYPTO_LIBRARY}:", page_text(self.main))
        self.assertFalse(self.visits.exists())
        self.assertIn("Failed to start the embedded account service: Sign-in codes and tokens cannot be checked",
                      self.home.log_text())
        self.assertNotIn("Embedded account service listening", self.home.log_text())
        self.assertFalse((self.home.data_dir / "account-service").exists())


def path_without(program):
    """A PATH that finds every program of the current one except `program`."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix="bransel-path-"))
    for entry in os.environ.get("PATH", "").split(os.pathsep):
        if not entry or not os.path.isdir(entry):
            continue
        for tool in os.listdir(entry):
            target = os.path.join(entry, tool)
            if tool != program and not (folder / tool).exists() and os.access(target, os.X_OK):
                (folder / tool).symlink_to(target)
    return folder


@needs_services
class ScriptsRunWithoutCurl(EmbeddedAccountService):
    """scripts/run, as a user starts it from the repository, on a machine without curl."""

    def launched(self):
        folder = path_without("curl")
        self.addCleanup(shutil.rmtree, folder, True)
        old_path, old_build = os.environ["PATH"], os.environ.get("BUILD_DIR")
        os.environ["PATH"] = str(folder)
        os.environ["BUILD_DIR"] = BUILD_DIR
        try:
            self.assertIsNone(shutil.which("curl"))
            return Program(self.home, "--minimized", platform="xcb", program=REPO / "scripts" / "run")
        finally:
            os.environ["PATH"] = old_path
            if old_build is None:
                os.environ.pop("BUILD_DIR")
            else:
                os.environ["BUILD_DIR"] = old_build


@needs_services
class NoSecretService(UnderTheEmbeddedService):
    """A session bus that nobody serves: the tokens cannot be kept."""
    environment = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}

    def test_the_sign_in_screen_says_the_keyring_is_missing_and_the_log_keeps_the_reason(self):
        wait_until(lambda: screen_of(self.main) == "SignInScreen", what="the sign-in screen")
        self.assertTrue(click_button(self.main, "Open browser sign-in"))
        wait_until(lambda: "system keyring (Secret Service) is missing or locked" in page_text(self.main),
                   timeout=30, what="the keyring message")
        self.assertIn("Install a keyring such as gnome-keyring", page_text(self.main))
        self.assertNotIn("Authentication failed", page_text(self.main))
        self.assertEqual(screen_of(self.main), "SignInScreen")
        self.assertEqual(self.main.invoke("get_auth_state")["value"]["status"], "locked")
        self.assertRegex(self.home.log_text(), r"Desktop app locked: Failed to access system keychain: \S")


if __name__ == "__main__":
    unittest.main()
