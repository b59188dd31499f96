"""The command line: help, version and bad arguments are answered before anything starts, a missing
X display ends the program with one line of its own, and the hotkey's actions reach the running program."""
import json
import os
import re
import shutil
import subprocess
import unittest

from harness import (DEFAULT_SETTINGS, Home, Program, binary, clear_keyring, hotkey_sender, process_tree,
                     sign_in_on_disk, wait_until)

USAGE_START = "Usage: bransel-tts [--minimized]\n"


def files_under(*dirs):
    return sorted(str(p) for d in dirs if d.exists() for p in d.rglob("*"))


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.home = Home()

    def tearDown(self):
        self.home.remove()

    def run_program(self, *args, drop=(), **extra):
        env = self.home.env()
        for name in drop:
            env.pop(name, None)
        env.update(extra)
        return subprocess.run([binary(), *args], env=env, capture_output=True, text=True, timeout=60)

    def assert_nothing_written(self):
        self.assertEqual(files_under(self.home.data, self.home.config), [])

    def test_help_version_and_bad_arguments_exit_without_starting(self):
        cases = [
            # arguments, exit code, standard output starts with, standard error starts with
            (["--help"], 0, USAGE_START, ""),
            (["--minimized", "--help"], 0, USAGE_START, ""),
            (["--version"], 0, "Bransel TTS 1.2.5\n", ""),
            (["--bogus"], 2, "", "bransel-tts: unknown option '--bogus'\n\n" + USAGE_START),
            (["-platform", "offscreen", "--bogus"], 2, "", "bransel-tts: unknown option '--bogus'\n\n" + USAGE_START),
            (["-minimised", "--help"], 2, "", "bransel-tts: unknown option '-minimised'\n\n" + USAGE_START),
            # Qt's options with their values, and other arguments, pass; a value is not read as ours
            (["-session", "--bogus", "--version"], 0, "Bransel TTS 1.2.5\n", ""),
            (["--display=:9", "-reverse", "-icon", "x.png", "--version"], 0, "Bransel TTS 1.2.5\n", ""),
            (["--minimized", "settings", "file:///tmp/notes.txt", "--help"], 0, USAGE_START, ""),
        ]
        for args, code, out, err in cases:
            ran = self.run_program(*args)
            self.assertEqual(ran.returncode, code, args)
            self.assertTrue(ran.stdout.startswith(out), (args, ran.stdout))
            self.assertTrue(ran.stderr.startswith(err), (args, ran.stderr))
            if not out:
                self.assertEqual(ran.stdout, "", args)
            if not err:
                self.assertEqual(ran.stderr, "", args)
        self.assert_nothing_written()

    def test_qt_and_web_engine_options_are_handed_on_and_the_program_starts(self):
        cases = (["-session", "X"], ["-platform", "offscreen"],
                 ["notes.txt", "--webEngineArgs", "--disable-gpu", "--bogus"])
        for args in cases:
            program = Program(self.home, "--minimized", *args)
            try:
                pages = program.connect()
                self.assertEqual(sorted(pages), ["overlay", "settings"], args)
            finally:
                self.assertEqual(program.terminate(), 0, (args, program.output()))
            self.assertNotIn("unknown option", program.output(), args)

    def test_help_names_the_options_and_the_environment(self):
        text = self.run_program("--help").stdout
        for name in ("--minimized", "--help", "--version", "--hotkey-press", "--hotkey-release", "--hotkey-toggle",
                     "DISPLAY", "WAYLAND_DISPLAY", "BRANSEL_AUTH_BASE_URL",
                     "BRANSEL_INDIC_REPO_ROOT", "BRANSEL_INDIC_PYTHON", "BRANSEL_INDIC_SERVER_SCRIPT",
                     "BRANSEL_INDIC_MODEL", "BRANSEL_INDIC_BOOTSTRAP_PYTHON"):
            self.assertIn(name, text)
        self.assertIn(f"Data: {self.home.data_dir}\n", text)

    def test_without_an_x_display_one_line_says_so(self):
        cases = [
            ({}, "Bransel TTS needs an X11 display: DISPLAY is not set\n"),
            ({"DISPLAY": ":4321"}, "Bransel TTS needs an X11 display: DISPLAY=:4321 cannot be opened\n"),
        ]
        for extra, line in cases:
            ran = self.run_program("--minimized", drop=("DISPLAY", "QT_QPA_PLATFORM"), **extra)
            self.assertEqual((ran.returncode, ran.stderr, ran.stdout), (1, line, ""), extra)
        self.assert_nothing_written()

    def test_the_libraries_of_downloads_and_the_chime_are_not_loaded_at_start(self):
        # The loader names each library it loads; these are opened when a feature first needs them.
        ran = self.run_program("--version", LD_DEBUG="files")
        self.assertEqual(ran.returncode, 0, ran.stderr)
        loaded = set(re.findall(r"file=(\S+) \[0\];  needed by", ran.stderr))
        self.assertIn("libQt6WebEngineCore.so.6", loaded)
        self.assertEqual({f for f in loaded if f.startswith(("libcurl.", "libarchive.", "libcrypto.", "libsndfile."))},
                         set())


def program_action(name):
    """The program's option for the hotkey action `name`, and the name its messages start with."""
    return [binary(), f"--hotkey-{name}"], "bransel-tts"


def sender_action(name):
    """The hotkey sender's command for the action `name`, and the name its messages start with."""
    return [hotkey_sender(), name], "bransel-tts-hotkey"


ACTIONS = ("press", "release", "toggle")


def send(home, command):
    return subprocess.run(command, env=home.env(), capture_output=True, text=True, timeout=30)


def send_once_started(home, command):
    """The action's outcome once the running program has made its hotkey route."""
    return wait_until(lambda: (ran := send(home, command)) and "still starting" not in ran.stderr and ran,
                      what=f"{command} answered")


class HotkeyActionsWithoutAProgram(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.remove)

    def test_an_action_with_no_program_running_says_so_and_starts_nothing(self):
        for command, name in [to(action) for to in (program_action, sender_action) for action in ACTIONS]:
            ran = send(self.home, command)
            self.assertEqual(ran.returncode, 1, command)
            self.assertEqual(ran.stdout, "", command)
            self.assertRegex(ran.stderr, rf"^{name}: Bransel TTS is not running \(nothing answers on .*"
                                         r"instance\.sock: .*\); start it first\n$", command)
        self.assertEqual(files_under(self.home.data, self.home.config, self.home.state), [])

    def test_the_sender_answers_help_version_and_wrong_arguments(self):
        usage = "Usage: bransel-tts-hotkey press | release | toggle\n"
        wrong = "bransel-tts-hotkey: expected one action: press, release or toggle\n\n" + usage
        cases = [
            # arguments, exit code, standard output starts with, standard error starts with
            (["--help"], 0, usage, ""),
            (["--version"], 0, "Bransel TTS 1.2.5\n", ""),
            ([], 2, "", wrong),
            (["--hotkey-press"], 2, "", wrong),
            (["press", "release"], 2, "", wrong),
        ]
        for args, code, out, err in cases:
            ran = send(self.home, [hotkey_sender(), *args])
            self.assertEqual(ran.returncode, code, args)
            self.assertTrue(ran.stdout.startswith(out), (args, ran.stdout))
            self.assertTrue(ran.stderr.startswith(err), (args, ran.stderr))
            self.assertEqual("" if out else ran.stdout, "", args)
            self.assertEqual("" if err else ran.stderr, "", args)


@unittest.skipUnless(os.environ.get("DISPLAY") and os.environ.get("DBUS_SESSION_BUS_ADDRESS")
                     and shutil.which("secret-tool"), "needs the test services (scripts/with-test-services)")
class HotkeyActions(unittest.TestCase):
    """The running program takes the actions in a Wayland session, signed in with onboarding complete."""

    def start(self, session_type, onboarded=True):
        clear_keyring()
        self.addCleanup(clear_keyring)
        self.home = Home()
        self.addCleanup(self.home.remove)
        sign_in_on_disk(self.home)
        settings = dict(DEFAULT_SETTINGS, launchAtLogin=False, onboardingComplete=onboarded, aiCleanup=False)
        (self.home.data_dir / "settings.json").write_text(json.dumps(settings, indent=2))
        program = Program(self.home, "--minimized", env={"XDG_SESSION_TYPE": session_type, "WAYLAND_DISPLAY": None})
        self.addCleanup(program.terminate)
        pages = program.connect()
        for event in ("hotkey-pressed", "hotkey-released"):
            pages["overlay"].record_events(event)
        return program, pages

    def test_the_actions_drive_the_hotkey_of_a_wayland_session(self):
        program, pages = self.start("wayland")
        overlay, settings = pages["overlay"], pages["settings"]
        wait_until(lambda: "Hotkey: the compositor's bindings" in self.home.log_text(), what="the hotkey route")
        before = len(process_tree(program.process.pid))
        # press and release from each, then a toggle from each: three presses and three releases, in order
        for command, _ in (program_action("press"), program_action("release"), sender_action("press"),
                           sender_action("release"), program_action("toggle"), sender_action("toggle")):
            ran = send_once_started(self.home, command)
            self.assertEqual((ran.returncode, ran.stderr, ran.stdout), (0, "", ""), command)
        wait_until(lambda: len(overlay.seen("hotkey-released")) == 3, what="three releases")
        self.assertEqual(len(overlay.seen("hotkey-pressed")), 3)
        log = self.home.log_text()
        self.assertLess(log.index("Hotkey pressed (command line)"), log.index("Hotkey released (command line)"))
        self.assertEqual(len(process_tree(program.process.pid)), before)

        route = settings.invoke("get_hotkey_route", {"hotkey": "MetaLeft+ShiftLeft+Space"})["value"]
        sender = os.path.realpath(hotkey_sender())
        self.assertEqual(route, {"route": "compositorBindings", "trigger": "", "bindingsError": "", "bindings": [
            f"bindsym --no-repeat Mod4+Shift+space exec {sender} press",
            f"bindsym --release Mod4+Shift+space exec {sender} release"], "command": "", "desktop": "",
            "namesFocusedWindow": True})
        self.assertEqual(settings.invoke("capture_next_key")["ok"], False)

    def assert_refused(self, pages, reason):
        for command, name in (program_action("press"), sender_action("press")):
            ran = send_once_started(self.home, command)
            self.assertEqual((ran.returncode, ran.stderr), (1, f"{name}: {reason}\n"), command)
        self.assertEqual(pages["overlay"].seen("hotkey-pressed"), [])

    def test_the_actions_are_refused_while_the_hotkey_is_off(self):
        _, pages = self.start("wayland", onboarded=False)
        self.assert_refused(pages, "The hotkey is off: sign in and finish the set-up first")

    def test_the_actions_are_refused_in_an_x11_session(self):
        _, pages = self.start("x11")
        self.assert_refused(pages, "Bransel TTS reads the hotkey from the keyboard in this X11 session; the hotkey "
                                   "actions serve Wayland desktops")

if __name__ == "__main__":
    unittest.main()
