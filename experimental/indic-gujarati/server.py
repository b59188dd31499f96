"""Gujarati speech server of Bransel TTS: an IndicConformer model run by the NeMo speech toolkit.

    server.py --prepare-only --language gu --model MODEL   fetch and load the model, exit 0 when it loads
    server.py --port PORT --language gu --model MODEL      serve on 127.0.0.1:PORT until killed

MODEL is a .nemo file, an http(s) address of one (fetched once into .cache-indic-gujarati/models
under the engine root), or a model name that the toolkit resolves itself. The engine root is
BRANSEL_INDIC_REPO_ROOT, which the program sets for it, else the folder above experimental/.

GET /health answers 200 {"status": "ok"} once the model is loaded, 503 {"status": "loading"} before.
POST /transcribe takes {"audioPath": WAV file, "decoder": "ctc", "languageId": "gu"} and answers 200
{"text": ...} or 200 {"error": ...}, or 400 with a plain-text sentence for a request it cannot read.
The file is read completely before the answer is sent. Standard library only, apart from the toolkit.
"""
import argparse
import json
import os
import pathlib
import sys
import threading
import traceback
import urllib.parse
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ENGINE_ROOT = pathlib.Path(os.environ.get("BRANSEL_INDIC_REPO_ROOT", "").strip()
                           or pathlib.Path(__file__).resolve().parents[2])
MODEL_CACHE = ENGINE_ROOT / ".cache-indic-gujarati" / "models"


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="Gujarati speech server")
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--port", type=int, help="serve on 127.0.0.1:PORT")
    mode.add_argument("--prepare-only", action="store_true", help="fetch and load the model, then exit")
    parser.add_argument("--language", required=True, choices=["gu"])
    parser.add_argument("--model", required=True)
    args = parser.parse_args(argv)
    if args.port is not None and not 1 <= args.port <= 65535:
        parser.error("--port must be between 1 and 65535")
    return args


def fetch(url, cache=MODEL_CACHE):
    """The local copy of the model at `url`, downloaded once (to a .part file, then renamed)."""
    name = pathlib.PurePosixPath(urllib.parse.urlsplit(url).path).name or "model.nemo"
    target = cache / name
    if target.exists():
        return target
    cache.mkdir(parents=True, exist_ok=True)
    partial = target.with_name(name + ".part")
    print(f"Downloading {url} to {target}", flush=True)
    with urllib.request.urlopen(url, timeout=60) as answer, open(partial, "wb") as out:
        while chunk := answer.read(1 << 20):
            out.write(chunk)
    os.replace(partial, target)
    return target


def load_model(model):
    """Loads the model through the toolkit and switches it to its CTC decoder."""
    from nemo.collections.asr.models import ASRModel

    if model.startswith(("http://", "https://")):
        loaded = ASRModel.restore_from(restore_path=str(fetch(model)))
    elif os.path.exists(model):
        loaded = ASRModel.restore_from(restore_path=model)
    else:
        loaded = ASRModel.from_pretrained(model_name=model)
    loaded.eval()
    if hasattr(loaded, "change_decoding_strategy"):
        loaded.change_decoding_strategy(decoder_type="ctc")
    if hasattr(loaded, "cur_decoder"):
        loaded.cur_decoder = "ctc"
    return loaded


def first_text(result):
    """The text of the first hypothesis, whatever form the toolkit's transcribe gave it."""
    if isinstance(result, tuple):
        result = result[0]
    if isinstance(result, list):
        result = result[0] if result else ""
    return getattr(result, "text", result)


def transcribe(model, audio_path, language):
    try:
        result = model.transcribe([audio_path], batch_size=1, language_id=language)
    except TypeError:  # models trained for one language take no language id
        result = model.transcribe([audio_path], batch_size=1)
    return str(first_text(result)).strip()


def read_request(body):
    """The audio path of a /transcribe request, or raises ValueError with a sentence."""
    try:
        request = json.loads(body)
    except (ValueError, UnicodeDecodeError):
        raise ValueError("The request body is not JSON.") from None
    if not isinstance(request, dict) or not isinstance(request.get("audioPath"), str):
        raise ValueError("The request must be a JSON object with the string audioPath.")
    if request.get("decoder", "ctc") != "ctc":
        raise ValueError("Only the ctc decoder is served.")
    if request.get("languageId", "gu") != "gu":
        raise ValueError("Only the language gu is served.")
    return request["audioPath"]


class Engine:
    """The model, once loaded; transcriptions run one at a time."""

    def __init__(self):
        self.model = None
        self.lock = threading.Lock()

    def ready(self):
        return self.model is not None

    def transcribe(self, audio_path):
        with self.lock:
            return transcribe(self.model, audio_path, "gu")


def make_handler(engine):
    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *unused):
            pass

        def answer(self, status, body, kind="application/json"):
            data = (json.dumps(body) if kind == "application/json" else body).encode()
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            if self.path != "/health":
                return self.answer(404, "Not found.\n", "text/plain; charset=utf-8")
            if engine.ready():
                return self.answer(200, {"status": "ok"})
            return self.answer(503, {"status": "loading"})

        def do_POST(self):
            if self.path != "/transcribe":
                return self.answer(404, "Not found.\n", "text/plain; charset=utf-8")
            length = int(self.headers.get("Content-Length") or 0)
            try:
                audio_path = read_request(self.rfile.read(length))
            except ValueError as error:
                return self.answer(400, f"{error}\n", "text/plain; charset=utf-8")
            if not engine.ready():
                return self.answer(503, "The model is still loading.\n", "text/plain; charset=utf-8")
            if not os.path.isfile(audio_path):
                return self.answer(200, {"error": f"Audio file not found: {audio_path}"})
            try:
                text = engine.transcribe(audio_path)
            except Exception as error:  # the toolkit's failure, reported to the caller
                traceback.print_exc()
                return self.answer(200, {"error": f"{type(error).__name__}: {error}"})
            return self.answer(200, {"text": text})

    return Handler


def serve(port, model):
    engine = Engine()
    server = ThreadingHTTPServer(("127.0.0.1", port), make_handler(engine))
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"Listening on 127.0.0.1:{port}; loading {model}", flush=True)
    try:
        engine.model = load_model(model)
    except Exception as error:
        traceback.print_exc()
        print(f"Failed to load the model: {type(error).__name__}: {error}", flush=True)
        server.shutdown()
        return 1
    print("Model loaded; serving", flush=True)
    threading.Event().wait()
    return 0


def prepare(model):
    try:
        load_model(model)
    except Exception as error:
        traceback.print_exc()
        print(f"Failed to prepare the model: {type(error).__name__}: {error}", flush=True)
        return 1
    print(f"Model ready: {model}", flush=True)
    return 0


def main(argv=None):
    args = parse_arguments(argv)
    return prepare(args.model) if args.prepare_only else serve(args.port, args.model)


if __name__ == "__main__":
    sys.exit(main())
