#!/usr/bin/python3
"""A keyboard through the desktop's RemoteDesktop portal, as a user's would be: portal_keyboard.py
[--mutter].

Opens a RemoteDesktop session with a keyboard on the session bus, prints "ready", then reads lines
"down CODE" or "up CODE" (evdev key codes) from stdin, sends each and answers "ok". The session
ends with stdin. With --mutter the session is one of Mutter's own remote-desktop service, which asks
no consent; its first key is lost (the seat has no keyboard before), so a Shift tap goes first.
"""

import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

DESKTOP = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
REMOTE_DESKTOP = "org.freedesktop.portal.RemoteDesktop"


class Portal:
    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        self.sender = self.bus.get_unique_name()[1:].replace(".", "_")
        self.tokens = 0

    def request(self, method, make_args):
        """Calls a method that answers through a Request; its results, or an exit naming the refusal."""
        self.tokens += 1
        token = f"keyboard_{self.tokens}"
        path = f"{PATH}/request/{self.sender}/{token}"
        loop = GLib.MainLoop()
        answer = {}

        def on_response(_bus, _sender, _path, _interface, _signal, parameters):
            answer["code"], answer["results"] = parameters.unpack()
            loop.quit()

        subscription = self.bus.signal_subscribe(DESKTOP, "org.freedesktop.portal.Request", "Response", path,
                                                 None, Gio.DBusSignalFlags.NONE, on_response)
        self.bus.call_sync(DESKTOP, PATH, REMOTE_DESKTOP, method, make_args({"handle_token": GLib.Variant("s", token)}),
                           None, Gio.DBusCallFlags.NONE, -1, None)
        loop.run()
        self.bus.signal_unsubscribe(subscription)
        if answer["code"] != 0:
            sys.exit(f"portal_keyboard: {method} answered {answer['code']}")
        return answer["results"]

    def open_keyboard(self):
        session = self.request("CreateSession", lambda o: GLib.Variant(
            "(a{sv})", ({**o, "session_handle_token": GLib.Variant("s", "keyboard")},)))["session_handle"]
        self.request("SelectDevices", lambda o: GLib.Variant(
            "(oa{sv})", (session, {**o, "types": GLib.Variant("u", 1)})))
        self.request("Start", lambda o: GLib.Variant("(osa{sv})", (session, "", o)))
        return session

    def key(self, session, code, pressed):
        self.bus.call_sync(DESKTOP, PATH, REMOTE_DESKTOP, "NotifyKeyboardKeycode",
                           GLib.Variant("(oa{sv}iu)", (session, {}, code, 1 if pressed else 0)),
                           None, Gio.DBusCallFlags.NONE, -1, None)


class Mutter:
    NAME = "org.gnome.Mutter.RemoteDesktop"

    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)

    def call(self, path, interface, method, args=None, reply=None):
        return self.bus.call_sync(self.NAME, path, interface, method, args,
                                  GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, -1, None)

    def open_keyboard(self):
        session = self.call("/org/gnome/Mutter/RemoteDesktop", self.NAME, "CreateSession", None, "(o)").unpack()[0]
        self.call(session, f"{self.NAME}.Session", "Start")
        for pressed in (True, False):
            self.key(session, 42, pressed)
        GLib.usleep(200_000)
        return session

    def key(self, session, code, pressed):
        self.call(session, f"{self.NAME}.Session", "NotifyKeyboardKeycode", GLib.Variant("(ub)", (code, pressed)))


def main():
    portal = Mutter() if "--mutter" in sys.argv[1:] else Portal()
    session = portal.open_keyboard()
    print("ready", flush=True)
    for line in sys.stdin:
        action, code = line.split()
        portal.key(session, int(code), action == "down")
        print("ok", flush=True)


if __name__ == "__main__":
    main()
