"""Starts the program under the current X display and saves a PNG of each window and of the screen.

usage: screenshot.py OUT_DIR
"""
import pathlib
import subprocess
import sys
import time

from harness import Home, Program


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    home = Home()
    program = Program(home, platform="xcb")
    try:
        pages = program.connect()
        # The overlay is shown by the front end during a dictation; show it so it can be seen.
        pages["overlay"].invoke("plugin:window|show")
        time.sleep(2)  # let both windows paint
        screen = out / "screen.png"
        subprocess.run(["import", "-window", "root", str(screen)], check=True)
        print(screen)
        for label, page in sorted(pages.items()):
            if not page.invoke("plugin:window|is_visible").get("value"):
                print(f"{label}: not visible, no picture")
                continue
            pos = page.invoke("plugin:window|outer_position")["value"]
            size = page.invoke("plugin:window|inner_size")["value"]
            picture = out / f"{label}.png"
            geometry = f"{size['width']}x{size['height']}+{max(pos['x'], 0)}+{max(pos['y'], 0)}"
            subprocess.run(["convert", str(screen), "-crop", geometry, "+repage", str(picture)], check=True)
            print(picture)
    finally:
        program.terminate()
        home.remove()


if __name__ == "__main__":
    main()
