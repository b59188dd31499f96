"""One dictation through the real program under X: speech played into the sound server's sink is
captured, recognised with the fixture model, typed into another program's focused text field (or a
terminal, with the terminal's paste key) and kept in the history; the clipboard's earlier text comes
back afterwards."""
import json
import subprocess
import unittest

from harness import SENTENCE, SignedInProgram, TextField, find_windows, needs_services, speak, thread_names, wait_until


def selection(name):
    """The text of the X selection "clipboard" or "primary"."""
    return subprocess.run(["xclip", "-o", "-selection", name], capture_output=True, text=True, timeout=5).stdout


@needs_services
class Dictation(SignedInProgram):

    def test_spoken_words_reach_the_focused_field_and_the_history(self):
        overlay = self.pages["overlay"]
        overlay.record_events("history-updated")
        answer = self.dictate()
        self.assertEqual(answer["value"]["wordCount"], 6)

        wait_until(lambda: self.field.last("field:") == SENTENCE, what="the typed text")
        self.assertEqual(self.field.all("key:"), ["Ctrl+V"])
        history = json.loads((self.home.data_dir / "history.json").read_text())
        self.assertEqual([e["text"] for e in history], [SENTENCE])
        self.assertEqual(overlay.seen("history-updated")[0]["text"], SENTENCE)
        wait_until(lambda: self.field.last("clipboard:") == "text copied before", timeout=8,
                   what="the earlier clipboard text")
        self.assertNotIn("world this", self.home.log_text())


@needs_services
class TerminalDictation(SignedInProgram):
    """A window of a Control+Shift+V terminal's class gets that chord, not Control+V."""
    clipboard_text = "copied in the terminal"

    def make_field(self):
        return TextField(self.home, self.clipboard_text, terminal_class=("gnome-terminal-server", "Gnome-terminal"))

    def test_the_terminal_gets_control_shift_v_and_the_clipboard_comes_back(self):
        self.dictate()
        wait_until(lambda: self.field.last("field:") == SENTENCE, what="the pasted text")
        self.assertEqual(self.field.all("key:"), ["Ctrl+Shift+V"])
        wait_until(lambda: self.field.last("clipboard:") == "copied in the terminal", timeout=8,
                   what="the earlier clipboard text")


class Xterm:
    """A real xterm whose shell runs `cat` in raw mode, writing what it reads into a file."""

    def __init__(self, home):
        self.output = home.root / "xterm-input.bin"
        self.output.touch()
        script = f"stty raw -echo; echo ready >{home.root / 'xterm-ready'}; exec cat >{self.output}"
        self.process = subprocess.Popen(["xterm", "-class", "XTerm", "-e", "sh", "-c", script],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: (home.root / "xterm-ready").exists(), what="xterm's shell")
        self.window = wait_until(lambda: find_windows("--pid", str(self.process.pid)), what="xterm's window")[-1]
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window], check=True)

    def received(self):
        return self.output.read_bytes()

    def close(self):
        self.process.kill()
        self.process.wait(10)


@needs_services
class XtermDictation(SignedInProgram):
    """xterm pastes PRIMARY with Shift+Insert; Control+V would reach `cat` as the byte ^V."""

    def make_field(self):
        self.keepers = [subprocess.Popen(["xclip", "-selection", name, "-i"], stdin=subprocess.PIPE, text=True)
                        for name in ("clipboard", "primary")]
        for keeper, text in zip(self.keepers, ("clipboard before", "primary before")):
            keeper.stdin.write(text)
            keeper.stdin.close()
        wait_until(lambda: selection("primary") == "primary before", what="the earlier primary selection")
        return Xterm(self.home)

    def tearDown(self):
        super().tearDown()
        for keeper in self.keepers:
            keeper.kill()
            keeper.wait(10)

    def test_the_text_arrives_in_xterm_and_both_selections_come_back(self):
        self.dictate()
        wait_until(lambda: self.field.received() == SENTENCE.encode(), timeout=10, what="the text in xterm")
        self.assertNotIn(b"\x16", self.field.received())
        wait_until(lambda: selection("clipboard") == "clipboard before" and selection("primary") == "primary before",
                   timeout=8, what="the earlier clipboard and primary texts")


@needs_services
class HotkeyDictation(SignedInProgram):
    """The hotkey held and released: the overlay page starts and stops the dictation itself."""
    clipboard_text = "earlier"
    onboarded = True

    def print_log_tail(self):
        print(self.home.log_text()[-3000:])

    def test_holding_the_hotkey_dictates_and_the_overlay_shows_the_word_count(self):
        overlay = self.pages["overlay"]
        # A press once the listener runs is enough: the overlay gets it when its listeners are in
        # place, and the start waits for the model the launch is loading.
        wait_until(lambda: "hotkey-grab" in thread_names(self.program.process.pid), what="the listener")
        self.field.focus()
        subprocess.run(["xdotool", "keydown", "super+shift+space"], check=True)
        wait_until(lambda: "Audio capture:" in self.home.log_text(), what="the overlay's start_recording")
        speak()
        subprocess.run(["xdotool", "keyup", "space", "shift", "super"], check=True)
        try:
            wait_until(lambda: self.field.last("field:") == SENTENCE, timeout=30,
                       what="the typed text")
        except TimeoutError:
            self.print_log_tail()
            raise
        wait_until(lambda: "6 words" in overlay.evaluate("document.body.innerText"), what="the word count")
        history = json.loads((self.home.data_dir / "history.json").read_text())
        self.assertEqual([e["text"] for e in history], [SENTENCE])


if __name__ == "__main__":
    unittest.main()
