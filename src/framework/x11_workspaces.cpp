/*
 * Talks to the X server over the connection Qt already holds: it sets a window's desktop property
 * and follows the owner of the compositor selection. CompositorWatch asks for owner notices, reads
 * the owner once, then reads it again on a notice seen by its native event filter and emits
 * changed only when the answer differs. Off the xcb platform there is no display, so the hint is
 * skipped and running() stays true.
 */
#include "framework/x11_workspaces.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <xcb/xcb.h>

#include <string>

#include "base/gui_thread.h"

namespace app_lib::framework {

namespace {

// Qt's own connection, when the windows are on X11 (offscreen window ids name no X windows).
Display* qt_display() {
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

Atom compositor_selection(Display* display) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    return XInternAtom(display, name.c_str(), False);
}

bool compositor_owns_screen(Display* display) {
    return XGetSelectionOwner(display, compositor_selection(display)) != None;
}

}  // namespace

CompositorWatch::CompositorWatch() {
    assert_gui_thread();
    Display* display = qt_display();
    if (!display) return;
    int event_base = 0;
    int error_base = 0;
    if (XFixesQueryExtension(display, &event_base, &error_base)) {
        selection_notify_ = event_base + XFixesSelectionNotify;
        XFixesSelectSelectionInput(display, DefaultRootWindow(display), compositor_selection(display),
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        XFlush(display);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    // Read after the notices are requested, so an owner change between the two steps still arrives
    // as an event. Without XFixes this one reading stands.
    running_ = compositor_owns_screen(display);
}

CompositorWatch::~CompositorWatch() {
    if (selection_notify_ >= 0 && QCoreApplication::instance()) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

bool CompositorWatch::nativeEventFilter(const QByteArray& event_type, void* message, qintptr*) {
    assert_gui_thread();
    if (event_type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client. With a code of 87, both 87 and 215 (128 +
    // 87) match.
    if ((event->response_type & 0x7f) != selection_notify_) return false;
    // Qt's clipboard watches other selections the same way: ask again, tell only a change.
    Display* display = qt_display();
    const bool now = display == nullptr || compositor_owns_screen(display);
    if (now != running_) {
        running_ = now;
        Q_EMIT changed(now);
    }
    // False leaves the event to Qt, whose clipboard needs these notices too.
    return false;
}

void show_on_all_workspaces(unsigned long window_id) {
    Display* display = qt_display();
    if (!display || window_id == 0) return;
    const Atom desktop = XInternAtom(display, "_NET_WM_DESKTOP", False);
    // Xlib reads format 32 data as an array of long, even where long has 64 bits, so the value
    // must be an unsigned long. All 32 bits set is EWMH's value for every desktop.
    const unsigned long all = 0xFFFFFFFFUL;
    XChangeProperty(display, window_id, desktop, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&all), 1);
    XFlush(display);
}

}  // namespace app_lib::framework
