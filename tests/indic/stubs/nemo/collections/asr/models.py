"""Stand-in for the speech toolkit's ASRModel, for the tests of the Gujarati server script.

STUB_NEMO_CALLS: file that receives one JSON line per call. STUB_NEMO_LOAD_DELAY: seconds a load
takes. STUB_NEMO_LOAD_ERROR: a load raises RuntimeError with this text. A transcribed file whose bytes
start with "MISSING" raises ModuleNotFoundError; any other gives " <its size> bytes \\n".
"""
import json
import os
import time


def record(call, **details):
    if os.environ.get("STUB_NEMO_CALLS"):
        with open(os.environ["STUB_NEMO_CALLS"], "a") as out:
            out.write(json.dumps({"call": call, **details}) + "\n")


class Hypothesis:
    def __init__(self, text):
        self.text = text


class ASRModel:
    @classmethod
    def _load(cls, call, source):
        record(call, source=source)
        time.sleep(float(os.environ.get("STUB_NEMO_LOAD_DELAY", "0")))
        if os.environ.get("STUB_NEMO_LOAD_ERROR"):
            raise RuntimeError(os.environ["STUB_NEMO_LOAD_ERROR"])
        return cls()

    @classmethod
    def restore_from(cls, restore_path):
        return cls._load("restore_from", restore_path)

    @classmethod
    def from_pretrained(cls, model_name):
        return cls._load("from_pretrained", model_name)

    def eval(self):
        return self

    def change_decoding_strategy(self, decoding_cfg=None, decoder_type=None):
        record("change_decoding_strategy", decoder_type=decoder_type)

    def transcribe(self, paths, batch_size=4, language_id=None):
        with open(paths[0], "rb") as f:
            data = f.read()
        record("transcribe", paths=paths, batch_size=batch_size, language_id=language_id)
        if data.startswith(b"MISSING"):
            raise ModuleNotFoundError("No module named 'sentencepiece'")
        return [Hypothesis(f" {len(data)} bytes \n")], None
