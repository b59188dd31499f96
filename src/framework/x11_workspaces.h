// X11 window-manager hints and desktop facts that Qt has no API for.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

namespace app_lib::framework {

// Asks the window manager (EWMH) to show the native window `window_id` on every workspace. Does
// nothing off X11. Call before the window is mapped; the hint stays with the window.
void show_on_all_workspaces(unsigned long window_id);

// Whether a compositing manager owns the screen (_NET_WM_CM_S<screen>): without one a translucent
// window shows black where it is transparent. Follows the X server's notices of the selection's
// owner (XFixes), so nothing is asked while nothing changes. Always running off X11. GUI thread.
class CompositorWatch final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    CompositorWatch();
    ~CompositorWatch() override;
    CompositorWatch(const CompositorWatch&) = delete;
    CompositorWatch& operator=(const CompositorWatch&) = delete;

    bool running() const { return running_; }

    bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr* result) override;

Q_SIGNALS:
    void changed(bool running);

private:
    int selection_notify_ = -1;  // the XFixes selection-notify event code; -1 while not watching
    bool running_ = true;
};

}  // namespace app_lib::framework
