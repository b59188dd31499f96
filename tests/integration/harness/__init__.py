"""The fixtures that the integration tests share, by concern in the modules of this package."""
from .account import (ACCOUNT, SERVICE, AccountService, clear_keyring, install_browser, keyring_item, session,
                      sign_in_on_disk, signed_out_home, store_keyring_item, visits_made)
from .desktop import (TextField, find_windows, needs_services, png_image, private_display, program_windows,
                      window_geometry, window_hints)
from .dictation import SENTENCE, SignedInProgram, speak, start_recording
from .pages import click_button, page_text, screen_of
from .program import (BUILD_DIR, DEFAULT_SETTINGS, LAUNCH_TIMEOUT, REPO, Home, Program, binary, finish_onboarding,
                      free_port, hotkey_sender, install_model, install_stand_in, process_tree, thread_names, wait_until)
