"""The fixtures that the integration tests share, by concern in the modules of this package."""
from .account import (ACCOUNT, SERVICE, AccountService, clear_keyring, install_browser, keyring_item, session,
                      sign_in_on_disk, signed_out_home)
from .desktop import TextField, needs_services, private_display
from .pages import click_button, page_text, screen_of
from .program import (DEFAULT_SETTINGS, FIXTURES, MODEL_DIR, REPO, Home, Program, binary, finish_onboarding, free_port,
                      install_model, install_stand_in, thread_names, wait_until)
