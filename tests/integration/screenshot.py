"""Starts the program under the current X display in a few states and saves a PNG of each window and
of the screen for each: SCENE-screen.png, SCENE-settings.png, SCENE-overlay.png.

usage: screenshot.py OUT_DIR
"""
import json
import pathlib
import subprocess
import sys
import time

from harness import (Home, Program, clear_keyring, finish_onboarding, install_model, install_stand_in,
                     sign_in_on_disk, wait_until)


def signed_in(home, stand_in=None):
    """Signed in and onboarded with the speech model, Smart Cleanup on; the stand-in language-model
    server when given."""
    sign_in_on_disk(home)
    finish_onboarding(home)
    install_model(home)
    settings = json.loads((home.data_dir / "settings.json").read_text())
    (home.data_dir / "settings.json").write_text(json.dumps({**settings, "aiCleanup": True}))
    if stand_in is not None:
        install_stand_in(home, stand_in)


def shown(testid, text):
    return f"document.querySelector('[data-testid=\"{testid}\"]')?.textContent === {json.dumps(text)}"


# name: (prepare the home, what the main window shows once it is ready to be shot)
SCENES = {
    "signin": (lambda home: None, "document.body.innerText.includes('Browser sign-in uses')"),
    "onboarding": (sign_in_on_disk, "document.body.innerText.includes('Welcome to Bransel Flow')"),
    "workspace-no-engine": (signed_in, shown("status-cleanup", "Engine not installed")),
    # The stand-in answers "Loading model" for about 30 s.
    "workspace-cleanup-starting": (lambda home: signed_in(home, {"loading_polls": 60}),
                                   shown("status-cleanup", "Starting")),
    "workspace-cleanup-active": (lambda home: signed_in(home, {}), shown("status-cleanup", "Active")),
}


def shoot(out, scene, prepare, ready):
    home = Home()
    try:
        clear_keyring()
        home.data_dir.mkdir(parents=True, exist_ok=True)
        prepare(home)
        program = Program(home, platform="xcb")
        try:
            pages = program.connect()
            wait_until(lambda: pages["settings"].evaluate(ready), timeout=60, what=f"the {scene} scene")
            # The overlay is shown by the front end during a dictation; show it so it can be seen.
            pages["overlay"].invoke("plugin:window|show")
            time.sleep(2)  # let both windows paint
            screen = out / f"{scene}-screen.png"
            subprocess.run(["import", "-window", "root", str(screen)], check=True)
            print(screen)
            for label, page in sorted(pages.items()):
                if not page.invoke("plugin:window|is_visible").get("value"):
                    print(f"{scene}-{label}: not visible, no picture")
                    continue
                pos = page.invoke("plugin:window|outer_position")["value"]
                size = page.invoke("plugin:window|inner_size")["value"]
                picture = out / f"{scene}-{label}.png"
                geometry = f"{size['width']}x{size['height']}+{max(pos['x'], 0)}+{max(pos['y'], 0)}"
                subprocess.run(["convert", str(screen), "-crop", geometry, "+repage", str(picture)], check=True)
                print(picture)
        finally:
            program.terminate()
    finally:
        clear_keyring()
        home.remove()


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for scene, (prepare, ready) in SCENES.items():
        shoot(out, scene, prepare, ready)


if __name__ == "__main__":
    main()
