#!/usr/bin/python3
"""A GTK 3 window with one text entry, a receiver of pasted text: gtk_entry.py TITLE FILE.

Writes the entry's text to FILE whenever it changes, and "focused" to FILE.focus once the entry has
the keyboard focus. Runs on whichever backend GDK_BACKEND names (wayland in the Wayland tests).
"""

import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def write(path, text):
    with open(path + ".tmp", "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(path + ".tmp", path)


def main():
    title, path = sys.argv[1], sys.argv[2]
    GLib.set_prgname("bransel-gtk-entry")
    window = Gtk.Window(title=title)
    entry = Gtk.Entry()
    window.add(entry)
    entry.connect("changed", lambda e: write(path, e.get_text()))
    window.connect("focus-in-event", lambda *_: write(path + ".focus", "focused") or False)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
