"""The fixtures that the integration tests share, by concern in the modules of this package."""
from .program import Home, Program, binary, free_port, install_stand_in, thread_names, wait_until
