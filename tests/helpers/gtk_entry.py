#!/usr/bin/python3
"""A GTK 3 window with one text entry, a receiver of pasted text: gtk_entry.py TITLE FILE [--clipboard].

Writes the entry's text to FILE whenever it changes, and "focused" to FILE.focus once the entry has
the keyboard focus. Runs on whichever backend GDK_BACKEND names (wayland in the Wayland tests).
With --clipboard it also works the clipboard as the focused window, by lines on stdin, each answered
by one line: "copy-text TEXT", "copy-image PNG" (answer "ok"); "text" (the text it holds, as JSON);
"image" (the image's width, height and pixels' SHA-256, or "none").
"""

import hashlib
import json
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk  # noqa: E402


def write(path, text):
    with open(path + ".tmp", "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(path + ".tmp", path)


def answer(line):
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    command, _, argument = line.rstrip("\n").partition(" ")
    if command == "copy-text":
        clipboard.set_text(argument, -1)
        clipboard.store()
        return "ok"
    if command == "copy-image":
        clipboard.set_image(GdkPixbuf.Pixbuf.new_from_file(argument))
        return "ok"
    if command == "text":
        return json.dumps(clipboard.wait_for_text())
    if command == "image":
        image = clipboard.wait_for_image()
        if image is None:
            return "none"
        return f"{image.get_width()} {image.get_height()} {hashlib.sha256(image.get_pixels()).hexdigest()}"
    return f"unknown command {command}"


def serve_clipboard(channel, _condition):
    line = channel.readline()
    if not line:
        Gtk.main_quit()
        return False
    print(answer(line), flush=True)
    return True


def main():
    title, path = sys.argv[1], sys.argv[2]
    if "--clipboard" in sys.argv[3:]:
        GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, serve_clipboard)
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
