#include "framework/x11_workspaces.h"

#include <QGuiApplication>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace app_lib::framework {

void show_on_all_workspaces(unsigned long window_id) {
    // Only the X11 platform's window ids name X windows (offscreen ids do not).
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    if (!display || window_id == 0) return;
    const Atom desktop = XInternAtom(display, "_NET_WM_DESKTOP", False);
    const unsigned long all = 0xFFFFFFFFUL;
    XChangeProperty(display, window_id, desktop, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&all), 1);
    XFlush(display);
}

}  // namespace app_lib::framework
