#include "framework/app_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainterPath>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <algorithm>

#include "base/build_settings.h"
#include "base/log.h"
#include "framework/asset_scheme.h"
#include "framework/x11_workspaces.h"

namespace app_lib::framework {

namespace {

QRegion pill_region(const std::optional<QRectF>& box) {
    // A region outside the window: nothing of it shows (an empty region would mean no shape).
    if (!box) return QRegion(-1, -1, 1, 1);
    // A pixel inside the pill's edge, whose smoothing would blend with the black around it.
    const QRectF rect = box->adjusted(1, 1, -1, -1);
    QPainterPath path;
    const qreal radius = rect.height() / 2;
    path.addRoundedRect(rect, radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}

// The window's page. Its scripts may write the system clipboard only while it shows the program's
// own page: the setting follows each main-frame navigation before the new document loads, and the
// committed address after it.
class WindowPage final : public QWebEnginePage {
public:
    explicit WindowPage(QObject* parent) : QWebEnginePage(parent) {
        allow_clipboard_for(QUrl());
        connect(this, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) { allow_clipboard_for(url); });
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override {
        if (main_frame) allow_clipboard_for(url);
        return QWebEnginePage::acceptNavigationRequest(url, type, main_frame);
    }

private:
    void allow_clipboard_for(const QUrl& url) {
        settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, is_own_page(url));
    }
};

}  // namespace

WindowConfig settings_window_config() {
    WindowConfig c;
    c.label = "settings";
    c.page_url = kPageUrl;
    c.width = 1400;
    c.height = 900;
    c.min_width = 900;
    c.min_height = 600;
    c.hide_on_close = true;
    return c;
}

WindowConfig overlay_window_config() {
    WindowConfig c;
    c.label = "overlay";
    c.page_url = kOverlayPageUrl;
    c.width = 300;
    c.height = 64;
    c.resizable = false;
    c.transparent = true;
    c.always_on_top = true;
    c.skip_taskbar = true;
    c.focus_on_show = false;
    c.all_workspaces = true;
    return c;
}

AppWindow::AppWindow(WindowConfig config) : config_(std::move(config)) {
    setPage(new WindowPage(this));
    setWindowTitle(QString::fromUtf8(build::product_name));
    Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint;
    if (config_.always_on_top) flags |= Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint;
    if (config_.skip_taskbar) flags |= Qt::Tool;
    if (!config_.focus_on_show) flags |= Qt::WindowTransparentForInput;
    setWindowFlags(flags);
    if (!config_.focus_on_show) setAttribute(Qt::WA_ShowWithoutActivating);
    if (config_.transparent) {
        setAttribute(Qt::WA_TranslucentBackground);
        page()->setBackgroundColor(Qt::transparent);
    }
    if (config_.min_width > 0) setMinimumSize(config_.min_width, config_.min_height);
    set_logical_size(config_.width, config_.height);
    center_on_screen();
}

void AppWindow::set_logical_size(int width, int height) {
    if (config_.resizable) {
        resize(width, height);
    } else {
        setFixedSize(width, height);
    }
}

void AppWindow::set_ignore_cursor_events(bool ignore) {
    if (windowFlags().testFlag(Qt::WindowTransparentForInput) == ignore) return;
    const bool was_visible = isVisible();
    setWindowFlag(Qt::WindowTransparentForInput, ignore);  // re-creating the native window hides it
    if (was_visible) show();
}

void AppWindow::toggle_maximize() {
    if (!config_.resizable) return;
    if (isMaximized()) {
        showNormal();
    } else {
        showMaximized();
    }
}

void AppWindow::bring_to_front() {
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void AppWindow::center_on_screen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // Without a window manager nothing else keeps the window on a screen smaller than it: it
    // shrinks to the area (not below its minimum size) and its top-left corner stays inside.
    if (config_.resizable) resize(std::min(width(), area.width()), std::min(height(), area.height()));
    QRect frame(QPoint(), size());
    frame.moveCenter(area.center());
    move(std::max(frame.left(), area.left()), std::max(frame.top(), area.top()));
}

void AppWindow::showEvent(QShowEvent* event) {
    // Sent just before the native window is mapped.
    if (config_.all_workspaces) show_on_all_workspaces(winId());
    QWebEngineView::showEvent(event);
}

void AppWindow::set_pill_box(std::optional<QRectF> box) {
    pill_ = box;
    update_shape();
}

void AppWindow::set_compositing(bool running) {
    compositing_ = running;
    update_shape();
}

void AppWindow::update_shape() {
    if (!config_.transparent) return;
    const QRegion region = compositing_ ? QRegion() : pill_region(pill_);
    if (region == shape_) return;
    shape_ = region;
    if (region.isEmpty()) {
        clearMask();
    } else {
        setMask(region);
    }
}

void AppWindow::closeEvent(QCloseEvent* event) {
    if (config_.hide_on_close) {
        event->ignore();
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            hide();
            return;
        }
        // Without a tray host no "Quit" can be reached once the window is gone: closing it quits,
        // through the same exit steps.
        log::info(log::kAppLog, "No system tray: closing the main window quits");
        QCoreApplication::exit(0);
        return;
    }
    QWebEngineView::closeEvent(event);
}

}  // namespace app_lib::framework
