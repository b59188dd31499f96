/*
 * Carries out the framework calls of a page and turns each into an answer: a JSON value, JSON null
 * for success without a result, or an error text. run_plugin splits the key into service and
 * operation and picks the handler. Window operations are tried in turn as an action, a setter and
 * a query, where an empty optional means "not mine, try the next" and a failure inside the
 * optional ends the search. Whatever no handler takes is answered as not available. The code works
 * directly on Qt windows and screens, so it must run on the GUI thread.
 */
#include "framework/plugins.h"

#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QUrl>
#include <QWindow>
#include <atomic>
#include <map>
#include <optional>
#include <fmt/format.h>

#include "base/build_settings.h"
#include "base/gui_thread.h"
#include "framework/app_window.h"

namespace app_lib::framework {

namespace {

using commands::dispatch::Answer;
using json::Json;

Json physical_point(QPoint p, qreal scale) {
    return Json{{"x", static_cast<int>(p.x() * scale)}, {"y", static_cast<int>(p.y() * scale)}};
}

Json physical_size(QSize s, qreal scale) {
    return Json{{"width", static_cast<int>(s.width() * scale)}, {"height", static_cast<int>(s.height() * scale)}};
}

// A missing screen becomes JSON null rather than an error, which is what a page gets when it asks
// for the monitor at a point outside all screens.
Json monitor(const QScreen* screen) {
    if (!screen) return nullptr;
    const qreal scale = screen->devicePixelRatio();
    return Json{{"name", screen->name().toStdString()},
                {"position", physical_point(screen->geometry().topLeft(), scale)},
                {"size", physical_size(screen->geometry().size(), scale)},
                {"scaleFactor", scale}};
}

// Window coordinates and sizes the X server can take (its protocol's 16-bit fields).
constexpr double screen_min = -32768;
constexpr double screen_max = 32767;

// Two numbers of the arguments, e.g. {x, y} or {width, height}, within the screen's range.
Result<QPoint> pair_arg(const Json& args, const char* first, const char* second, std::string_view key) {
    int values[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const char* name = i == 0 ? first : second;
        const bool number = args.is_object() && args.contains(name) && args.at(name).is_number();
        const double value = number ? args.at(name).get<double>() : 0;
        // Written as a negated "inside the range" so that NaN, for which every comparison is
        // false, is refused too. The check has to precede the cast below, since converting a
        // double that does not fit an int is undefined.
        if (!number || !(value >= screen_min && value <= screen_max)) {
            return fail(fmt::format("{} expects a number `{}`", key, name));
        }
        // Fractions are cut towards zero: 12.9 becomes 12 and -12.9 becomes -12.
        values[i] = static_cast<int>(value);
    }
    return QPoint(values[0], values[1]);
}

// Success without a value; the page receives null.
Answer done() { return Json(nullptr); }

// Operations without arguments or result.
bool run_window_action(AppWindow& w, std::string_view op) {
    using Action = void (*)(AppWindow&);
    // Built once. The lambdas capture nothing, so they convert to plain function pointers, and the
    // keys are literals that outlive the map.
    static const std::map<std::string_view, Action> actions{
        {"show", [](AppWindow& x) { x.show(); }},
        {"hide", [](AppWindow& x) { x.hide(); }},
        {"close", [](AppWindow& x) { x.close(); }},
        {"minimize", [](AppWindow& x) { x.showMinimized(); }},
        {"set_focus", [](AppWindow& x) { x.bring_to_front(); }},
        {"toggle_maximize", [](AppWindow& x) { x.toggle_maximize(); }},
        {"internal_toggle_maximize", [](AppWindow& x) { x.toggle_maximize(); }},
        {"start_dragging",
         [](AppWindow& x) {
             // There is no handle until the native window has been made; the call then does
             // nothing and still counts as done.
             if (QWindow* handle = x.windowHandle()) handle->startSystemMove();
         }},
    };
    auto action = actions.find(op);
    if (action == actions.end()) return false;
    action->second(w);
    return true;
}

// Returns nullopt only for an operation that is not a setter. Bad arguments return an Answer
// holding the error, so window_op stops there instead of going on to the queries.
std::optional<Answer> run_window_setter(AppWindow& w, std::string_view op, std::string_view key, const Json& args) {
    if (op == "set_size" || op == "set_position") {
        const bool size = op == "set_size";
        auto value = size ? pair_arg(args, "width", "height", key) : pair_arg(args, "x", "y", key);
        if (!value) return fail(value.error());
        if (size) {
            // The pair travels as a QPoint for sizes as well: x() is the width and y() the height.
            w.set_logical_size(value->x(), value->y());
        } else {
            w.move(*value);
        }
        return done();
    }
    if (op == "set_ignore_cursor_events") {
        if (!args.is_object() || !args.contains("ignore") || !args.at("ignore").is_boolean()) {
            return fail(fmt::format("{} expects a boolean `ignore`", key));
        }
        w.set_ignore_cursor_events(args.at("ignore").get<bool>());
        return done();
    }
    return std::nullopt;
}

// Queries that need neither arguments nor the scale. A few answers are derived or fixed:
// "decorated" is the absence of the frameless hint, "maximizable" follows "resizable", and
// minimizable, closable and the light theme are constants.
std::optional<Json> window_flag_query(const AppWindow& w, std::string_view op) {
    if (op == "is_visible") return Json(w.isVisible());
    if (op == "is_focused") return Json(w.isActiveWindow());
    if (op == "is_maximized") return Json(w.isMaximized());
    if (op == "is_minimized") return Json(w.isMinimized());
    if (op == "is_fullscreen") return Json(w.isFullScreen());
    if (op == "is_decorated") return Json(!w.windowFlags().testFlag(Qt::FramelessWindowHint));
    if (op == "is_always_on_top") return Json(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    if (op == "is_resizable" || op == "is_maximizable") return Json(w.resizable());
    if (op == "is_minimizable" || op == "is_closable") return Json(true);
    if (op == "is_enabled") return Json(w.isEnabled());
    if (op == "title") return Json(w.windowTitle().toStdString());
    if (op == "theme") return Json("light");
    return std::nullopt;
}

// Remaining read-only queries. Sizes and positions are reported in device pixels, using this
// window's own scale. As in the setters, nullopt means an unknown operation, while a bad point is
// a failure.
std::optional<Answer> window_query(const AppWindow& w, const QList<AppWindow*>& windows, std::string_view op,
                                   std::string_view key, const Json& args) {
    if (auto flag = window_flag_query(w, op)) return *flag;
    const qreal scale = w.devicePixelRatioF();
    if (op == "scale_factor") return Json(scale);
    // The inner values leave out the window manager's frame and the outer ones include it, so the
    // two agree for a window without a frame.
    if (op == "inner_size") return physical_size(w.size(), scale);
    if (op == "outer_size") return physical_size(w.frameGeometry().size(), scale);
    if (op == "inner_position") return physical_point(w.geometry().topLeft(), scale);
    if (op == "outer_position") return physical_point(w.frameGeometry().topLeft(), scale);
    if (op == "primary_monitor") return monitor(QGuiApplication::primaryScreen());
    if (op == "current_monitor") return monitor(w.screen());
    if (op == "cursor_position") return physical_point(QCursor::pos(), scale);
    if (op == "available_monitors") {
        Json list = Json::array();
        for (const QScreen* s : QGuiApplication::screens()) list.push_back(monitor(s));
        return list;
    }
    if (op == "monitor_from_point") {
        auto point = pair_arg(args, "x", "y", key);
        if (!point) return fail(point.error());
        return monitor(QGuiApplication::screenAt(*point));
    }
    if (op == "get_all_windows") {
        Json list = Json::array();
        // Only labels are sent, in the order of the list.
        for (const AppWindow* other : windows) list.push_back(other->label().toStdString());
        return list;
    }
    return std::nullopt;
}

Answer not_available(std::string_view key) { return fail(fmt::format("{} is not available in this program", key)); }

// No operation name occurs in more than one of the three groups, so their order does not change a
// result. A new name must keep to that, or the earlier group hides the later one.
Answer window_op(AppWindow& w, const QList<AppWindow*>& windows, std::string_view op, std::string_view key,
                 const Json& args) {
    if (run_window_action(w, op)) return done();
    if (auto set = run_window_setter(w, op, key, args)) return *set;
    if (auto query = window_query(w, windows, op, key, args)) return *query;
    return not_available(key);
}

Answer shell_open(const Json& args) {
    if (!args.is_object() || !args.contains("path") || !args.at("path").is_string()) {
        return fail("plugin:shell|open expects a text `path`");
    }
    const std::string address = args.at("path").get<std::string>();
    // The address is checked before the desktop sees it, because openUrl would pass other schemes
    // to whatever application handles them.
    if (!may_open_address(address)) return fail(fmt::format("Refused to open `{}`: not an allowed address", address));
    if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(address)))) {
        return fail(fmt::format("Failed to open `{}`: no application handles it", address));
    }
    return done();
}

}  // namespace

bool may_open_address(std::string_view address) {
    static const QRegularExpression allowed(QStringLiteral(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return allowed.match(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size()))).hasMatch();
}

commands::dispatch::Answer run_plugin(AppWindow& window, const QList<AppWindow*>& windows, std::string_view key,
                                      const json::Json& args) {
    assert_gui_thread();
    constexpr std::string_view prefix = "plugin:";
    // For "plugin:window|set_size" the bar is at index 13, so the service is the 6 characters from
    // index 7, "window", and the operation starts at 14. The key must have this prefix and a bar,
    // as every granted key does.
    const auto bar = key.find('|');
    const std::string_view service = key.substr(prefix.size(), bar - prefix.size());
    const std::string_view op = key.substr(bar + 1);
    if (service == "window") return window_op(window, windows, op, key, args);
    if (service == "shell" && op == "open") return shell_open(args);
    if (service == "app" && op == "version") return Json(build::app_version);
    if (service == "app" && op == "name") return Json(build::product_name);
    if (service == "app" && op == "identifier") return Json(build::identifier);
    if (service == "event" && (op == "listen" || op == "unlisten")) {
        // Listener numbers start at 1 and are shared by all windows for the life of the process.
        // Nothing is registered under them here, so unlisten has nothing to undo and answers null.
        static std::atomic<std::uint64_t> next_listener{1};
        return op == "listen" ? Json(next_listener++) : Json(nullptr);
    }
    return not_available(key);
}

}  // namespace app_lib::framework
