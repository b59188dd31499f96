"""The fixtures that the integration tests share, by concern in the modules of this package."""
from .program import (OVERLAY_URL, PAGE_URL, Home, Page, Program, WebSocket, binary, free_port, install_stand_in,
                      thread_names, wait_until)
