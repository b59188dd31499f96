"""Starts the real program in a fresh home and reaches its pages over the Chrome DevTools Protocol."""
import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.request

from .devtools import Page

PAGE_URL = "app://localhost/index.html"
OVERLAY_URL = "app://localhost/overlay.html"
REPO = pathlib.Path(__file__).resolve().parents[3]
BUILD_DIR = os.environ.get("BRANSEL_BUILD_DIR", str(REPO / "build"))
FIXTURES = REPO / "tests" / "fixtures"
MODEL_DIR = "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8"
# What get_settings answers in a fresh home, in its key order.
DEFAULT_SETTINGS = {
    "hotkey": "MetaLeft+ShiftLeft+Space", "launchAtLogin": True, "playSoundOnComplete": False,
    "autoDismissOverlay": True, "smartFormatting": True, "inputDevice": "default", "model": "parakeet-tdt-0.6b",
    "language": "english", "onboardingComplete": False, "aiCleanup": True, "overlayPosition": "bottom",
    "showPassiveOverlay": True, "toneMode": "message", "historyRetentionDays": 0, "helpImprove": False,
    "beamSearch": False, "pasteWithCtrlShiftV": False,
}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# What a launch may take to show its pages, load the model or start its listener on a loaded machine
# of two cores (CI's): on a machine at load 20-36 the web engine alone took over 60 s. A bound against
# a hang, never a measure.
LAUNCH_TIMEOUT = 240.0


def wait_until(predicate, timeout=20.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(interval)


class Home:
    """A fresh HOME with its XDG directories."""

    def __init__(self):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="bransel-it-"))
        self.home = self.root / "home"
        self.data = self.home / ".local/share"
        self.config = self.home / ".config"
        self.state = self.home / ".local/state"
        self.runtime = self.root / "runtime"
        for d in (self.data, self.config, self.state, self.home / ".cache"):
            d.mkdir(parents=True)
        self.runtime.mkdir(mode=0o700)

    @property
    def data_dir(self):
        return self.data / "com.bransel.tts"

    @property
    def log_file(self):
        return self.state / "com.bransel.tts" / "Bransel TTS.log"

    def log_text(self):
        return self.log_file.read_text(encoding="utf-8") if self.log_file.exists() else ""

    def saved_history(self):
        """The history file's entries once a save has written it (saves run after the command answers)."""
        path = self.data_dir / "history.json"
        return wait_until(lambda: path.exists() and json.loads(path.read_text()), what="the saved history")

    def env(self, debug_port=None, platform="offscreen"):
        env = dict(os.environ)
        env.update({
            "HOME": str(self.home), "XDG_DATA_HOME": str(self.data), "XDG_CONFIG_HOME": str(self.config),
            "XDG_STATE_HOME": str(self.state), "XDG_CACHE_HOME": str(self.home / ".cache"),
            "XDG_RUNTIME_DIR": str(self.runtime), "QT_QPA_PLATFORM": platform,
            "QTWEBENGINE_DISABLE_SANDBOX": "1", "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu",
        })
        env.pop("QTWEBENGINE_REMOTE_DEBUGGING", None)
        if debug_port:
            env["QTWEBENGINE_REMOTE_DEBUGGING"] = f"127.0.0.1:{debug_port}"
        return env

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def thread_names(pid):
    """The names of the process's threads."""
    names = []
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        try:
            names.append((task / "comm").read_text().strip())
        except OSError:
            pass
    return names


def process_tree(pid):
    """The process and its descendants, by id."""
    children = {}
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(stat.parent.name))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def binary():
    return os.environ.get("BRANSEL_BINARY", str(REPO / "build" / "bransel-tts"))


def hotkey_sender():
    """The hotkey sender, built beside the program."""
    return str(pathlib.Path(binary()).parent / "bransel-tts-hotkey")


def finish_onboarding(home):
    settings = dict(DEFAULT_SETTINGS, launchAtLogin=False, autoDismissOverlay=False, onboardingComplete=True,
                    aiCleanup=False)
    (home.data_dir / "settings.json").write_text(json.dumps(settings))


def install_model(home):
    """The fixture model of the downloaded model's family (a NeMo TDT transducer) where the program finds it."""
    shutil.copytree(FIXTURES / "synthetic-nemo-tdt", home.data_dir / "models" / "sherpa" / MODEL_DIR)


def install_stand_in(home, config):
    """The stand-in language-model server and model file in the llm directory, answering per `config`."""
    llm = home.data_dir / "llm"
    llm.mkdir(parents=True, exist_ok=True)
    shutil.copy(pathlib.Path(binary()).parent / "tests" / "helpers" / "llama-server", llm / "llama-server")
    (llm / "qwen2.5-3b-instruct-q4_k_m.gguf").write_text("GGUF")
    (llm / "stand-in.json").write_text(json.dumps(config))


class Program:
    """The program (default binary()) running in `home`, with its pages reachable over DevTools."""

    def __init__(self, home, *args, platform="offscreen", launcher=(), program=None, as_desktop=False, env=None):
        """`launcher`: a command that runs the program, e.g. a script, given before the program's path.
        `as_desktop`: no BRANSEL_ variable, as a desktop entry or login item starts it. `env`: variables
        to set (a value of None removes one)."""
        self.home = home
        self.port = free_port()
        self.started = time.monotonic()
        self.output_file = home.root / f"output-{self.port}.txt"
        extra, env = env, home.env(self.port, platform)
        if as_desktop:
            env = {k: v for k, v in env.items() if not k.startswith("BRANSEL_")}
        for name, value in (extra or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        with open(self.output_file, "wb") as out:
            self.process = subprocess.Popen([*launcher, str(program or binary()), *args], env=env,
                                            stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        self.pages = {}

    def targets(self):
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/json", timeout=2) as r:
                return [t for t in json.load(r) if t.get("type") == "page"]
        except OSError:
            return []

    def connect(self, timeout=60.0):
        """Waits for both windows' pages and returns {"settings": Page, "overlay": Page}."""
        def both_loaded():
            if self.process.poll() is not None:
                raise RuntimeError(f"program ended with {self.process.returncode}: {self.output()}")
            found = [t for t in self.targets() if t.get("url") in (PAGE_URL, OVERLAY_URL)]
            return found if len(found) >= 2 else None
        for target in wait_until(both_loaded, timeout, what="both pages"):
            page = Page(target)
            label = wait_until(lambda: page.evaluate("window.__BRANSEL__ && window.__BRANSEL__.windowLabel"),
                               timeout, what="the bridge")
            self.pages[label] = page
        return self.pages

    def output(self):
        return self.output_file.read_text(errors="replace")

    def disconnect(self):
        """Closes the pages' DevTools connections, so that no unread socket keeps the program's events."""
        for page in self.pages.values():
            page.close()
        self.pages = {}

    def terminate(self, sig=signal.SIGTERM, timeout=30.0):
        self.disconnect()
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            return self.process.wait(timeout)
        finally:
            self.kill_group()

    def kill_group(self):
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        if self.process.poll() is None:
            self.process.wait(10)
