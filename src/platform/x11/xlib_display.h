// Xlib connections that threads may open and close side by side.
#pragma once

#include <functional>
#include <memory>

#include "platform/x11/xlib.h"

namespace app_lib::platform::x11 {

// Closes the connection under the lock of open_xlib_display.
struct XlibDisplayCloser {
    void operator()(Display* display) const;
};
using XlibDisplay = std::unique_ptr<Display, XlibDisplayCloser>;

// Opens the default display, then runs `first_calls` on it: its first call of each Xlib extension
// it will use (XTest, XInput). Xlib's extension libraries keep one process-wide list of displays per
// extension, which a display joins at its first call and leaves as it closes; done on two threads at
// once, the two corrupt the heap. So every Xlib connection of the program opens, makes those first
// calls, and closes under one lock. Null when the display cannot be opened.
XlibDisplay open_xlib_display(const std::function<void(Display*)>& first_calls);

}  // namespace app_lib::platform::x11
