"""`cmake --install` into a temporary prefix and the Debian package from CPack: the layout, the
validators of the desktop entry and the metadata, and the installed program started from a moved prefix."""
import configparser
import json
import os
import pathlib
import re
import shlex
import shutil
import signal
import struct
import subprocess
import tempfile
import unittest

from harness import (BUILD_DIR, Home, Program, click_button, install_model, keyring_item, needs_services,
                     program_windows, screen_of, signed_out_home, wait_until)

APP_ID = "com.bransel.tts"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
LAYOUT = sorted([
    "bin/bransel-tts",
    "lib/bransel-tts/bransel-account-service",
    "lib/bransel-tts/bransel-model-check",
    "lib/bransel-tts/libonnxruntime.so",
    "lib/bransel-tts/libsherpa-onnx-c-api.so",
    f"share/applications/{APP_ID}.desktop",
    f"share/metainfo/{APP_ID}.metainfo.xml",
    "share/doc/bransel-tts/copyright",
    f"share/icons/hicolor/scalable/apps/{APP_ID}.svg",
    *(f"share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in ICON_SIZES),
])
PROGRAMS = ("bin/bransel-tts", "lib/bransel-tts/bransel-account-service", "lib/bransel-tts/bransel-model-check")


def files_in(root):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir())


def png_size(path):
    header = path.read_bytes()[:24]
    assert header[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", header[16:24])


def desktop_entry(path):
    entry = configparser.ConfigParser(interpolation=None, strict=True)
    entry.optionxform = str
    entry.read(path, encoding="utf-8")
    return entry["Desktop Entry"]


class Installed(unittest.TestCase):
    """Installed into one prefix, then moved: the program finds its private folder relative to itself."""

    @classmethod
    def setUpClass(cls):
        cls.root = pathlib.Path(tempfile.mkdtemp(prefix="bransel-install-"))
        staged = cls.root / "staged"
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", str(staged)], check=True,
                       stdout=subprocess.DEVNULL)
        cls.prefix = cls.root / "moved prefix"
        staged.rename(cls.prefix)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_layout_and_icon_sizes(self):
        self.assertEqual(files_in(self.prefix), LAYOUT)
        for program in PROGRAMS:
            self.assertTrue(os.access(self.prefix / program, os.X_OK), program)
        for n in ICON_SIZES:
            self.assertEqual(png_size(self.prefix / f"share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png"), (n, n))

    def test_desktop_entry_and_metadata_pass_their_validators_and_agree(self):
        desktop = self.prefix / f"share/applications/{APP_ID}.desktop"
        metainfo = self.prefix / f"share/metainfo/{APP_ID}.metainfo.xml"
        for command in (["desktop-file-validate", str(desktop)], ["appstreamcli", "validate", "--no-net", str(metainfo)]):
            ran = subprocess.run(command, capture_output=True, text=True)
            self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
            self.assertNotRegex(ran.stdout + ran.stderr, r"(?m)^\s*[EW]:|error|warning", command[0])
        entry = desktop_entry(desktop)
        self.assertEqual((entry["Exec"], entry["Icon"]), ("bransel-tts", APP_ID))
        text = metainfo.read_text()
        self.assertIn(f"<launchable type=\"desktop-id\">{APP_ID}.desktop</launchable>", text)
        version = subprocess.run([str(self.prefix / "bin/bransel-tts"), "--version"], capture_output=True,
                                 text=True, check=True).stdout.split()[-1]
        self.assertIn(f"<release version=\"{version}\"", text)

    def test_installed_program_answers_loads_the_speech_library_and_writes_its_login_item(self):
        home = Home()
        install_model(home)
        program = Program(home, "--minimized", program=self.prefix / "bin/bransel-tts")
        try:
            settings = program.connect()["settings"]
            self.assertTrue(settings.invoke("get_settings")["ok"])
            wait_until(lambda: "Speech model 'parakeet-tdt-0.6b' loaded" in home.log_text(), what="the model load")
            self.assertNotIn("Model check program", home.log_text())
            login_item = home.config / "autostart" / f"{APP_ID}.desktop"
            wait_until(login_item.exists, what="the login item")
            entry = desktop_entry(login_item)
            self.assertEqual(entry["Exec"], f'"{self.prefix}/bin/bransel-tts" --minimized')
            self.assertEqual(entry["Icon"], APP_ID)
        finally:
            program.terminate()
            home.remove()

    @unittest.skipUnless(os.environ.get("DISPLAY"), "needs an X server")
    def test_windows_carry_the_desktop_entrys_window_class(self):
        home = Home()
        program = Program(home, "--minimized", platform="xcb", program=self.prefix / "bin/bransel-tts")
        try:
            program.connect()["overlay"].invoke("plugin:window|show")
            ids = program_windows()
            classes = {subprocess.run(["xprop", "-id", i, "WM_CLASS"], capture_output=True, text=True).stdout.strip()
                       for i in ids} - {"WM_CLASS:  not found."}
            wanted = desktop_entry(self.prefix / f"share/applications/{APP_ID}.desktop")["StartupWMClass"]
            self.assertEqual(classes, {f'WM_CLASS(STRING) = "bransel-tts", "{wanted}"'})
        finally:
            program.terminate()
            home.remove()


@needs_services
class SignedInHoweverItStarts(unittest.TestCase):
    """The installed program started from its menu entry and then by its login item, with no BRANSEL_
    variable: it serves its own account service, and the session outlives the restart."""

    @classmethod
    def setUpClass(cls):
        cls.root = pathlib.Path(tempfile.mkdtemp(prefix="bransel-install-"))
        cls.prefix = cls.root / "prefix"
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", str(cls.prefix)], check=True,
                       stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.home, self.visits = signed_out_home(self)

    def started(self, command):
        program = Program(self.home, *command[1:], platform="xcb", program=command[0], as_desktop=True)
        self.addCleanup(program.terminate)
        return program, program.connect()["settings"]

    def auth(self):
        return json.loads((self.home.data_dir / "auth.json").read_text())

    def test_menu_entry_signs_in_and_the_login_item_refreshes_the_expired_session(self):
        entry = desktop_entry(self.prefix / f"share/applications/{APP_ID}.desktop")
        program, main = self.started([str(self.prefix / "bin" / entry["Exec"])])
        wait_until(lambda: screen_of(main) == "SignInScreen", what="the sign-in screen")
        self.assertTrue(click_button(main, "Open browser sign-in"))
        wait_until(lambda: screen_of(main) == "OnboardingFlow", timeout=30, what="onboarding after sign-in")
        [visit] = [json.loads(line) for line in self.visits.read_text().splitlines()]
        self.assertRegex(visit["url"], r"^http://127\.0\.0\.1:\d+/desktop-auth/start\?callback=")
        self.assertRegex(visit["final"], r"^http://127\.0\.0\.1:\d+/callback\?code=[0-9a-f]{64}&state=")
        signed_in = self.auth()
        self.assertEqual(signed_in["status"], "authenticated")
        first_tokens = json.loads(keyring_item())
        login_item = self.home.config / "autostart" / f"{APP_ID}.desktop"
        wait_until(login_item.exists, what="the login item")
        program.process.send_signal(signal.SIGTERM)
        self.assertEqual(program.process.wait(30), 0)

        # An hour later: the access token has expired, on both sides.
        expired = "2020-01-01T00:00:00+00:00"
        (self.home.data_dir / "auth.json").write_text(json.dumps({**signed_in, "expiresAt": expired}, indent=2))
        sessions_file = self.home.data_dir / "account-service" / "sessions.json"
        sessions = json.loads(sessions_file.read_text())
        for s in sessions["sessions"]:
            s["accessExpiresAt"] = expired
        sessions_file.write_text(json.dumps(sessions, indent=2))

        program, main = self.started(shlex.split(desktop_entry(login_item)["Exec"]))
        renewed = wait_until(lambda: self.auth()["expiresAt"] != expired and self.auth(), timeout=30,
                             what="the refreshed session")
        self.assertEqual((renewed["status"], renewed["sessionId"], renewed["deviceId"]),
                         ("authenticated", signed_in["sessionId"], signed_in["deviceId"]))
        self.assertEqual(main.invoke("get_auth_state")["value"], renewed)
        tokens = json.loads(keyring_item())
        self.assertNotEqual(tokens["refreshToken"], first_tokens["refreshToken"])
        log = self.home.log_text()
        self.assertNotIn("Desktop app locked:", log)
        self.assertEqual(len(re.findall(r"Embedded account service listening on http://127\.0\.0\.1:\d+", log)), 2)


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = pathlib.Path(tempfile.mkdtemp(prefix="bransel-deb-"))
        subprocess.run(["cpack", "-G", "DEB", "--config", str(pathlib.Path(BUILD_DIR) / "CPackConfig.cmake"),
                        "-B", str(cls.root)], check=True, stdout=subprocess.DEVNULL)
        (cls.deb,) = cls.root.glob("*.deb")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def dpkg_deb(self, *args):
        return subprocess.run(["dpkg-deb", *args, str(self.deb)], capture_output=True, text=True, check=True).stdout

    def test_contents_are_the_install_layout_under_usr(self):
        listed = [line.split()[-1] for line in self.dpkg_deb("--contents").splitlines()]
        files = sorted(p[len("./usr/"):] for p in listed if not p.endswith("/"))
        self.assertEqual(files, LAYOUT)

    def test_runtime_dependencies_are_declared_and_no_build_or_test_ones(self):
        field = self.dpkg_deb("--field")
        self.assertRegex(field, r"(?m)^Package: bransel-tts$")
        depends = {re.sub(r"\s*\(.*\)", "", d).strip() for d in re.search(r"(?m)^Depends: (.*)$", field)[1].split(",")}
        for needed in ("libqt6webenginewidgets6", "libqt6webenginecore6-bin", "libportaudio2", "libsecret-1-0",
                       "libxtst6", "libsoxr0", "libqt6svg6", "xdg-utils", "ca-certificates",
                       # the fonts the page names: Inter, Lohit Gujarati, JetBrains Mono
                       "fonts-inter", "fonts-lohit-gujr", "fonts-jetbrains-mono"):
            self.assertIn(needed, depends)
        self.assertFalse({d for d in depends if d.endswith("-dev") or d in ("xvfb", "chromium", "pulseaudio")},
                         depends)
        self.assertRegex(field, r"(?m)^Recommends: .*gnome-keyring")

    def test_programs_are_stripped_and_the_copyright_file_is_debians(self):
        unpacked = self.root / "unpacked"
        subprocess.run(["dpkg-deb", "-x", str(self.deb), str(unpacked)], check=True)
        for program in PROGRAMS:
            sections = subprocess.run(["readelf", "-S", "-W", str(unpacked / "usr" / program)], capture_output=True,
                                      text=True, check=True).stdout
            self.assertNotIn(".debug_info", sections, program)
            self.assertNotIn(".symtab", sections, program)
        copyright = (unpacked / "usr/share/doc/bransel-tts/copyright").read_text()
        self.assertTrue(copyright.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"), copyright[:100])
        self.assertIn("Files: lib/bransel-tts/libonnxruntime.so", copyright)
        self.assertNotIn("@BRANSEL", copyright)


if __name__ == "__main__":
    unittest.main()
