"""The Gujarati server script (experimental/indic-gujarati/server.py) run as the program runs it, with a
stand-in speech toolkit (stubs/) on PYTHONPATH."""
import http.server
import json
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

HERE = pathlib.Path(__file__).resolve().parent
SCRIPT = HERE.parents[1] / "experimental" / "indic-gujarati" / "server.py"
STUBS = HERE / "stubs"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(url, body=None):
    """(status, body text) of a GET, or of a POST of `body`."""
    data = None if body is None else (body if isinstance(body, bytes) else json.dumps(body).encode())
    try:
        with urllib.request.urlopen(urllib.request.Request(url, data=data), timeout=10) as answer:
            return answer.status, answer.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode()


class ServerScript(unittest.TestCase):
    def setUp(self):
        # A copy under an engine root of its own, so fetched models stay in the test's directory.
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="bransel-indic-script-"))
        self.addCleanup(shutil.rmtree, self.root, True)
        self.script = self.root / "experimental" / "indic-gujarati" / "server.py"
        self.script.parent.mkdir(parents=True)
        shutil.copy(SCRIPT, self.script)
        self.calls = self.root / "calls.jsonl"
        self.model = self.root / "gu.nemo"
        self.model.write_bytes(b"model")
        inherited = {k: v for k, v in os.environ.items() if k != "BRANSEL_INDIC_REPO_ROOT"}
        self.env = {**inherited, "PYTHONPATH": str(STUBS), "STUB_NEMO_CALLS": str(self.calls),
                    "PYTHONDONTWRITEBYTECODE": "1"}

    def run_script(self, *args, env=None):
        return subprocess.run([sys.executable, str(self.script), *args], env=env or self.env,
                              capture_output=True, text=True, timeout=60)

    def recorded(self):
        return [json.loads(line) for line in self.calls.read_text().splitlines()] if self.calls.exists() else []

    def start(self, **env):
        port = free_port()
        process = subprocess.Popen([sys.executable, str(self.script), "--port", str(port), "--language", "gu",
                                    "--model", str(self.model)], env={**self.env, **env},
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.addCleanup(lambda: (process.kill(), process.wait(), process.stdout.close()))
        return process, f"http://127.0.0.1:{port}"

    def wait_for(self, url, status, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                answer = request(url + "/health")
                if answer[0] == status:
                    return answer
            except OSError:
                pass
            time.sleep(0.05)
        self.fail(f"no {status} from {url}/health")

    def test_command_lines_that_are_refused(self):
        for args in ([], ["--prepare-only", "--language", "gu"], ["--prepare-only", "--language", "hi", "--model", "m"],
                     ["--port", "5", "--prepare-only", "--language", "gu", "--model", "m"],
                     ["--port", "0", "--language", "gu", "--model", "m"]):
            with self.subTest(args=args):
                self.assertEqual(self.run_script(*args).returncode, 2)
        self.assertEqual(self.recorded(), [])

    def test_prepare_only_loads_through_the_toolkit_and_reports_its_failures(self):
        done = self.run_script("--prepare-only", "--language", "gu", "--model", str(self.model))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        named = self.run_script("--prepare-only", "--language", "gu", "--model", "ai4bharat/gu-model")
        self.assertEqual(named.returncode, 0, named.stdout + named.stderr)
        self.assertEqual([(c["call"], c.get("source", c.get("decoder_type"))) for c in self.recorded()],
                         [("restore_from", str(self.model)), ("change_decoding_strategy", "ctc"),
                          ("from_pretrained", "ai4bharat/gu-model"), ("change_decoding_strategy", "ctc")])

        failed = self.run_script("--prepare-only", "--language", "gu", "--model", str(self.model),
                                 env={**self.env, "STUB_NEMO_LOAD_ERROR": "corrupt archive"})
        self.assertEqual(failed.returncode, 1)
        self.assertIn("corrupt archive", failed.stdout + failed.stderr)

        bare = {k: v for k, v in self.env.items() if k != "PYTHONPATH"}
        missing = self.run_script("--prepare-only", "--language", "gu", "--model", str(self.model), env=bare)
        self.assertEqual(missing.returncode, 1)
        self.assertIn("No module named", missing.stdout + missing.stderr)

    def test_a_model_address_is_fetched_once_into_the_engine_cache(self):
        class Models(http.server.SimpleHTTPRequestHandler):
            def __init__(handler, *args, **kwargs):
                super().__init__(*args, directory=str(self.root), **kwargs)

            def log_message(handler, *unused):
                pass

        site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Models)
        threading.Thread(target=site.serve_forever, daemon=True).start()
        self.addCleanup(site.server_close)
        self.addCleanup(site.shutdown)
        url = f"http://127.0.0.1:{site.server_address[1]}/gu.nemo"
        for _ in range(2):
            done = self.run_script("--prepare-only", "--language", "gu", "--model", url)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        cached = self.root / ".cache-indic-gujarati" / "models" / "gu.nemo"
        self.assertEqual(cached.read_bytes(), b"model")
        self.assertEqual([c["source"] for c in self.recorded() if c["call"] == "restore_from"], [str(cached)] * 2)
        self.assertEqual(done.stdout.count("Downloading"), 0, "the second run uses the cached copy")

        # The program names its engine root, wherever the script is.
        elsewhere = self.root / "runtime root"
        done = self.run_script("--prepare-only", "--language", "gu", "--model", url,
                               env={**self.env, "BRANSEL_INDIC_REPO_ROOT": f" {elsewhere} "})
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual((elsewhere / ".cache-indic-gujarati" / "models" / "gu.nemo").read_bytes(), b"model")

    def test_health_turns_ok_once_loaded_and_transcribe_answers(self):
        process, url = self.start(STUB_NEMO_LOAD_DELAY="1.5")
        self.assertEqual(self.wait_for(url, 503), (503, '{"status": "loading"}'))
        self.assertEqual(request(url + "/transcribe", {"audioPath": str(self.model), "decoder": "ctc",
                                                       "languageId": "gu"})[0], 503)
        self.assertEqual(self.wait_for(url, 200), (200, '{"status": "ok"}'))

        audio = self.root / "a.wav"
        audio.write_bytes(b"RIFF" + bytes(40))
        broken = self.root / "b.wav"
        broken.write_bytes(b"MISSING")
        good = {"audioPath": str(audio), "decoder": "ctc", "languageId": "gu"}
        cases = [
            ("a recording", good, 200, {"text": "44 bytes"}),
            ("a missing module", {**good, "audioPath": str(broken)}, 200,
             {"error": "ModuleNotFoundError: No module named 'sentencepiece'"}),
            ("no such file", {**good, "audioPath": str(self.root / "gone.wav")}, 200,
             {"error": f"Audio file not found: {self.root / 'gone.wav'}"}),
            ("another decoder", {**good, "decoder": "rnnt"}, 400, "Only the ctc decoder is served.\n"),
            ("another language", {**good, "languageId": "hi"}, 400, "Only the language gu is served.\n"),
            ("no audio path", {"decoder": "ctc"}, 400, "The request must be a JSON object with the string audioPath.\n"),
            ("not JSON", b"audio please", 400, "The request body is not JSON.\n"),
        ]
        for name, body, status, expected in cases:
            with self.subTest(name):
                got_status, got_body = request(url + "/transcribe", body)
                self.assertEqual(got_status, status)
                self.assertEqual(json.loads(got_body) if isinstance(expected, dict) else got_body, expected)
        transcribed = [c for c in self.recorded() if c["call"] == "transcribe"]
        self.assertEqual([(c["paths"], c["language_id"]) for c in transcribed],
                         [([str(audio)], "gu"), ([str(broken)], "gu")])
        self.assertIsNone(process.poll())

    def test_a_serving_run_whose_model_fails_to_load_ends(self):
        process, _ = self.start(STUB_NEMO_LOAD_ERROR="out of memory")
        self.assertEqual(process.wait(30), 1)
        self.assertIn("Failed to load the model: RuntimeError: out of memory", process.stdout.read())


if __name__ == "__main__":
    unittest.main()
