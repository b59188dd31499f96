// A top-level window showing the embedded page, with its label and close behaviour.
#pragma once

#include <QRectF>
#include <QRegion>
#include <QString>
#include <QWebEngineView>
#include <optional>

namespace app_lib::framework {

struct WindowConfig {
    QString label;
    const char* page_url = nullptr;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool focus_on_show = true;
    bool hide_on_close = false;  // while a tray host shows the icon; without one closing quits
    bool all_workspaces = false;
};

WindowConfig settings_window_config();
WindowConfig overlay_window_config();

class AppWindow final : public QWebEngineView {
    Q_OBJECT
public:
    explicit AppWindow(WindowConfig config);

    const QString& label() const { return config_.label; }
    bool resizable() const { return config_.resizable; }
    void set_logical_size(int width, int height);
    void set_ignore_cursor_events(bool ignore);
    void toggle_maximize();
    void bring_to_front();  // unminimise, show, focus
    void center_on_screen();

    // A transparent window without a compositing manager is shaped to the page's pill, so that no
    // black box shows around it, and unshaped while a compositor runs. The page tells the pill's box
    // (none while no pill shows); the shell tells whether a compositor runs.
    bool follows_pill() const { return config_.transparent; }
    void set_pill_box(std::optional<QRectF> box);
    void set_compositing(bool running);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void update_shape();

    WindowConfig config_;
    std::optional<QRectF> pill_;
    bool compositing_ = true;
    QRegion shape_;  // empty while unshaped
};

}  // namespace app_lib::framework
