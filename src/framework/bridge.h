// The page <-> native bridge of one window: an object on the window's web channel that takes the
// page's invoke() calls and pushes events. Lives on the GUI thread.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

namespace app_lib::dispatch {
class Dispatcher;
}

namespace app_lib::framework {

class AppWindow;

class Bridge final : public QObject {
    Q_OBJECT
public:
    Bridge(AppWindow& window, const QList<AppWindow*>& windows, dispatch::Dispatcher& dispatcher);

    // Injects qwebchannel.js and the window.__BRANSEL__ script and attaches the channel to the page.
    void attach();

public Q_SLOTS:
    // From the page: `args_json` is the argument object (or "null" with `bytes` for a raw payload).
    void invoke(int id, const QString& command, const QString& args_json, bool bytes);

Q_SIGNALS:
    // `json` is the result, or the error text as a JSON string when `ok` is false.
    void answered(int id, bool ok, const QString& json);
    void emitted(const QString& event, const QString& payload_json);

private:
    bool from_own_page() const;
    void answer(int id, const QString& command, const QString& args_json, bool bytes);

    AppWindow& window_;
    const QList<AppWindow*>& windows_;
    dispatch::Dispatcher& dispatcher_;
};

}  // namespace app_lib::framework
