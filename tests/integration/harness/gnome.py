"""A headless GNOME 48 session (tests/support/gnome-session) for the tests of the program on GNOME: the
desktop's answers given ahead (the program's desktop file, its global shortcut, the remote-control
consent, the input source), a keyboard through Mutter's own remote-desktop service, and the shell's
windows; and a GNOME 43 session (tests/support/gnome43-session)."""
import json
import os
import pathlib
import pwd
import shutil
import subprocess
import time
import uuid

from .kde import PortalKeyboard, ScriptSession
from .program import REPO, wait_until

SESSION = REPO / "tests" / "support" / "gnome-session"
SESSION_43 = REPO / "tests" / "support" / "gnome43-session"
HELPERS = REPO / "tests" / "helpers"
APP_ID = "com.bransel.tts"
# The session's user, as whom its portals accept a caller (they read the caller's /proc entries).
USER = "bransel-test"
KEY_TAB, KEY_SPACE = 15, 57  # evdev codes
SESSION_VARIABLES = ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",
                     "GNOME_SESSION_HOME", "GNOME_SESSION_RUN")


# The chroot the session runs in (tests/support/gnome-session), as seen from here.
ROOT = pathlib.Path(os.environ.get("GNOME_SESSION_ROOT", "/var/cache/bransel-tests/gnome48"))


class GnomeSession(ScriptSession):
    """The GNOME session; `home` is its user's home, as seen from here. `share`: folders of this machine
    that the session sees at the same paths."""

    def __init__(self, share=()):
        env = {"GNOME_SESSION_SHARE": ":".join(str(folder) for folder in share)}
        # The first run on a machine makes the chroot (minutes).
        super().__init__(SESSION, "GNOME", SESSION_VARIABLES, "GNOME_SESSION_KEEP_LOG", env, timeout=1800)
        self.home = pathlib.Path(self.env["GNOME_SESSION_HOME"])
        # The session user's runtime folder (its bus's), as seen from here.
        self.runtime_dir = pathlib.Path(self.env["DBUS_SESSION_BUS_ADDRESS"].removeprefix("unix:path=")).parent

    def user_file(self, relative, text):
        """Writes a file of the session user's home, with its folders, as that user's."""
        path = self.home / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        for made in [path, *path.relative_to(self.home).parents]:
            shutil.chown(self.home / made, USER, USER)
        return path

    def hide_global_shortcuts(self):
        """The desktop portal without GlobalShortcuts, as GNOME 45-47 have it: its configuration, read
        when the portal starts."""
        self.user_file(".config/xdg-desktop-portal/gnome-portals.conf",
                       "[preferred]\ndefault=gnome;gtk;\norg.freedesktop.impl.portal.GlobalShortcuts=none\n")

    def gsettings_get(self, schema, key):
        return self.run("gsettings", "get", schema, key).strip()

    def start_media_keys(self, program):
        """GNOME's daemon that runs the custom shortcuts (a full session starts it), able to run
        `program`, a program of this machine: the libraries it needs that the chroot lacks are copied
        to a folder the daemon's children search. Ends with the session."""
        libraries = self.home / "host-libraries"
        libraries.mkdir(exist_ok=True)
        listed = subprocess.run(["ldd", str(program)], capture_output=True, text=True, check=True).stdout
        for line in listed.splitlines():
            path = line.split("=>")[-1].split("(")[0].strip()
            if path.startswith("/") and not (ROOT / path.lstrip("/")).exists():
                shutil.copy(path, libraries)
        inside = f"/home/{USER}/{libraries.name}"
        self.media_keys = subprocess.Popen([self.env["GNOME_SESSION_RUN"], "env", f"LD_LIBRARY_PATH={inside}",
                                            "/usr/libexec/gsd-media-keys"], stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
        owned = ("gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus", "-m",
                 "org.freedesktop.DBus.NameHasOwner", "org.gnome.SettingsDaemon.MediaKeys")
        wait_until(lambda: "true" in self.run(*owned), timeout=20, what="gsd-media-keys")

    def close(self):
        if getattr(self, "media_keys", None):
            self.media_keys.kill()
            self.media_keys.wait(10)
        super().close()

    def focused_app_id(self):
        return self.shell_eval("global.display.focus_window ? global.display.focus_window.get_wm_class() : null")

    def run(self, *args):
        """Runs a program of the chroot as the session's user; its output."""
        done = subprocess.run([self.env["GNOME_SESSION_RUN"], *args], capture_output=True, text=True, timeout=30)
        if done.returncode != 0:
            raise RuntimeError(f"{args[0]} failed: {done.stderr}")
        return done.stdout

    def install_desktop_file(self):
        """The program's desktop file where the session's portal looks for the app id. The portal takes
        only a file whose program it finds, and the program lives outside the chroot: its Exec names one
        inside, and its TryExec goes."""
        lines = (REPO / "resources" / f"{APP_ID}.desktop").read_text().splitlines(keepends=True)
        text = "".join("Exec=true\n" if line.startswith("Exec=") else line for line in lines
                       if not line.startswith("TryExec="))
        path = self.home / ".local" / "share" / "applications" / f"{APP_ID}.desktop"
        path.write_text(text)
        shutil.chown(path, USER)

    def bind_shortcut(self, trigger):
        """The program's dictation shortcut as if the user had added it in GNOME's dialog."""
        schema = "org.gnome.settings-daemon.global-shortcuts"
        self.run("gsettings", "set", schema, "applications", f"['{APP_ID}']")
        self.run("gsettings", "set", f"{schema}.application:/org/gnome/settings-daemon/global-shortcuts/{APP_ID}/",
                 "shortcuts", f"[('dictation', {{'shortcuts': <['{trigger}']>, 'description': <'Hold to dictate'>}})]")

    def set_input_source(self, source):
        """The session's one keyboard layout, an xkb source such as "us+dvorak", as GNOME's settings set it."""
        self.run("gsettings", "set", "org.gnome.desktop.input-sources", "sources", f"[('xkb', '{source}')]")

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

    def accept_remote_control(self, keyboard):
        """Answers GNOME 48's "Remote Desktop" dialog, which has the keyboard focus, as a user would: Tab
        to "Allow Remote Interaction", Space switches it on, three Tabs reach "Share", Space presses it."""
        wait_until(lambda: self.shell_eval("global.display.focus_window?.get_title() ?? null") == "Remote Desktop",
                   timeout=20, what="the dialog's keyboard focus")
        time.sleep(1)  # its widgets take the keys once drawn
        for code in (KEY_TAB, KEY_SPACE, KEY_TAB, KEY_TAB, KEY_TAB, KEY_SPACE):
            keyboard.press(code)
            keyboard.release(code)
            time.sleep(0.3)

    def shell_eval(self, script):
        """Runs JavaScript in the shell (its unsafe mode); the value, which the shell gives as JSON."""
        out = self.run("gdbus", "call", "--session", "-d", "org.gnome.Shell", "-o", "/org/gnome/Shell",
                       "-m", "org.gnome.Shell.Eval", script).strip()
        prefix, suffix = "(true, '", "')"
        if not (out.startswith(prefix) and out.endswith(suffix)):
            raise RuntimeError(f"Eval failed: {out}")
        return json.loads(out[len(prefix):-len(suffix)].replace("\\'", "'"))

    def window_titles(self):
        return self.shell_eval("global.get_window_actors().map(a => a.meta_window.get_title())")

    def close_windows_of(self, title_part):
        """Closes the windows whose title holds the text, as their close button would."""
        return self.shell_eval(
            "global.get_window_actors().map(a => a.meta_window)"
            f".filter(w => (w.get_title() || '').includes({json.dumps(title_part)}))"
            ".map(w => (w.delete(global.get_current_time()), w.get_title()))")


class Gnome43Session(ScriptSession):
    """A GNOME 43 session (tests/support/gnome43-session): Debian 12's Mutter headless with XWayland and
    its desktop portals, all run as the caller."""

    def __init__(self):
        super().__init__(SESSION_43, "GNOME 43", ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "DISPLAY",
                                                  "XAUTHORITY", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE",
                                                  "XDG_CURRENT_DESKTOP"), "GNOME43_SESSION_KEEP_LOG")


class SessionUserLaunch:
    """What runs the program in `home` as the session's user: the home handed to that user (after
    its files were written), and a socket of the test services' sound server that the user may use.
    `launcher` and `env` are Program's arguments."""

    def __init__(self, home):
        self.socket = home.root / "pulse-native"
        loaded = subprocess.run(["pactl", "load-module", "module-native-protocol-unix", "auth-anonymous=1",
                                 f"socket={self.socket}"], capture_output=True, text=True, check=True)
        self.module = loaded.stdout.strip()
        for path in [home.root, *home.root.rglob("*")]:
            if path != self.socket:
                os.chown(path, pwd.getpwnam(USER).pw_uid, pwd.getpwnam(USER).pw_gid, follow_symlinks=False)
        self.launcher = ("runuser", "-u", USER, "-m", "--")
        self.env = {"PULSE_SERVER": f"unix:{self.socket}", "PULSE_RUNTIME_PATH": None}

    def close(self):
        subprocess.run(["pactl", "unload-module", self.module], capture_output=True)


def mutter_keyboard():
    """Keys pressed through Mutter's own remote-desktop service, as a user's keyboard would."""
    return PortalKeyboard("--mutter")


def wait_for_window(session, title):
    wait_until(lambda: title in session.window_titles(), timeout=20, what=f"the window {title!r}")
