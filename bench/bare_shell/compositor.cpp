/*
 * Looks up who owns the X selection _NET_WM_CM_S plus the screen number (_NET_WM_CM_S0 for screen
 * 0); an owner means compositing.
 */
#include "compositor.h"

#include <QByteArray>
#include <QGuiApplication>

#include <X11/Xlib.h>

bool compositing_manager_runs() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) return true;
    Display* display = x11->display();
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, name.constData(), False)) != None;
}
