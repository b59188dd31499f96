"""The account side of a home: the session item in the test services' keyring, a stand-in account
service, and a stand-in web browser for the sign-in."""
import json
import stat
import subprocess
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from .program import Home

SERVICE = "com.bransel.tts.desktop-auth"
ACCOUNT = "desktop-session"


def session(access, refresh, device_id):
    return {"accessToken": access, "refreshToken": refresh, "authState": {
        "status": "authenticated", "userId": "user-7", "email": "user@example.test", "deviceId": device_id,
        "sessionId": "session-9", "entitlementStatus": "active", "expiresAt": "2099-01-01T00:00:00+00:00"}}


class AccountService:
    """Answers exchange and refresh with a new session each time, logout with 200; records requests.
    Its sign-in page goes straight back to the callback with the code "screen-code"."""

    def __init__(self):
        self.received = []
        self.count = 0
        service = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(self.path).query))
                self.send_response(302)
                self.send_header("Location", query["callback"] + "?" +
                                 urllib.parse.urlencode({"code": "screen-code", "state": query["state"]}))
                self.send_header("Content-Length", "0")
                self.end_headers()

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode()
                service.received.append((self.path, body, self.headers.get("Content-Type")))
                if self.path in ("/api/desktop/exchange", "/api/desktop/refresh"):
                    service.count += 1
                    n = service.count
                    answer = json.dumps(session(f"it-access-{n}", f"it-refresh-{n}", json.loads(body)["deviceId"]))
                else:
                    answer = ""
                data = answer.encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def paths(self):
        return [path for path, _, _ in self.received]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def keyring_item():
    """The stored secret, or None."""
    found = subprocess.run(["secret-tool", "lookup", "service", SERVICE, "account", ACCOUNT],
                           capture_output=True, text=True)
    return found.stdout if found.returncode == 0 and found.stdout else None


def store_keyring_item(secret):
    subprocess.run(["secret-tool", "store", "--label", "Bransel TTS", "service", SERVICE, "account", ACCOUNT],
                   input=secret, text=True, check=True)


def clear_keyring():
    subprocess.run(["secret-tool", "clear", "service", SERVICE, "account", ACCOUNT], capture_output=True)


# The keyring's secret of a signed-in account.
SIGNED_IN_TOKENS = json.dumps({"accessToken": "dictation-access", "refreshToken": "dictation-refresh"})


def write_signed_in_summary(home):
    """An authenticated account summary; its tokens go into a keyring."""
    home.data_dir.mkdir(parents=True, exist_ok=True)
    (home.data_dir / "auth.json").write_text(json.dumps({
        "status": "authenticated", "userId": "user-1", "email": "user@example.test", "deviceId": "device-1",
        "sessionId": "session-1", "entitlementStatus": "active", "expiresAt": "2099-01-01T00:00:00+00:00"}))


def sign_in_on_disk(home):
    """An authenticated account summary with its tokens in the keyring."""
    write_signed_in_summary(home)
    store_keyring_item(SIGNED_IN_TOKENS)


# Plays the browser: opens the sign-in page and follows its redirects, back to the program's callback.
BROWSER = """#!{python}
import json, sys, urllib.request
url = sys.argv[-1]
record = {{"url": url}}
if {follow}:
    with urllib.request.urlopen(url, timeout=10) as answer:
        record.update(final=answer.url, status=answer.status, page=answer.read().decode())
with open({record!r}, "a") as out:
    out.write(json.dumps(record) + "\\n")
"""


def install_browser(home, follow=True):
    """Makes the stand-in browser the desktop's default web browser in `home`; returns the file of its visits.
    A browser that does not follow only records the address, as a user who never finishes signing in."""
    visits = home.root / "browser-visits.jsonl"
    program = home.root / "browser"
    program.write_text(BROWSER.format(python=sys.executable, record=str(visits), follow=follow))
    program.chmod(program.stat().st_mode | stat.S_IXUSR)
    applications = home.data / "applications"
    applications.mkdir(parents=True, exist_ok=True)
    (applications / "bransel-test-browser.desktop").write_text(
        f"[Desktop Entry]\nType=Application\nName=Test browser\nExec={program} %u\n"
        "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    (home.config / "mimeapps.list").write_text(
        "[Default Applications]\nx-scheme-handler/http=bransel-test-browser.desktop\n"
        "x-scheme-handler/https=bransel-test-browser.desktop\n")
    return visits


def visits_made(visits):
    """The stand-in browser's visits so far. Its file exists, empty, from the browser's open to its write."""
    return [json.loads(line) for line in visits.read_text().splitlines()] if visits.exists() else []


def signed_out_home(test, browser_follows=True):
    """A fresh home with the stand-in browser and an empty keyring, both undone after `test`;
    returns the home and the file of the browser's visits."""
    clear_keyring()
    test.addCleanup(clear_keyring)
    home = Home()
    test.addCleanup(home.remove)
    return home, install_browser(home, browser_follows)
