#include "framework/x11_workspaces.h"

#include <QGuiApplication>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>

namespace app_lib::framework {

namespace {

// Qt's own connection, when the windows are on X11 (offscreen window ids name no X windows).
Display* qt_display() {
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

}  // namespace

bool compositor_running() {
    Display* display = qt_display();
    if (!display) return true;
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, name.c_str(), False)) != 0;
}

void show_on_all_workspaces(unsigned long window_id) {
    Display* display = qt_display();
    if (!display || window_id == 0) return;
    const Atom desktop = XInternAtom(display, "_NET_WM_DESKTOP", False);
    const unsigned long all = 0xFFFFFFFFUL;
    XChangeProperty(display, window_id, desktop, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&all), 1);
    XFlush(display);
}

}  // namespace app_lib::framework
