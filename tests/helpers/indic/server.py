"""Stand-in Gujarati speech server for the tests.

--prepare-only: exits with STAND_IN_PREPARE_EXIT (default 0).
With STAND_IN_SERVER_EXIT set, the server exits at once with that status.
--port N: serves GET /health and POST /transcribe on 127.0.0.1:N. The transcription answer is
STAND_IN_STATUS (default 200) with the body STAND_IN_BODY (default {"text": "..."}); each request
body, with the size of the named audio file, is appended as one JSON line to STAND_IN_REQUESTS.
"""
import argparse
import json
import os
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int)
parser.add_argument("--prepare-only", action="store_true")
parser.add_argument("--language")
parser.add_argument("--model")
args = parser.parse_args()

if args.prepare_only:
    print("prepared", args.model)
    sys.exit(int(os.environ.get("STAND_IN_PREPARE_EXIT", "0")))

if os.environ.get("STAND_IN_SERVER_EXIT"):
    sys.exit(int(os.environ["STAND_IN_SERVER_EXIT"]))


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *unused):
        pass

    def answer(self, status, body, kind):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/health":
            self.answer(200, os.environ.get("STAND_IN_HEALTH", '{"status": "ok"}'), "application/json")
        else:
            self.answer(404, "not found", "text/plain")

    def do_POST(self):
        request = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        path = request.get("audioPath", "")
        record = {"body": request, "audioSize": os.path.getsize(path) if os.path.exists(path) else -1,
                  "contentType": self.headers.get("Content-Type")}
        if os.environ.get("STAND_IN_REQUESTS"):
            with open(os.environ["STAND_IN_REQUESTS"], "a") as out:
                out.write(json.dumps(record) + "\n")
        status = int(os.environ.get("STAND_IN_STATUS", "200"))
        body = os.environ.get("STAND_IN_BODY", '{"text": " \\u0aa8\\u0aae\\u0ab8\\u0acd\\u0aa4\\u0ac7\\n"}')
        self.answer(status, body, "application/json" if status == 200 else "text/plain")


HTTPServer(("127.0.0.1", args.port), Handler).serve_forever()
