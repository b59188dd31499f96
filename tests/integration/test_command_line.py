"""The command line: help, version and bad arguments are answered before anything starts, and a missing
X display ends the program with one line of its own."""
import re
import subprocess
import unittest

from harness import Home, Program, binary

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
        for name in ("--minimized", "--help", "--version", "DISPLAY", "BRANSEL_AUTH_BASE_URL",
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


if __name__ == "__main__":
    unittest.main()
