/*
 * Carries a page's commands to native code and brings answers and events back as signals on the
 * web channel. A call enters at invoke, waits in a list until serve supplies the dispatcher, and
 * then goes through answer, which runs plugin commands at once and hands others to the dispatcher.
 * The call's id ties each answer to its call. Events go the other way through send_event, which
 * holds early ones until listening releases them. The state is kept on the GUI thread without
 * locks, so dispatcher replies are queued back to it.
 */
#include "framework/bridge.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <utility>

#include "base/gui_thread.h"
#include "commands/dispatch.h"
#include "framework/app_window.h"
#include "framework/asset_scheme.h"
#include "framework/permissions.h"
#include "framework/plugins.h"

namespace app_lib::framework {

namespace {

QString read_resource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// How long after the page's first listen events are still kept for listeners to come, and how many
// of one event.
constexpr int start_up_ms = 3000;
constexpr qsizetype held_per_event = 32;

QString to_json_text(const commands::dispatch::Answer& answer) {
    const json::Json& value = answer ? *answer : json::Json(answer.error());
    return QString::fromStdString(json::to_compact(value));
}

}  // namespace

// The window is the Qt parent, so it deletes the bridge, and the download code can find the bridge
// among its children. The window list is held by reference and must outlive this object.
Bridge::Bridge(AppWindow& window, const QList<AppWindow*>& windows)
    : QObject(&window), window_(window), windows_(windows) {
    assert_gui_thread();
}

void Bridge::serve(commands::dispatch::Dispatcher& dispatcher) {
    assert_gui_thread();
    dispatcher_ = &dispatcher;
    // The exchange empties the list before the first answer, so the loop runs over its own copy
    // and a second serve() repeats nothing.
    for (const Call& call : std::exchange(waiting_, {})) answer(call.id, call.command, call.args_json, call.bytes);
}

void Bridge::attach() {
    assert_gui_thread();
    // The channel library comes first in the joined source, so its definitions exist when the
    // bridge script runs.
    QString source = read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    source += read_resource(QStringLiteral(":/bransel/bridge.js"))
                  .replace("@WINDOW_LABEL@", window_.label())
                  .replace("@FOLLOW_PILL@", window_.follows_pill() ? "true" : "false");
    QWebEngineScript script;
    script.setName(QStringLiteral("bransel-bridge"));
    script.setSourceCode(source);
    // Document creation comes before the page's own scripts. The script and the channel must share
    // the main world, or the script would not see the channel's transport and the page would not
    // see what the script defines.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    window_.page()->scripts().insert(script);

    auto* channel = new QWebChannel(window_.page());
    channel->registerObject(QStringLiteral("bransel"), this);
    window_.page()->setWebChannel(channel, QWebEngineScript::MainWorld);
}

void Bridge::invoke(int id, const QString& command, const QString& args_json, bool bytes) {
    assert_gui_thread();
    // The address is checked on each call because the page can navigate. A refusal is still
    // answered under its id, so the caller is not left waiting.
    if (!is_own_page(window_.page()->url())) {
        Q_EMIT answered(id, false, to_json_text(fail("Commands are accepted only from the program's own pages")));
        return;
    }
    if (!dispatcher_) {
        waiting_.append({id, command, args_json, bytes});
        return;
    }
    answer(id, command, args_json, bytes);
}

void Bridge::pill_shown(double x, double y, double width, double height) {
    if (is_own_page(window_.page()->url())) window_.set_pill_box(QRectF(x, y, width, height));
}

void Bridge::pill_hidden() {
    if (is_own_page(window_.page()->url())) window_.set_pill_box(std::nullopt);
}

void Bridge::answer(int id, const QString& command, const QString& args_json, bool bytes) {
    const std::string name = command.toStdString();
    // Arguments that do not parse become null and the command still goes on.
    json::Json args = json::parse_foreign(args_json.toStdString()).value_or(nullptr);

    if (command.startsWith(QLatin1String("plugin:"))) {
        commands::dispatch::Answer result =
            is_allowed(window_.label().toStdString(), name) && command.contains('|')
                ? run_plugin(window_, windows_, name, args)
                : fail(name + " is not allowed on window " + window_.label().toStdString());
        Q_EMIT answered(id, bool(result), to_json_text(result));
        // Only a successful listen with a string event name releases held events.
        if (result && name == "plugin:event|listen" && args.is_object() && args.contains("event") &&
            args["event"].is_string()) {
            listening(QString::fromStdString(args["event"].get<std::string>()));
        }
        return;
    }

    // The reply may come after the window and its bridge are gone. The text is made before the
    // hop, as `result` is only a reference. The queued call targets the application object, and
    // `self` is tested on the GUI thread, where the bridge lives.
    QPointer<Bridge> self(this);
    auto reply = [self, id](const commands::dispatch::Answer& result) {
        QString text = to_json_text(result);
        const bool ok = bool(result);
        QMetaObject::invokeMethod(
            qApp,
            [self, id, ok, text] {
                if (!self) return;
                Q_EMIT self->answered(id, ok, text);
                Q_EMIT self->command_answered();
            },
            Qt::QueuedConnection);
    };
    dispatcher_->dispatch(
        name,
        bytes ? commands::dispatch::Args::from_bytes(name) : commands::dispatch::Args::from_json(name, std::move(args)),
        std::move(reply));
}

void Bridge::send_event(const QString& event, const QString& payload_json) {
    assert_gui_thread();
    if (!starting_ || listened_.contains(event)) {
        Q_EMIT emitted(event, payload_json);
        return;
    }
    QStringList& kept = held_[event];
    // At the limit the oldest payload goes: a 33rd event pushes out the first.
    if (kept.size() == held_per_event) kept.removeFirst();
    kept.append(payload_json);
}

void Bridge::listening(const QString& event) {
    // The first listen for any event starts the 3000 ms countdown. When it ends, payloads nobody
    // asked for are dropped and later events are sent at once, listened to or not.
    if (listened_.isEmpty()) {
        QTimer::singleShot(start_up_ms, this, [this] {
            starting_ = false;
            held_.clear();
        });
    }
    // Taking the held list removes it, so listening again to the same event does not replay it.
    listened_.insert(event);
    // The answer went first, so the page's handler is in place when these arrive.
    for (const QString& payload : held_.take(event)) Q_EMIT emitted(event, payload);
}

}  // namespace app_lib::framework
