#!/usr/bin/python3
"""A Qt 6 window with one text field, a receiver of pasted text: qt_entry.py TITLE FILE.

Writes the field's text to FILE whenever it changes, and "focused" to FILE.focus once the field has
the keyboard focus. Runs on whichever platform QT_QPA_PLATFORM names (wayland in the Wayland tests).
"""

import os
import sys

from PyQt6.QtWidgets import QApplication, QLineEdit


def write(path, text):
    with open(path + ".tmp", "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(path + ".tmp", path)


class Field(QLineEdit):
    def __init__(self, path):
        super().__init__()
        self.path = path
        self.textChanged.connect(lambda text: write(path, text))

    def focusInEvent(self, event):
        super().focusInEvent(event)
        write(self.path + ".focus", "focused")


def main():
    title, path = sys.argv[1], sys.argv[2]
    app = QApplication(sys.argv[:1])
    app.setDesktopFileName("bransel-qt-entry")
    field = Field(path)
    field.setWindowTitle(title)
    field.show()
    sys.exit(app.exec())


if __name__ == "__main__":
    main()
