"""`cmake --install` into a temporary prefix and the Debian package from CPack: the layout, the
validators of the desktop entry and the metadata, Debian's package checker, the installed program
started from a moved prefix, its Gujarati runtime prepared with the clone out of its sight, and the
install after only the run command's build."""
import configparser
import functools
import http.server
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
import threading
import unittest

from harness import (BUILD_DIR, Home, Program, clear_keyring, click_button, install_model, keyring_item,
                     needs_services, program_windows, screen_of, sign_in_on_disk, signed_out_home, visits_made,
                     wait_until)

APP_ID = "com.bransel.tts"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
LAYOUT = sorted([
    "bin/bransel-tts",
    "bin/bransel-tts-hotkey",
    "lib/bransel-tts/bransel-account-service",
    "lib/bransel-tts/bransel-model-check",
    "lib/bransel-tts/libonnxruntime.so",
    "lib/bransel-tts/libsherpa-onnx-c-api.so",
    "share/bransel-tts/indic-gujarati/README.md",
    "share/bransel-tts/indic-gujarati/server.py",
    f"share/applications/{APP_ID}.desktop",
    f"share/metainfo/{APP_ID}.metainfo.xml",
    "share/doc/bransel-tts/README.md",
    "share/doc/bransel-tts/changelog.gz",
    "share/doc/bransel-tts/copyright",
    "share/lintian/overrides/bransel-tts",
    "share/man/man1/bransel-tts.1.gz",
    "share/man/man1/bransel-tts-hotkey.1.gz",
    f"share/icons/hicolor/scalable/apps/{APP_ID}.svg",
    *(f"share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in ICON_SIZES),
])
PROGRAMS = ("bin/bransel-tts", "bin/bransel-tts-hotkey", "lib/bransel-tts/bransel-account-service", "lib/bransel-tts/bransel-model-check")
LIBRARIES = ("lib/bransel-tts/libonnxruntime.so", "lib/bransel-tts/libsherpa-onnx-c-api.so")
SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
# Runs the command after `--` in a mount namespace of its own, with each folder before it covered by
# the first (an empty one): the program cannot read or write the folders it covers.
HIDING = 'cover=$1; shift; while [ "$1" != -- ]; do mount --bind "$cover" "$1"; shift; done; shift; exec "$@"'


def hiding(cover, folders):
    """The launcher that starts a program with `folders` covered by the empty folder `cover`."""
    user = () if os.geteuid() == 0 else ("--map-root-user",)
    return ("unshare", "--mount", *user, "sh", "-ec", HIDING, "hide", str(cover), *map(str, folders), "--")


class QuietFiles(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *unused):
        pass


def install(build_dir, prefix, *options):
    return subprocess.run(["cmake", "--install", str(build_dir), "--prefix", str(prefix), *options],
                          capture_output=True, text=True)


def make_package(build_dir, out_dir):
    return subprocess.run(["cpack", "-G", "DEB", "--config", str(pathlib.Path(build_dir) / "CPackConfig.cmake"),
                           "-B", str(out_dir)], capture_output=True, text=True)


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


class AfterTheRunCommandsBuild(unittest.TestCase):
    """The README's install and package commands right after `scripts/run`, whose build step is
    scripts/build-program; and the install from a folder that is not built."""

    def setUp(self):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="bransel-run-install-"))
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)

    def test_the_build_step_makes_what_install_and_package_take(self):
        build = pathlib.Path(BUILD_DIR).resolve()
        # What the install takes from the build folder is removed, as in a new clone: the run
        # command's build step has to make each of them again.
        inputs = [pathlib.Path(line) for line in (build / "install-inputs.txt").read_text().splitlines()]
        made = [path for path in inputs if path.is_relative_to(build)]
        self.assertIn(build / "bransel-account-service", made)
        for path in made:
            path.unlink(missing_ok=True)
        built = subprocess.run([str(SOURCE_DIR / "scripts/build-program")], env=dict(os.environ, BUILD_DIR=str(build)),
                               capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stdout[-4000:] + built.stderr)
        prefix = self.root / "prefix"
        installed = install(build, prefix)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        self.assertEqual(files_in(prefix), LAYOUT)
        packaged = make_package(build, self.root / "package")
        self.assertEqual(packaged.returncode, 0, packaged.stdout + packaged.stderr)
        self.assertEqual(len(list((self.root / "package").glob("bransel-tts_*_amd64.deb"))), 1)

    def test_install_from_an_unbuilt_folder_copies_nothing_and_names_what_is_missing(self):
        unbuilt = self.root / "unbuilt"
        configured = subprocess.run(["cmake", "-S", str(SOURCE_DIR), "-B", str(unbuilt), "-G", "Ninja",
                                     "-DBRANSEL_BUILD_TESTS=OFF"], capture_output=True, text=True)
        self.assertEqual(configured.returncode, 0, configured.stdout + configured.stderr)
        prefix = self.root / "prefix"
        installed = install(unbuilt, prefix)
        self.assertNotEqual(installed.returncode, 0)
        self.assertIn("Nothing was installed: these files are not built:", installed.stderr)
        for missing in ("bransel-tts", "bransel-account-service", "tools/bransel-model-check", "doc/changelog.gz"):
            self.assertRegex(installed.stderr, rf"\n +{re.escape(str(unbuilt / missing))}\n", missing)
        self.assertRegex(installed.stderr, rf"\n +cmake --build {re.escape(str(unbuilt))} --target install-files\n")
        self.assertFalse(prefix.exists())


class Installed(unittest.TestCase):
    """Installed into one prefix, then moved: the program finds its private folder relative to itself."""

    @classmethod
    def setUpClass(cls):
        cls.root = pathlib.Path(tempfile.mkdtemp(prefix="bransel-install-"))
        staged = cls.root / "staged"
        # Stripped, as the package has them: the program still loads the stripped speech library.
        installed = install(BUILD_DIR, staged, "--strip")
        assert installed.returncode == 0, installed.stdout + installed.stderr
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
        self.assertEqual((entry["TryExec"], entry["Exec"], entry["Icon"]), ("bransel-tts", "bransel-tts", APP_ID))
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
            self.assertEqual(entry["TryExec"], f"{self.prefix}/bin/bransel-tts")
            self.assertEqual(entry["Exec"], f'"{self.prefix}/bin/bransel-tts" --minimized')
            validated = subprocess.run(["desktop-file-validate", str(login_item)], capture_output=True, text=True)
            self.assertEqual((validated.returncode, validated.stdout + validated.stderr), (0, ""))
            self.assertEqual(entry["Icon"], APP_ID)
            settings.invoke("update_settings", {"partial": {"launchAtLogin": False}})
            self.assertFalse(login_item.exists())
        finally:
            program.terminate()
            home.remove()

    @needs_services
    @unittest.skipIf(shutil.which("llama-server"), "a llama-server is on PATH")
    def test_the_cleanup_engines_message_names_the_installed_readme(self):
        home = Home()
        sign_in_on_disk(home)
        self.addCleanup(clear_keyring)
        program = Program(home, "--minimized", program=self.prefix / "bin/bransel-tts")
        try:
            refused = program.connect()["settings"].invoke("download_llm")
            readme = self.prefix / "share/doc/bransel-tts/README.md"
            self.assertFalse(refused["ok"])
            self.assertIn(f"the section on Smart Cleanup in {readme} says how", refused["error"])
            self.assertIn("## Smart Cleanup", readme.read_text())
        finally:
            program.terminate()
            home.remove()

    def test_manual_page_has_the_options_and_variables_of_the_help(self):
        def page_text(name):
            page = subprocess.run(["man", "--warnings", "-l", str(self.prefix / f"share/man/man1/{name}.1.gz")],
                                  capture_output=True, text=True, env=dict(os.environ, MANWIDTH="100"))
            self.assertEqual((page.returncode, page.stderr), (0, ""), name)
            return page.stdout.replace("\u2010", "-")

        help_text = subprocess.run([str(self.prefix / "bin/bransel-tts"), "--help"], capture_output=True, text=True,
                                   check=True).stdout
        # Its folders' lines name this run's temporary home, whose random letters can look like a variable.
        help_text = "\n".join(line for line in help_text.splitlines() if not line.startswith(("Data: ", "Logs: ")))
        page = page_text("bransel-tts")
        names = set(re.findall(r"(?<![\w-])(--?[a-zA-Z]+|[A-Z][A-Z_]{5,})\b", help_text)) - {"-platform", "-display",
                                                                                        "-session", "--webEngineArgs"}
        self.assertGreaterEqual(names, {"--minimized", "--help", "--version", "DISPLAY", "BRANSEL_AUTH_BASE_URL"})
        for name in names:
            self.assertIn(name, page, name)
        sender_page = page_text("bransel-tts-hotkey")
        for name in ("press", "release", "toggle", "--help", "--version"):
            self.assertIn(name, sender_page, name)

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
        [visit] = visits_made(self.visits)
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


@needs_services
class GujaratiRuntimeOfTheInstalledProgram(unittest.TestCase):
    """"Prepare" in the installed program with no engine location set, its clone and build folder
    hidden from it: the server script comes from the prefix, the runtime (virtual environment, fork
    clone, model cache) goes below the user's data folder, and nothing else is written."""

    def setUp(self):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="bransel-indic-install-"))
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.prefix = self.root / "prefix"
        installed = install(BUILD_DIR, self.prefix)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        # The stand-in toolkit, copied out of the clone the program will not see.
        self.tools = self.root / "tools"
        shutil.copytree(SOURCE_DIR / "tests/helpers/indic", self.tools)
        shutil.copytree(SOURCE_DIR / "tests/indic/stubs", self.tools / "stubs")
        self.cover = self.root / "cover"
        self.cover.mkdir()
        self.home = Home()
        self.addCleanup(self.home.remove)
        sign_in_on_disk(self.home)
        self.addCleanup(clear_keyring)
        self.calls = self.root / "calls.txt"
        self.toolkit_calls = self.root / "toolkit-calls.jsonl"
        (self.root / "models").mkdir()
        (self.root / "models/gu.nemo").write_bytes(b"model")
        site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(QuietFiles,
                                                                                  directory=str(self.root / "models")))
        threading.Thread(target=site.serve_forever, daemon=True).start()
        self.addCleanup(site.server_close)
        self.addCleanup(site.shutdown)
        saved = dict(os.environ)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(saved)))
        for name in ("BRANSEL_INDIC_REPO_ROOT", "BRANSEL_INDIC_PYTHON", "BRANSEL_INDIC_SERVER_SCRIPT"):
            os.environ.pop(name, None)
        os.environ.update({
            "BRANSEL_INDIC_BOOTSTRAP_PYTHON": str(self.tools / "bootstrap-python"),
            "BRANSEL_INDIC_MODEL": f"http://127.0.0.1:{site.server_address[1]}/gu.nemo",
            "PATH": f"{self.tools}:{os.environ['PATH']}", "STAND_IN_CALLS": str(self.calls),
            "STAND_IN_NEMO": str(self.tools / "stubs"), "STUB_NEMO_CALLS": str(self.toolkit_calls)})

    def test_prepare_sets_up_the_runtime_below_the_data_folder_and_warms_the_installed_script(self):
        build = pathlib.Path(BUILD_DIR).resolve()
        hidden = [SOURCE_DIR] + ([] if build.is_relative_to(SOURCE_DIR) else [build])
        before = files_in(self.prefix)
        program = Program(self.home, "--minimized", program=self.prefix / "bin/bransel-tts",
                          launcher=hiding(self.cover, hidden))
        try:
            settings = program.connect()["settings"]
            prepared = settings.invoke("prepare_indic_dev_runtime")
            status = settings.invoke("get_indic_dev_status")["value"]
        finally:
            self.assertEqual(program.terminate(), 0, program.output())
        log = self.home.data_dir / "indic-gujarati.log"
        self.assertEqual(prepared, {"ok": True, "value": None}, log.read_text() if log.exists() else program.output())
        self.assertEqual((status["ready"], status["serverRunning"], status["logPath"]), (True, True, str(log)))

        runtime = self.home.data_dir / "indic-gujarati-runtime"
        script = self.prefix / "share/bransel-tts/indic-gujarati/server.py"
        calls = self.calls.read_text()
        self.assertIn(f"bootstrap-python -m venv {runtime}/.venv-indic-gujarati\n", calls)
        self.assertIn(f" {runtime}/.cache-indic-gujarati/AI4Bharat-NeMo\n", calls)
        self.assertIn(f"venv-python {script} --prepare-only --language gu", calls)
        self.assertIn(f"venv-python {script} --port ", calls)
        cached = runtime / ".cache-indic-gujarati/models/gu.nemo"
        self.assertEqual(cached.read_bytes(), b"model")
        loads = [json.loads(line) for line in self.toolkit_calls.read_text().splitlines()]
        self.assertEqual([c["source"] for c in loads if c["call"] == "restore_from"], [str(cached)] * 2)
        self.assertTrue((self.home.data_dir / "indic-gujarati-ready.json").exists())
        # Written only in the user's folders: the prefix is as installed, the covered clone untouched.
        self.assertEqual(files_in(self.prefix), before)
        self.assertEqual(list(self.cover.iterdir()), [])


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = pathlib.Path(tempfile.mkdtemp(prefix="bransel-deb-"))
        made = make_package(BUILD_DIR, cls.root)
        assert made.returncode == 0, made.stdout + made.stderr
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
                       # opened at first use, so not found by the package tools
                       "libcurl4", "libarchive13", "libssl3", "libsndfile1",
                       # the fonts the page names: Inter, Lohit Gujarati, JetBrains Mono
                       "fonts-inter", "fonts-lohit-gujr", "fonts-jetbrains-mono"):
            self.assertIn(needed, depends)
        self.assertFalse({d for d in depends if d.endswith("-dev") or d in ("xvfb", "chromium", "pulseaudio")},
                         depends)
        self.assertRegex(field, r"(?m)^Recommends: .*gnome-keyring")

    def test_debians_package_checker_finds_no_error_warning_or_missing_hardening(self):
        checked = subprocess.run(["lintian", "--fail-on", "error,warning", str(self.deb)], capture_output=True,
                                 text=True)
        self.assertEqual((checked.returncode, checked.stdout), (0, ""), checked.stderr)
        pedantic = subprocess.run(["lintian", "-I", "--pedantic", str(self.deb)], capture_output=True, text=True)
        self.assertEqual([line for line in pedantic.stdout.splitlines() if "hardening-" in line], [])

    def test_binaries_are_stripped_no_maintainer_script_runs_and_the_copyright_file_is_debians(self):
        unpacked = self.root / "unpacked"
        subprocess.run(["dpkg-deb", "-x", str(self.deb), str(unpacked)], check=True)
        control = subprocess.run(["dpkg-deb", "--ctrl-tarfile", str(self.deb)], capture_output=True, check=True)
        listed = subprocess.run(["tar", "-t"], input=control.stdout, capture_output=True, check=True).stdout.decode()
        self.assertEqual(sorted(listed.split()), ["./", "./control", "./md5sums"], "no maintainer scripts")
        for program in PROGRAMS + LIBRARIES:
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
