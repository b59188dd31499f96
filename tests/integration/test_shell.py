"""The real program, headless: commands through the page bridge, events, instances, exit, start-up repair."""
import base64
import contextlib
import hashlib
import json
import os
import pathlib
import re
import resource
import shutil
import signal
import socket
import subprocess
import unittest
from unittest import mock

from harness import (DEFAULT_SETTINGS, Home, Program, binary, clear_keyring, find_windows, install_stand_in,
                     private_display, program_windows, sign_in_on_disk, store_keyring_item, wait_until,
                     window_geometry, window_hints)


def get(path, what):
    """An expression that loads `path` from the page's origin (XMLHttpRequest: the scheme has no fetch)."""
    pick = {"text": "x.responseText", "type": "x.getResponseHeader('content-type')",
            "bytes": "Array.from(new Uint8Array(x.response))"}[what]
    kind = "arraybuffer" if what == "bytes" else "text"
    return (f"new Promise((ok, no) => {{ const x = new XMLHttpRequest(); x.open('GET', {json.dumps(path)}); "
            f"x.responseType = '{kind}'; x.onload = () => ok({pick}); x.onerror = () => no('load failed'); x.send(); }})")


class RunningProgram(unittest.TestCase):
    """One program for the tests that only talk to it."""

    @classmethod
    def setUpClass(cls):
        cls.home = Home()
        cls.program = Program(cls.home, "--minimized")
        cls.pages = cls.program.connect()

    @classmethod
    def tearDownClass(cls):
        cls.program.terminate()
        cls.home.remove()

    def test_get_settings_answers_the_defaults_in_both_windows(self):
        for label in ("settings", "overlay"):
            answer = self.pages[label].invoke("get_settings")
            self.assertEqual(answer, {"ok": True, "value": DEFAULT_SETTINGS}, label)
            self.assertEqual(list(answer["value"]), list(DEFAULT_SETTINGS), "keys in declaration order")

    def test_update_settings_saves_and_the_other_window_hears_of_it(self):
        overlay, settings = self.pages["overlay"], self.pages["settings"]
        overlay.record_events("settings-changed")
        partial = {"toneMode": "email", "notASetting": 1}
        self.assertEqual(settings.invoke("update_settings", {"partial": partial}), {"ok": True, "value": None})
        self.assertEqual(wait_until(lambda: overlay.seen("settings-changed"), what="settings-changed"), [partial])
        stored = json.loads((self.home.data_dir / "settings.json").read_text())
        self.assertEqual(stored["toneMode"], "email")
        self.assertNotIn("notASetting", stored)
        self.assertEqual(overlay.invoke("get_settings")["value"]["toneMode"], "email")
        refused = settings.invoke("update_settings", {"partial": {"launchAtLogin": "yes"}})
        self.assertFalse(refused["ok"])
        self.assertTrue(refused["error"].startswith("Invalid settings: "), refused["error"])

    def test_qt_messages_reach_the_log(self):
        # The pages' console reaches Qt's message handler under the category "js".
        self.pages["settings"].evaluate('console.error("console probe 41"); true')
        wait_until(lambda: "[js][ERROR] console probe 41" in self.home.log_text(), what="the console error in the log")
        # The web engine's description of its set-up at each start does not.
        self.assertNotIn("[qt.webenginecontext][INFO]", self.home.log_text())

    def test_the_start_up_log_names_the_backend_of_each_platform_interface(self):
        interfaces = ("Secret store", "Login item", "Main thread", "Audio", "Session", "Key input", "Clipboard",
                      "Key sender", "Focused window", "Shortcuts", "Hotkey")
        wait_until(lambda: "[INFO] Hotkey: " in self.home.log_text(), what="the hotkey's route in the log")
        log = self.home.log_text()
        for interface in interfaces:
            with self.subTest(interface):
                self.assertEqual(len(re.findall(rf"\]\[INFO\] {interface}: \S", log)), 1, log)

    def test_dispatch_failures_have_the_exact_texts(self):
        page = self.pages["settings"]
        cases = [
            ("get_Settings", {}, "Command get_Settings not found"),
            ("get_settings ", {}, "Command get_settings  not found"),
            ("update_snippets", {}, "invalid args `entries` for command `update_snippets`: "
                                    "command update_snippets missing required key entries"),
            ("delete_history_entry", {"timestamp": 7}, "invalid args `timestamp` for command `delete_history_entry`: "
                                                       "invalid type: integer `7`, expected a string"),
        ]
        for command, args, error in cases:
            self.assertEqual(page.invoke(command, args), {"ok": False, "error": error}, command)
        bad_entry = page.invoke("update_dictionary", {"entries": [{"from": "a"}]})
        self.assertFalse(bad_entry["ok"])
        self.assertTrue(bad_entry["error"].startswith(
            "invalid args `entries` for command `update_dictionary`: "), bad_entry["error"])
        self.assertIn("missing field `to`", bad_entry["error"])

    def test_an_argument_object_of_100000_keys_is_answered_in_about_ten_times_the_time_of_10000(self):
        # The bridge reads the arguments on the GUI thread: the time is the page's, from the call to the answer,
        # the fastest of three calls. Ten times the keys take some eleven times as long when reading them grows
        # as n log n, a hundred times when it is quadratic; the ratio holds on a loaded machine as well.
        took_ms = self.pages["settings"].evaluate(
            "window.__BRANSEL__.ready.then(async () => { const best = {};"
            " for (const keys of [10000, 100000]) { const args = {};"
            "  for (let i = 0; i < keys; i++) args['key' + i] = i;"
            "  best[keys] = Infinity;"
            "  for (let run = 0; run < 3; run++) { const start = performance.now();"
            "   await window.__BRANSEL__.invoke('get_settings', args);"
            "   best[keys] = Math.min(best[keys], performance.now() - start); } }"
            " return best; })")
        self.assertLess(took_ms["100000"], 40 * took_ms["10000"], took_ms)

    def test_lists_have_their_limits(self):
        page = self.pages["settings"]
        snippets = [{"trigger": f"t{i}", "expansion": "e"} for i in range(101)]
        self.assertEqual(page.invoke("update_snippets", {"entries": snippets}),
                         {"ok": False, "error": "Snippets cannot exceed 100 entries"})
        self.assertEqual(page.invoke("update_snippets", {"entries": snippets[:100]}), {"ok": True, "value": None})
        self.assertEqual(len(page.invoke("get_snippets")["value"]), 100)
        words = [{"from": "a", "to": "b"}] * 501
        self.assertEqual(page.invoke("update_dictionary", {"entries": words}),
                         {"ok": False, "error": "Dictionary cannot exceed 500 entries"})

    def test_framework_operations_follow_the_allow_list(self):
        page = self.pages["overlay"]
        self.assertEqual(page.invoke("plugin:app|version"), {"ok": True, "value": "1.2.5"})
        self.assertEqual(page.invoke("plugin:window|is_visible")["ok"], True)
        self.assertTrue(page.invoke("plugin:window|toggle_maximize")["ok"])
        for refused in ("plugin:window|set_title", "plugin:window|maximize", "plugin:shell|execute"):
            self.assertFalse(page.invoke(refused, {"value": "x"})["ok"], refused)
        self.assertFalse(page.invoke("plugin:shell|open", {"path": "file:///etc/passwd"})["ok"])
        monitor = page.invoke("plugin:window|primary_monitor")["value"]
        self.assertEqual(set(monitor), {"name", "position", "size", "scaleFactor"})

    def test_window_numbers_outside_the_screens_range_are_refused(self):
        page = self.pages["settings"]
        before = page.invoke("plugin:window|outer_position")["value"]
        cases = (("set_position", {"x": 1e308, "y": -1e308}, "x"), ("set_position", {"x": 0, "y": 40000}, "y"),
                 ("set_size", {"width": 1e10, "height": 600}, "width"))
        for op, args, name in cases:
            refused = page.invoke(f"plugin:window|{op}", args)
            wrong_type = page.invoke(f"plugin:window|{op}", {**args, name: "a"})
            self.assertFalse(refused["ok"], op)
            self.assertEqual(refused, wrong_type, op)
        self.assertEqual(page.invoke("plugin:window|outer_position")["value"], before)

    def test_pages_are_served_with_the_policy_and_fallbacks(self):
        page = self.pages["settings"]
        served = [page.evaluate(get(path, "text")) for path in ("/", "/nowhere/at/all", "/index")]
        self.assertEqual(len(set(served)), 1, "every fallback serves the page")
        html = served[0]
        policy = re.search(r'<meta http-equiv="Content-Security-Policy" content="([^"]+)">', html).group(1)
        policy = policy.replace("&#39;", "'").replace("&amp;", "&")
        digests = []
        for entry in (html, page.evaluate(get("/overlay.html", "text"))):
            bundle = re.search(r'<script[^>]*src="([^"]+)"', entry).group(1)
            body = page.evaluate(get(bundle, "bytes"))
            digests.append(f"'sha256-{base64.b64encode(hashlib.sha256(bytes(body)).digest()).decode()}'")
        directives = policy.split("; ")
        self.assertEqual([d.split(" ")[0] for d in directives],
                         ["default-src", "script-src", "style-src", "img-src", "font-src", "connect-src", "media-src"])
        self.assertEqual(directives[1], " ".join(["script-src 'self'", *digests]))
        self.assertEqual(directives[6], "media-src 'self' blob:")
        content_type = page.evaluate(get(bundle, "type"))
        self.assertIn("javascript", content_type)

    def test_the_overlay_loads_its_own_entry_not_the_settings_windows(self):
        overlay, settings = self.pages["overlay"], self.pages["settings"]
        self.assertEqual(overlay.evaluate("location.pathname"), "/overlay.html")
        self.assertEqual(settings.evaluate("location.pathname"), "/index.html")
        scripts = ("[...document.querySelectorAll('script[src], link[rel=modulepreload]')]"
                   ".map(e => new URL(e.src || e.href).pathname)")
        settings_entry = re.search(r'<script[^>]*src="([^"]+)"', settings.evaluate(get("/index.html", "text"))).group(1)
        self.assertIn(settings_entry, settings.evaluate(scripts))
        self.assertNotIn(settings_entry, overlay.evaluate(scripts))

    def test_both_windows_share_one_page_process(self):
        parents = {}
        for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
            with contextlib.suppress(OSError):
                parents[int(stat.parent.name)] = int(stat.read_text().rsplit(")", 1)[1].split()[1])

        def descends(pid):
            while pid > 1:
                if pid == self.program.process.pid:
                    return True
                pid = parents.get(pid, 0)
            return False

        renderers = []
        for pid in filter(descends, parents):
            with contextlib.suppress(OSError):
                if b"--type=renderer" in pathlib.Path(f"/proc/{pid}/cmdline").read_bytes():
                    renderers.append(pid)
        self.assertEqual(len(renderers), 1, renderers)

    def test_a_blob_sound_plays_in_the_settings_window(self):
        # A tenth of a second of silence as a WAV file, played the way the microphone test plays its take.
        play = """(async () => {
            const rate = 8000, samples = rate / 10, wav = new DataView(new ArrayBuffer(44 + samples * 2));
            const text = (at, s) => [...s].forEach((c, i) => wav.setUint8(at + i, c.charCodeAt(0)));
            text(0, "RIFF"); wav.setUint32(4, 36 + samples * 2, true); text(8, "WAVEfmt ");
            wav.setUint32(16, 16, true); wav.setUint16(20, 1, true); wav.setUint16(22, 1, true);
            wav.setUint32(24, rate, true); wav.setUint32(28, rate * 2, true); wav.setUint16(32, 2, true);
            wav.setUint16(34, 16, true); text(36, "data"); wav.setUint32(40, samples * 2, true);
            const audio = new Audio(URL.createObjectURL(new Blob([wav.buffer], { type: "audio/wav" })));
            const ended = new Promise(ok => { audio.onended = () => ok("ended"); audio.onerror = () => ok("error"); });
            try { await audio.play(); } catch (e) { return String(e); }
            return ended;
        })()"""
        result = self.pages["settings"].command("Runtime.evaluate", expression=play, awaitPromise=True,
                                                returnByValue=True, userGesture=True)
        self.assertEqual(result["result"].get("value"), "ended", result)

    def test_commands_are_refused_outside_the_programs_pages(self):
        home = Home()
        program = Program(home, "--minimized")
        try:
            overlay = program.connect()["overlay"]
            overlay.command("Page.navigate", url="data:text/html,<p>elsewhere</p>")
            wait_until(lambda: overlay.evaluate("location.protocol") == "data:", what="navigation")
            answer = overlay.invoke("get_settings")
            self.assertEqual(answer, {"ok": False, "error": "Commands are accepted only from the program's own pages"})
        finally:
            program.terminate()
            home.remove()


def instance_socket(home):
    return home.runtime / "com.bransel.tts" / "instance.sock"


def peer_of(home):
    """A socket connected to the instance socket, tried again while the socket's queue is full
    (left unconnected when the socket refuses or is gone)."""
    peer = socket.socket(socket.AF_UNIX)
    peer.settimeout(10)

    def connected():
        try:
            peer.connect(str(instance_socket(home)))
        except BlockingIOError:
            return False
        except OSError:
            pass
        return True
    wait_until(connected, interval=0.01, what="room in the instance socket's queue")
    return peer


@contextlib.contextmanager
def idle_peers(home, count):
    """`count` connections to the instance socket that send nothing."""
    peers = []
    try:
        for _ in range(count):
            peers.append(peer_of(home))
        yield
    finally:
        for peer in peers:
            peer.close()


def launch_again(home):
    """A second launch in `home`: its exit status."""
    return subprocess.run([binary(), "--minimized"], env=home.env(), timeout=60, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode


class Lifecycle(unittest.TestCase):
    def setUp(self):
        self.home = Home()

    def tearDown(self):
        self.home.remove()

    def test_second_launch_shows_settings_and_exits_0(self):
        program = Program(self.home, "--minimized")
        try:
            settings = program.connect()["settings"]
            # No tray on the offscreen platform: the minimised start leaves the window minimised.
            self.assertEqual(settings.invoke("plugin:window|is_minimized"), {"ok": True, "value": True})
            self.launch_again_and_see_settings_shown(settings)
            self.assertTrue(settings.invoke("plugin:window|is_visible")["value"])
        finally:
            self.assertEqual(program.terminate(), 0)

    def test_launches_are_answered_while_and_after_descriptors_ran_out(self):
        program = Program(self.home, "--minimized")
        try:
            program.connect()
            pid = program.process.pid
            # Room for four more descriptors, and 200 peers that connect and send nothing. The pages
            # do not survive it (their engine needs descriptors too): the log tells the launches.
            open_now = len(os.listdir(f"/proc/{pid}/fd"))
            limit = resource.prlimit(pid, resource.RLIMIT_NOFILE)
            resource.prlimit(pid, resource.RLIMIT_NOFILE, (open_now + 4, limit[1]))
            try:
                with idle_peers(self.home, 200):
                    # The peers past the bound give way to newer ones, so the descriptors may not run out.
                    self.assertTrue(instance_socket(self.home).exists())
                    self.assertEqual(launch_again(self.home), 0)
            finally:
                resource.prlimit(pid, resource.RLIMIT_NOFILE, limit)
            self.assertEqual(launch_again(self.home), 0)
            wait_until(lambda: self.home.log_text().count("A later launch asked for the main window") == 2,
                       what="both launches answered")
        finally:
            self.assertEqual(program.terminate(), 0)

    def test_peers_that_send_nothing_or_no_line_end_keep_no_launch_out(self):
        program = Program(self.home, "--minimized")
        try:
            settings = program.connect()["settings"]
            with idle_peers(self.home, 200), peer_of(self.home) as greedy:
                with self.assertRaises((BrokenPipeError, ConnectionResetError)):
                    greedy.sendall(b"x" * (64 << 20))
                self.launch_again_and_see_settings_shown(settings)
        finally:
            self.assertEqual(program.terminate(), 0)

    def launch_again_and_see_settings_shown(self, settings):
        self.assertEqual(launch_again(self.home), 0)
        wait_until(lambda: settings.invoke("plugin:window|is_minimized")["value"] is False, what="settings shown")

    def test_with_a_tray_closing_the_main_window_only_hides_it(self):
        with private_display(1280, 800) as display, mock.patch.dict(os.environ, {"DISPLAY": display}), \
                tray_host(self.home, display):
            program = Program(self.home, platform="xcb")
            try:
                settings = program.connect()["settings"]
                wait_until(lambda: settings.invoke("plugin:window|is_visible")["value"], what="settings shown")
                self.assertTrue(settings.invoke("plugin:window|close")["ok"])
                wait_until(lambda: settings.invoke("plugin:window|is_visible")["value"] is False,
                           what="settings hidden")
                self.assertTrue(settings.invoke("get_settings")["ok"])
                self.assertIsNone(program.process.poll())
            finally:
                self.assertEqual(program.terminate(), 0)

    def test_minimized_start_shows_nothing_with_a_tray_and_a_minimised_window_without(self):
        for tray in (True, False):
            with self.subTest(tray=tray), private_display(1280, 800) as display, \
                    mock.patch.dict(os.environ, {"DISPLAY": display}), \
                    tray_host(self.home, display) if tray else contextlib.nullcontext():
                program = Program(self.home, "--minimized", platform="xcb")
                try:
                    # The pages are answered once the start-up has shown (or not) the main window.
                    settings = program.connect()["settings"]
                    state = {op: settings.invoke(f"plugin:window|{op}")["value"]
                             for op in ("is_visible", "is_minimized")}
                    # Mapped with the hints that make a window manager iconify it into the task bar.
                    iconic = [w for w in program_windows("--onlyvisible")
                              if "Initial state is Iconic State." in window_hints(w)]
                    if tray:
                        self.assertEqual((state["is_visible"], iconic), (False, []))
                    else:
                        self.assertEqual(state, {"is_visible": True, "is_minimized": True})
                        self.assertEqual(len(iconic), 1, program_windows())
                        self.assertIn("_NET_WM_STATE(ATOM) = _NET_WM_STATE_HIDDEN", window_hints(iconic[0]))
                        self.assertIn("No system tray: the main window starts minimised", self.home.log_text())
                finally:
                    self.assertEqual(program.terminate(), 0)

    @unittest.skipUnless(shutil.which("secret-tool") and os.environ.get("DBUS_SESSION_BUS_ADDRESS"),
                         "needs the test services (scripts/with-test-services)")
    def test_without_a_tray_closing_the_main_window_runs_the_exit_steps(self):
        sign_in_on_disk(self.home)
        self.addCleanup(clear_keyring)
        install_stand_in(self.home, {})
        pid_file = self.home.data_dir / "llm" / "llama-server.pid"
        program = Program(self.home)  # no tray host on the offscreen platform
        settings = program.connect()["settings"]
        self.assertEqual(settings.invoke("start_llm"), {"ok": True, "value": None})
        wait_until(lambda: settings.invoke("get_llm_status")["value"]["serverRunning"], what="the server")
        server = int(pid_file.read_text())
        try:
            settings.evaluate("window.__BRANSEL__.invoke('plugin:window|close', {}), true")
        except ConnectionError:
            pass  # the program may end before it answers
        try:
            self.assertEqual(program.process.wait(30), 0, program.output())
        finally:
            program.terminate()
        self.assertFalse(pid_file.exists())
        self.assertFalse(pathlib.Path(f"/proc/{server}").exists() and
                         "llama-server" in pathlib.Path(f"/proc/{server}/cmdline").read_text(errors="replace"))
        self.assertIn("No system tray: closing the main window quits", self.home.log_text())
        self.assertIn("App exiting — cleaned up hotkey and local model processes", self.home.log_text())

    def test_sigterm_runs_the_exit_steps_once_and_exits_0(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            # A hang-up that the launcher ignores (nohup) stays ignored, so this one starts with the default.
            inherited = signal.signal(signal.SIGHUP, signal.SIG_DFL)
            try:
                program = Program(self.home)
            finally:
                signal.signal(signal.SIGHUP, inherited)
            settings = program.connect()["settings"]
            # Started without --minimized, the main window is shown.
            self.assertEqual(settings.invoke("plugin:window|is_visible"), {"ok": True, "value": True})
            self.assertEqual(program.terminate(sig), 0, program.output())
        lines = self.home.log_text().count("[app_lib][INFO] App exiting — cleaned up hotkey and local model processes")
        self.assertEqual(lines, 3)

    def test_exit_removes_a_damaged_pid_file(self):
        pid_file = self.home.data_dir / "llm" / "llama-server.pid"
        pid_file.parent.mkdir(parents=True)
        pid_file.write_bytes(b"\xff12")
        program = Program(self.home, "--minimized")
        program.connect()
        self.assertEqual(program.terminate(), 0, program.output())
        self.assertFalse(pid_file.exists())

    def test_stale_account_states_are_repaired_at_start_up(self):
        cases = [
            ("authenticating", "Discarding stale browser auth session from previous app run"),
            # No keyring item holds tokens for this fresh home.
            ("authenticated", "Auth summary exists but secure tokens are missing; relocking desktop app"),
        ]
        for status, notice in cases:
            home = Home()
            try:
                home.data_dir.mkdir(parents=True)
                stale = {"status": status, "userId": "u1", "email": "a@b.example", "deviceId": "device-42",
                         "sessionId": "s1", "entitlementStatus": "active", "expiresAt": None}
                (home.data_dir / "auth.json").write_text(json.dumps(stale))
                program = Program(home, "--minimized")
                try:
                    program.connect()
                    repaired = json.loads((home.data_dir / "auth.json").read_text())
                    self.assertEqual((repaired["status"], repaired["deviceId"]), ("locked", "device-42"), status)
                    self.assertIn(notice, home.log_text())
                finally:
                    program.terminate()
            finally:
                home.remove()

    def test_temporary_files_of_interrupted_saves_are_removed_at_start_up(self):
        self.home.data_dir.mkdir(parents=True)
        autostart = self.home.config / "autostart"
        autostart.mkdir(parents=True)
        left = [".history.json.Ab3xYz", ".settings.json.q1W2e3", ".auth.json.000000", ".announcements_seen.json.zzZZzz",
                ".model-check.json.k9L8m7"]
        others = [".history.json.Ab3xY", ".history.json.Ab3xYz7", ".history.json.tmp-01", ".notes.json.abcdef",
                  "history.json.Ab3xYz", "history.json"]
        left_entries = [".com.bransel.tts.desktop.Xy12Zq"]
        other_entries = [".other.desktop.Xy12Zq", ".com.bransel.tts.desktop.Xy12"]
        for name in left + others:
            (self.home.data_dir / name).write_text("[]")
        for name in left_entries + other_entries:
            (autostart / name).write_text("[Desktop Entry]\n")
        program = Program(self.home, "--minimized")
        try:
            program.connect()
            present = {p.name for p in self.home.data_dir.iterdir()}
            self.assertEqual(present & set(left), set())
            self.assertEqual(present & set(others), set(others))
            entries = {p.name for p in autostart.iterdir()}
            self.assertEqual(entries & set(left_entries), set())
            self.assertEqual(entries & set(other_entries), set(other_entries))
        finally:
            program.terminate()

    @unittest.skipUnless(os.environ.get("BRANSEL_TEST_SERVICES") == "1", "needs the private test keyring")
    def test_signed_in_summary_with_its_tokens_stays(self):
        store_keyring_item(json.dumps({"accessToken": "a", "refreshToken": "r"}, separators=(",", ":")))
        try:
            self.home.data_dir.mkdir(parents=True)
            summary = {"status": "authenticated", "userId": "u1", "email": "a@b.example", "deviceId": "device-42",
                       "sessionId": "s1", "entitlementStatus": "active", "expiresAt": None}
            (self.home.data_dir / "auth.json").write_text(json.dumps(summary))
            before = (self.home.data_dir / "auth.json").read_text()
            program = Program(self.home, "--minimized")
            try:
                program.connect()
                self.assertEqual((self.home.data_dir / "auth.json").read_text(), before)
                self.assertNotIn("relocking", self.home.log_text())
            finally:
                program.terminate()
        finally:
            clear_keyring()

    def test_a_program_in_its_build_folder_writes_no_login_item_and_turned_off_removes_one(self):
        entry = self.home.config / "autostart" / "com.bransel.tts.desktop"
        entry.parent.mkdir(parents=True)
        installed = '[Desktop Entry]\nType=Application\nExec="/usr/bin/bransel-tts" --minimized\n'
        entry.write_text(installed)
        program = Program(self.home, "--minimized")
        try:
            # The pages are answered once the start-up has applied "Launch at login" (on by default).
            settings = program.connect()["settings"]
            self.assertTrue(settings.invoke("get_settings")["value"]["launchAtLogin"])
            self.assertIn("no login item is written for it", self.home.log_text())
            self.assertEqual(entry.read_text(), installed)
            settings.invoke("update_settings", {"partial": {"launchAtLogin": False}})
            self.assertFalse(entry.exists())
        finally:
            program.terminate()


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs an X server")
class OnX11(unittest.TestCase):
    def test_overlay_is_on_every_workspace_and_settings_is_not(self):
        home = Home()
        program = Program(home, "--minimized", platform="xcb")
        try:
            program.connect()["overlay"].invoke("plugin:window|show")
            ids = program_windows()
            desktops = [subprocess.run(["xprop", "-id", i, "_NET_WM_DESKTOP"], capture_output=True, text=True).stdout
                        for i in ids]
            self.assertEqual(sum("= 4294967295" in d for d in desktops), 1, desktops)
        finally:
            program.terminate()
            home.remove()

    def test_both_windows_carry_the_programs_icon(self):
        home = Home()
        program = Program(home, platform="xcb")
        try:
            program.connect()

            def icons():
                # xprop prints each size a window offers as "Icon (W x H):"; Qt's leader window has none.
                found = [subprocess.run(["xprop", "-id", i, "_NET_WM_ICON"], capture_output=True, text=True).stdout
                         for i in program_windows()]
                with_icon = [f for f in found if "Icon (" in f]
                return with_icon if len(with_icon) == 2 else None
            wait_until(icons, what="the settings window's and the overlay's icons")
        finally:
            program.terminate()
            home.remove()

    def test_settings_window_lies_on_screens_smaller_than_it(self):
        # No window manager runs on these screens: the program alone places its window.
        cases = [
            ((1920, 1080), (260, 90, 1400, 900)),  # centred at its own size
            ((1100, 700), (0, 0, 1100, 700)),  # shrunk to the screen
            ((800, 500), (0, 0, 900, 600)),  # never below its minimum size; its top-left corner shows
        ]
        for (width, height), expected in cases:
            with self.subTest(screen=f"{width}x{height}"), private_display(width, height) as display:
                home = Home()
                try:
                    with mock.patch.dict(os.environ, {"DISPLAY": display}):
                        program = Program(home, platform="xcb")
                        try:
                            program.connect()
                            self.assertEqual(wait_until(lambda: visible_window_geometry(display), what="the window"),
                                             expected)
                        finally:
                            program.terminate()
                finally:
                    home.remove()


def tray_host_present(display):
    """Whether the tray host's window exists (it takes the tray selection before it maps it)."""
    return bool(find_windows("--class", "trayer", env=dict(os.environ, DISPLAY=display)))


@contextlib.contextmanager
def tray_host(home, display):
    """A tray host (trayer) on `display`, up when the block starts. Xvfb now and then drops a connection
    that comes as another client's closes, and the polls for the tray's window are such clients: a
    tray host that could not open the display is started again, up to three times in all."""
    output = home.root / "trayer.txt"
    tray, starts = None, 0

    def tray_up():
        nonlocal tray, starts
        if tray is None or (tray.poll() is not None and starts < 3 and "cannot open display" in output.read_text()):
            starts += 1
            with open(output, "wb") as out:
                tray = subprocess.Popen(["trayer"], stdout=out, stderr=subprocess.STDOUT,
                                        env=dict(os.environ, DISPLAY=display))
        if tray.poll() is not None:
            raise RuntimeError(f"trayer ended with {tray.returncode}: {output.read_text()}")
        return tray_host_present(display)
    try:
        wait_until(tray_up, what="the tray host")
        yield
    finally:
        if tray is not None:
            tray.terminate()
            tray.wait(10)


def visible_window_geometry(display):
    """(x, y, width, height) of the one mapped window titled with the program's name, or None."""
    env = dict(os.environ, DISPLAY=display)
    ids = program_windows("--onlyvisible", env=env)
    return window_geometry(ids[0], env) if len(ids) == 1 else None


if __name__ == "__main__":
    unittest.main()
