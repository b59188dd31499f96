// The page <-> native bridge of one window: an object on the window's web channel that takes the
// page's invoke() calls and pushes events. Lives on the GUI thread.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

namespace app_lib::commands::dispatch {
class Dispatcher;
}

namespace app_lib::framework {

class AppWindow;

class Bridge final : public QObject {
    Q_OBJECT
public:
    Bridge(AppWindow& window, const QList<AppWindow*>& windows);

    // Commands are answered through `dispatcher` from now on; those that came before it, in order.
    void serve(commands::dispatch::Dispatcher& dispatcher);

    // Injects qwebchannel.js and the window.__BRANSEL__ script and attaches the channel to the page.
    void attach();

    // Sends an event to the page. While the page starts (until shortly after its first listen), an event
    // it does not listen to yet is kept and sent when it first does: a hotkey press during a slow
    // launch reaches the overlay once its listeners are in place.
    void send_event(const QString& event, const QString& payload_json);

public Q_SLOTS:
    // From the page: `args_json` is the argument object (or "null" with `bytes` for a raw payload).
    void invoke(int id, const QString& command, const QString& args_json, bool bytes);
    // From the page of a window that follows its pill: the pill's box in the page, or none shown.
    void pill_shown(double x, double y, double width, double height);
    void pill_hidden();

Q_SIGNALS:
    // `json` is the result, or the error text as a JSON string when `ok` is false.
    void answered(int id, bool ok, const QString& json);
    // A command the dispatcher ran was answered (not the window's own plugin commands).
    void command_answered();
    void emitted(const QString& event, const QString& payload_json);

private:
    void answer(int id, const QString& command, const QString& args_json, bool bytes);
    // After the page's listen for `event` was answered: sends what was kept for it.
    void listening(const QString& event);

    struct Call {
        int id;
        QString command, args_json;
        bool bytes;
    };
    QList<Call> waiting_;  // until serve()

    bool starting_ = true;
    QSet<QString> listened_;
    QHash<QString, QStringList> held_;  // payloads by event, oldest first

    AppWindow& window_;
    const QList<AppWindow*>& windows_;
    commands::dispatch::Dispatcher* dispatcher_ = nullptr;
};

}  // namespace app_lib::framework
