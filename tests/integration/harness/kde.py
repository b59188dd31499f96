"""A headless KDE Plasma session (tests/support/kde-session) for the tests of the program on Wayland,
a keyboard through its RemoteDesktop portal, and its clipboard through wl-clipboard."""
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

from .program import REPO, wait_until

SESSION = REPO / "tests" / "support" / "kde-session"
HELPERS = REPO / "tests" / "helpers"
# What the session sets for its clients.
SESSION_VARIABLES = ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "DISPLAY", "XDG_RUNTIME_DIR",
                     "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP")
# evdev key codes
KEY_LEFTMETA, KEY_LEFTSHIFT, KEY_SPACE = 125, 42, 57
# The default hotkey's keys, in the order a hand presses them.
HOTKEY = (KEY_LEFTMETA, KEY_LEFTSHIFT, KEY_SPACE)


class ScriptSession:
    """A desktop session that a script of tests/support runs around a command of ours, up until close();
    `env` holds the VARIABLES it gives its clients. Skips the test where the script cannot run it.
    `log_variable` names the script's variable for a kept log, `env` what it gets beside ours."""

    def __init__(self, script, name, variables, log_variable, env=None, timeout=60):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix=f"bransel-{name.lower()}-"))
        env_file = self.dir / "env"
        self.log = self.dir / "session.log"
        env = dict(os.environ, **(env or {}), **{log_variable: str(self.log)})
        with open(self.dir / "stderr", "wb") as err:
            self.process = subprocess.Popen(
                [str(script), "--", "sh", "-c", 'env -0 > "$1.part" && mv "$1.part" "$1" && exec cat', "sh",
                 str(env_file)], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=err, env=env)

        def up():
            if self.process.poll() is not None:
                reason = (self.dir / "stderr").read_text(errors="replace")
                if self.process.returncode == 77:
                    raise unittest.SkipTest(reason.strip())
                raise RuntimeError(f"the {name} session ended with {self.process.returncode}: {reason}")
            return env_file.exists()
        wait_until(up, timeout=timeout, what=f"the {name} session")
        given = dict(item.split("=", 1) for item in env_file.read_text().split("\0") if "=" in item)
        self.env = {variable: given[variable] for variable in variables}

    def log_tail(self):
        return self.log.read_text(errors="replace")[-3000:] if self.log.exists() else "(no session log)"

    def close(self):
        self.process.stdin.close()
        self.process.wait(60)
        shutil.rmtree(self.dir, ignore_errors=True)


class KdeSession(ScriptSession):
    """The KDE session. `portal_dir`: a folder of portal files that the session's xdg-desktop-portal
    reads instead of its own; `layout`: the keyboard's (layout, variant), the default US one when None."""

    def __init__(self, portal_dir=None, layout=None):
        env = {}
        if portal_dir:
            env["KDE_SESSION_PORTAL_DIR"] = str(portal_dir)
        if layout:
            env["KDE_SESSION_LAYOUT"], env["KDE_SESSION_VARIANT"] = layout
        super().__init__(SESSION, "KDE", SESSION_VARIABLES, "KDE_SESSION_KEEP_LOG", env)


class PortalKeyboard:
    """Keys pressed through a RemoteDesktop session of the test's own, as a user's keyboard would;
    `options` go to the helper (--mutter: Mutter's own remote-desktop service)."""

    def __init__(self, *options):
        self.process = subprocess.Popen(["/usr/bin/python3", str(HELPERS / "portal_keyboard.py"), *options],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            raise RuntimeError(f"the portal keyboard did not start: {self.process.wait(10)}")

    def send(self, action, codes):
        for code in codes:
            self.process.stdin.write(f"{action} {code}\n")
            self.process.stdin.flush()
            if self.process.stdout.readline().strip() != "ok":
                raise RuntimeError(f"the portal keyboard failed at {action} {code}")

    def press(self, *codes):
        self.send("down", codes)

    def release(self, *codes):
        self.send("up", codes)

    def close(self):
        self.process.stdin.close()
        self.process.wait(10)


def clipboard():
    """The Wayland clipboard's text, as a native window would paste it."""
    found = subprocess.run(["wl-paste", "--no-newline"], capture_output=True, text=True, timeout=10)
    return found.stdout if found.returncode == 0 else None


class ClipboardKeeper:
    """Holds TEXT on the Wayland clipboard from the background (wl-copy, data-control) until close()."""

    def __init__(self, text):
        self.process = subprocess.Popen(["wl-copy", "--foreground", text], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        wait_until(lambda: clipboard() == text, what="the earlier clipboard text")

    def close(self):
        self.process.kill()
        self.process.wait(10)
