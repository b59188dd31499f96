"""A headless GNOME 48 session (tests/support/gnome-session) for the tests of the program on GNOME: the
desktop's answers given ahead (the program's desktop file, its global shortcut, the remote-control
consent), a keyboard through Mutter's own remote-desktop service, and the shell's windows."""
import json
import os
import pathlib
import shutil
import subprocess
import uuid

from .kde import PortalKeyboard, ScriptSession
from .program import REPO, wait_until

SESSION = REPO / "tests" / "support" / "gnome-session"
HELPERS = REPO / "tests" / "helpers"
APP_ID = "com.bransel.tts"
SESSION_VARIABLES = ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",
                     "GNOME_SESSION_HOME", "GNOME_SESSION_RUN")


class GnomeSession(ScriptSession):
    """The GNOME session; `home` is its user's home, as seen from here."""

    def __init__(self):
        # The first run on a machine makes the chroot (minutes).
        super().__init__(SESSION, "GNOME", SESSION_VARIABLES, "GNOME_SESSION_KEEP_LOG", timeout=1800)
        self.home = pathlib.Path(self.env["GNOME_SESSION_HOME"])

    def run(self, *args):
        """Runs a program of the chroot as the session's user; its output."""
        done = subprocess.run([self.env["GNOME_SESSION_RUN"], *args], capture_output=True, text=True, timeout=30)
        if done.returncode != 0:
            raise RuntimeError(f"{args[0]} failed: {done.stderr}")
        return done.stdout

    def install_desktop_file(self):
        """The program's desktop file where the session's portal looks for the app id (without its
        TryExec, as the program lives outside the chroot)."""
        text = (REPO / "resources" / f"{APP_ID}.desktop").read_text()
        text = "".join(line for line in text.splitlines(keepends=True) if not line.startswith("TryExec="))
        path = self.home / ".local" / "share" / "applications" / f"{APP_ID}.desktop"
        path.write_text(text)
        shutil.chown(path, "bransel-test" if os.getuid() == 0 else None)

    def bind_shortcut(self, trigger):
        """The program's dictation shortcut as if the user had added it in GNOME's dialog."""
        schema = "org.gnome.settings-daemon.global-shortcuts"
        self.run("gsettings", "set", schema, "applications", f"['{APP_ID}']")
        self.run("gsettings", "set", f"{schema}.application:/org/gnome/settings-daemon/global-shortcuts/{APP_ID}/",
                 "shortcuts", f"[('dictation', {{'shortcuts': <['{trigger}']>, 'description': <'Hold to dictate'>}})]")

    def grant_remote_control(self):
        """A remote-control consent as the desktop keeps it; its restore token."""
        token = str(uuid.uuid4())
        store = ["gdbus", "call", "--session", "-d", "org.freedesktop.impl.portal.PermissionStore",
                 "-o", "/org/freedesktop/impl/portal/PermissionStore", "-m"]
        self.run(*store, "org.freedesktop.impl.portal.PermissionStore.SetValue", "remote-desktop", "true", token,
                 "<('GNOME', uint32 1, <(int64 0, int64 0, uint32 1, true, @a(uuv) [])>)>")
        self.run(*store, "org.freedesktop.impl.portal.PermissionStore.SetPermission", "remote-desktop", "true", token,
                 APP_ID, "['yes']")
        return token

    def shell_eval(self, script):
        """Runs JavaScript in the shell (its unsafe mode); the result's JSON, decoded."""
        out = self.run("gdbus", "call", "--session", "-d", "org.gnome.Shell", "-o", "/org/gnome/Shell",
                       "-m", "org.gnome.Shell.Eval", script)
        ok, _, result = out.strip().strip("()").partition(", ")
        if ok != "true":
            raise RuntimeError(f"Eval failed: {out}")
        return json.loads(json.loads(result.strip("'").join('""')) if result.startswith("'") else result)

    def window_titles(self):
        return self.shell_eval("JSON.stringify(global.get_window_actors().map(a => a.meta_window.get_title()))")

    def close_windows_of(self, title_part):
        """Closes the windows whose title holds the text, as their close button would."""
        return self.shell_eval(
            "JSON.stringify(global.get_window_actors().map(a => a.meta_window)"
            f".filter(w => (w.get_title() || '').includes({json.dumps(title_part)}))"
            ".map(w => (w.delete(global.get_current_time()), w.get_title())))")


def mutter_keyboard():
    """Keys pressed through Mutter's own remote-desktop service, as a user's keyboard would."""
    return PortalKeyboard("--mutter")


def wait_for_window(session, title):
    wait_until(lambda: title in session.window_titles(), timeout=20, what=f"the window {title!r}")
