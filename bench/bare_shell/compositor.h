// Whether a compositing manager owns the X screen (apart from the Qt code: X11's macros clash with it).
#pragma once

// True also off X11, where nothing shows black for want of one.
bool compositing_manager_runs();
