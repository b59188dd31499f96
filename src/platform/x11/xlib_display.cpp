#include "platform/x11/xlib_display.h"

#include "base/mutex.h"

namespace app_lib::platform::x11 {
namespace {

// Held across an open's or a close's round trips to the server.
Mutex& connections_lock() {
    static Mutex lock{Mutex::Hold::AcrossWaits};
    return lock;
}

}  // namespace

void XlibDisplayCloser::operator()(Display* display) const {
    MutexLock lock(connections_lock());
    XCloseDisplay(display);
}

XlibDisplay open_xlib_display(const std::function<void(Display*)>& first_calls) {
    MutexLock lock(connections_lock());
    Display* display = XOpenDisplay(nullptr);
    if (display != nullptr) first_calls(display);
    return XlibDisplay(display);
}

}  // namespace app_lib::platform::x11
