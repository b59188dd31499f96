"""One dictation through the real program under X: speech played into the sound server's sink is
captured, recognised with the fixture model, typed into another program's focused text field (or a
terminal, with the terminal's paste key) and kept in the history; the clipboard's earlier text comes
back afterwards."""
import contextlib
import ctypes
import json
import os
import pathlib
import signal
import subprocess
import threading
import time
import unittest

from harness import (SENTENCE, SignedInProgram, TextField, binary, find_windows, needs_services, png_image, speak,
                     start_recording, thread_names, wait_until)


def selection(name):
    """The text of the X selection "clipboard" or "primary"."""
    return subprocess.run(["xclip", "-o", "-selection", name], capture_output=True, text=True, timeout=5).stdout


def served(name):
    """The text of the X selection `name`, or None when its owner gives no answer within 2 s."""
    try:
        return subprocess.run(["xclip", "-o", "-selection", name], capture_output=True, text=True, timeout=2).stdout
    except subprocess.TimeoutExpired:
        return None


def clipboard_owner():
    """The window that owns CLIPBOARD, 0 for none."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XInternAtom.argtypes = (ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int)
    x.XInternAtom.restype = ctypes.c_ulong
    x.XGetSelectionOwner.argtypes = (ctypes.c_void_p, ctypes.c_ulong)
    x.XGetSelectionOwner.restype = ctypes.c_ulong
    x.XCloseDisplay.argtypes = (ctypes.c_void_p,)
    display = x.XOpenDisplay(None)
    try:
        return x.XGetSelectionOwner(display, x.XInternAtom(display, b"CLIPBOARD", 0))
    finally:
        x.XCloseDisplay(display)


PTRACE_SEIZE, PTRACE_INTERRUPT, PTRACE_DETACH = 0x4206, 0x4207, 17


@contextlib.contextmanager
def held_thread(tid):
    """Holds one thread of a child process stopped, its other threads running on, as a long stretch
    of drawing holds the windows' thread."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.ptrace.argtypes = (ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p)
    if libc.ptrace(PTRACE_SEIZE, tid, None, None) != 0:
        raise OSError(ctypes.get_errno(), f"cannot trace thread {tid}")
    try:
        libc.ptrace(PTRACE_INTERRUPT, tid, None, None)
        os.waitpid(tid, 0x40000000)  # __WALL: its stop
        yield
    finally:
        libc.ptrace(PTRACE_DETACH, tid, None, None)


def clipboard_bytes(target):
    """What the clipboard's owner answers for `target`; empty when it offers no such format."""
    return subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target], capture_output=True,
                          timeout=5).stdout


@needs_services
class Dictation(SignedInProgram):

    def test_spoken_words_reach_the_focused_field_and_the_history(self):
        overlay = self.pages["overlay"]
        overlay.record_events("history-updated")
        answer = self.dictate()
        self.assertEqual(answer["value"]["wordCount"], 6)

        wait_until(lambda: self.field.last("field:") == SENTENCE, what="the typed text")
        self.assertEqual(self.field.all("key:"), ["Ctrl+V"])
        history = self.home.saved_history()
        self.assertEqual([e["text"] for e in history], [SENTENCE])
        self.assertEqual(overlay.seen("history-updated")[0]["text"], SENTENCE)
        wait_until(lambda: self.field.last("clipboard:") == "text copied before", timeout=8,
                   what="the earlier clipboard text")
        self.assertNotIn("world this", self.home.log_text())
        # The audio libraries' device probing at the first recording stays off the terminal.
        self.assertNotRegex(self.program.output(), r"ALSA lib|jack server|JackShm|Cannot connect to server")

    def test_a_copy_while_speaking_is_what_comes_back(self):
        """The program reads the clipboard as the recording starts; a copy after that read is noticed."""
        self.assertEqual(start_recording(self.pages["overlay"]), {"ok": True, "value": None})
        speak()
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input="copied while speaking", text=True,
                       check=True, timeout=10)
        wait_until(lambda: selection("clipboard") == "copied while speaking", what="the copy")
        self.assertTrue(self.pages["overlay"].invoke("stop_recording")["ok"])
        wait_until(lambda: self.field.last("field:") == SENTENCE, what="the typed text")

        def after_the_paste():
            seen = self.field.all("clipboard:")
            return seen[-1] if SENTENCE in seen and seen[-1] != SENTENCE else None
        self.assertEqual(wait_until(after_the_paste, timeout=8, what="the restore"), "copied while speaking")

    def test_the_selections_are_served_while_the_windows_thread_is_held(self):
        """Other programs get the dictated text and the earlier one put back, restore included, from
        a thread that never draws: the windows' (main) thread is held from the stop on."""
        self.dictate()
        wait_until(lambda: self.field.last("field:") == SENTENCE, what="the typed text")
        with held_thread(self.program.process.pid):
            self.assertIn(served("clipboard"), (SENTENCE, "text copied before"))
            wait_until(lambda: served("clipboard") == "text copied before", timeout=10,
                       what="the earlier text put back and served")


@needs_services
class ImageDictation(SignedInProgram):
    """An image on the clipboard before a dictation is there again after it, byte for byte."""

    def make_field(self):
        field = super().make_field()
        self.image = png_image(64, 48)
        # xclip reads the image, then serves it from the background until another owner takes over.
        subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-i"], input=self.image, check=True,
                       timeout=10)
        wait_until(lambda: clipboard_bytes("image/png") == self.image, what="the image on the clipboard")
        return field

    def test_the_image_comes_back(self):
        self.dictate()
        wait_until(lambda: self.field.last("field:") == SENTENCE, what="the typed text")
        wait_until(lambda: clipboard_bytes("image/png") == self.image, timeout=8, what="the image again")
        self.assertNotIn("Not kept for the restore", self.home.log_text())


@needs_services
class LargeImageDictation(SignedInProgram):
    """A 200 MB image on the clipboard costs the stop and the windows nothing: the program reads no
    more of it than it keeps (64 MiB), off the windows' thread, and the log says it was not kept. Its
    owner is a Qt program, which (like GTK's and the browsers) announces the size of a large answer."""

    def setUp(self):
        self.owners = []
        super().setUp()

    def tearDown(self):
        super().tearDown()
        for owner in self.owners:
            owner.kill()
            owner.wait(10)

    def own_clipboard(self, target, data):
        """Another program takes the clipboard with `data` as `target`: xclip for text, the text field's
        helper for an image."""
        copied = self.home.root / "copied"
        copied.write_bytes(data)
        if target == "image/png":
            helper = pathlib.Path(binary()).parent / "tests" / "helpers" / "text_field"
            command = [str(helper), "", str(copied)]
        else:
            command = ["xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", str(copied)]
        env = dict(os.environ, QT_QPA_PLATFORM="xcb")
        earlier = clipboard_owner()
        self.owners.append(subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env))

        def offered():
            try:
                return clipboard_owner() != earlier and target.encode() in clipboard_bytes("TARGETS")
            except subprocess.TimeoutExpired:
                return False
        wait_until(offered, timeout=60, what=f"the {target} owner")

    def timed_dictation(self, copied_while_speaking):
        """The stop's time, from its call to its answer, and the longest a page command waited from the
        start to that answer. Another program copies `copied_while_speaking` (a target and its bytes)
        once the user has spoken, so that the paste, which the stop waits for, reads it itself: a
        read ahead at the start would be over before the stop, whatever it cost."""
        overlay, settings = self.pages["overlay"], self.pages["settings"]
        self.assertEqual(start_recording(overlay), {"ok": True, "value": None})
        waits, stopped = [], threading.Event()

        def ask_until_stopped():
            while not stopped.is_set():
                asked = time.monotonic()
                answered = settings.invoke("get_settings")["ok"]
                waits.append(time.monotonic() - asked if answered else float("inf"))
                stopped.wait(0.1)
        asking = threading.Thread(target=ask_until_stopped)
        asking.start()
        speak()
        self.own_clipboard(*copied_while_speaking)
        stopping = time.monotonic()
        answer = overlay.invoke("stop_recording")
        stop = time.monotonic() - stopping
        stopped.set()
        asking.join()
        self.assertTrue(answer["ok"], answer)
        wait_until(lambda: self.field.last("field:") == SENTENCE, what="the typed text")
        self.field.focus()
        subprocess.run(["xdotool", "key", "ctrl+a", "BackSpace"], check=True)
        wait_until(lambda: self.field.last("field:") == "", what="the emptied field")
        return stop, max(waits)

    def test_a_large_image_does_not_slow_the_stop(self):
        empty_stop, _ = self.timed_dictation(("UTF8_STRING", b"copied while speaking"))
        wait_until(lambda: served("clipboard") == "copied while speaking", timeout=8, what="the restore")
        image_stop, page_wait = self.timed_dictation(("image/png", b"\x89PNG" + bytes(200 * 1000 * 1000)))
        print(f"the stop with an empty clipboard {empty_stop:.3f} s, with a 200 MB image {image_stop:.3f} s; "
              f"page commands waited at most {page_wait:.3f} s")
        self.assertLess(image_stop, 2 * empty_stop + 0.3)
        self.assertLess(page_wait, 1.0)
        self.assertIn("Not kept for the restore of the clipboard: image/png", self.home.log_text())


class Terminal:
    """A real terminal whose shell runs `cat` in raw mode, writing what it reads into a file."""
    command = []  # the terminal's command line up to the program it runs
    window_class = ""

    def __init__(self, home):
        self.output = home.root / "terminal-input.bin"
        self.output.touch()
        ready = home.root / "terminal-ready"
        script = f"stty raw -echo; echo $$ >{ready}.part; mv {ready}.part {ready}; exec cat >{self.output}"
        before = set(self.windows())
        self.process = subprocess.Popen([*self.command, "sh", "-c", script], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        wait_until(ready.exists, what="the terminal's shell")
        self.shell = int(ready.read_text())
        self.window = wait_until(lambda: [w for w in self.windows() if w not in before], what="its window")[-1]
        self.focus()

    def windows(self):
        return find_windows("--class", f"^{self.window_class}$")

    def focus(self):
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window], check=True)

    def received(self):
        return self.output.read_bytes()

    def close(self):
        # Its shell's end closes the terminal (or its tab, which ends gnome-terminal's waiting client).
        with contextlib.suppress(ProcessLookupError):
            os.kill(self.shell, signal.SIGKILL)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(10)


class Xterm(Terminal):
    command = ["xterm", "-class", "XTerm", "-e"]
    window_class = "XTerm"


class GnomeTerminal(Terminal):
    """Its window belongs to gnome-terminal-server, which the session bus starts with the display
    of its activation environment."""
    command = ["gnome-terminal", "--wait", "--"]
    window_class = "Gnome-terminal"

    def __init__(self, home):
        subprocess.run(["dbus-update-activation-environment", "DISPLAY"], check=True)
        super().__init__(home)


class TerminalDictation:
    """The hotkey held over a real terminal: exactly the sentence arrives (Control+V would reach
    `cat` as the byte ^V), and the clipboard and PRIMARY come back."""
    terminal = Terminal
    onboarded = True

    def make_field(self):
        self.keepers = [subprocess.Popen(["xclip", "-selection", name, "-i"], stdin=subprocess.PIPE, text=True)
                        for name in ("clipboard", "primary")]
        for keeper, text in zip(self.keepers, ("clipboard before", "primary before")):
            keeper.stdin.write(text)
            keeper.stdin.close()
        wait_until(lambda: selection("primary") == "primary before", what="the earlier primary selection")
        return self.terminal(self.home)

    def tearDown(self):
        super().tearDown()
        for keeper in self.keepers:
            keeper.kill()
            keeper.wait(10)

    def test_the_sentence_arrives_and_both_selections_come_back(self):
        hold_hotkey_and_speak(self)
        wait_until(lambda: self.field.received() == SENTENCE.encode(), timeout=30, what="the text in the terminal")
        wait_until(lambda: selection("clipboard") == "clipboard before" and selection("primary") == "primary before",
                   timeout=8, what="the earlier clipboard and primary texts")
        self.assertEqual(self.field.received(), SENTENCE.encode())


@needs_services
class XtermDictation(TerminalDictation, SignedInProgram):
    terminal = Xterm


@needs_services
class GnomeTerminalDictation(TerminalDictation, SignedInProgram):
    terminal = GnomeTerminal


def hold_hotkey_and_speak(test):
    """Holds the hotkey over the focused field once the listener runs, speaks, releases it."""
    # A press once the listener runs is enough: the overlay gets it when its listeners are in
    # place, and the start waits for the model the launch is loading.
    wait_until(lambda: "hotkey-grab" in thread_names(test.program.process.pid), what="the listener")
    test.field.focus()
    subprocess.run(["xdotool", "keydown", "super+shift+space"], check=True)
    wait_until(lambda: "Audio capture:" in test.home.log_text(), what="the overlay's start_recording")
    speak()
    subprocess.run(["xdotool", "keyup", "space", "shift", "super"], check=True)


@needs_services
class HotkeyDictation(SignedInProgram):
    """The hotkey held and released: the overlay page starts and stops the dictation itself."""
    clipboard_text = "earlier"
    onboarded = True

    def print_log_tail(self):
        print(self.home.log_text()[-3000:])

    def test_holding_the_hotkey_dictates_and_the_overlay_shows_the_word_count(self):
        overlay = self.pages["overlay"]
        hold_hotkey_and_speak(self)
        try:
            wait_until(lambda: self.field.last("field:") == SENTENCE, timeout=30,
                       what="the typed text")
        except TimeoutError:
            self.print_log_tail()
            raise
        wait_until(lambda: "6 words" in overlay.evaluate("document.body.innerText"), what="the word count")
        history = self.home.saved_history()
        self.assertEqual([e["text"] for e in history], [SENTENCE])


if __name__ == "__main__":
    unittest.main()
