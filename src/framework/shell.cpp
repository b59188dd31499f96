/*
 * Puts the Qt application together and runs it: environment and message handlers first, then the
 * application object, the windows with their bridges, the tray and the event loop. Shell forwards
 * to Impl, which owns all of these and also sends events to the pages. The window list is filled
 * by build_windows, so loading the overlay, serving commands and styling only have an effect after
 * it. Events from any thread are queued to the GUI thread, and exit signals reach the event loop
 * through a socket pair. Setup steps run one by one inside the loop, and its end triggers the exit
 * callback.
 */
#include "framework/shell.h"

#include <QAction>
#include <QApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWebEngineProfile>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

#include "base/build_settings.h"
#include "base/errno_text.h"
#include "base/log.h"
#include "framework/app_window.h"
#include "framework/asset_scheme.h"
#include "framework/bridge.h"
#include "framework/downloads.h"
#include "framework/main_thread_qt.h"
#include "framework/single_instance.h"
#include "framework/x11_workspaces.h"

// Outside any namespace because Q_INIT_RESOURCE declares a function that must be found at global
// scope.
static void init_framework_resources() { Q_INIT_RESOURCE(resources); }

namespace app_lib::framework {

namespace {

// The handler writes to [1] and the event loop reads from [0]. They are global because a signal
// handler receives no pointer to an object.
int g_signal_fds[2] = {-1, -1};

// May interrupt any code at any point, so it makes a single async-signal-safe call and leaves the
// real work to the notifier in watch_exit_signals.
void on_exit_signal(int) {
    // write() may change errno, and the interrupted code may be just about to read its own value.
    const int saved_errno = errno;
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(g_signal_fds[1], &byte, 1);
    errno = saved_errno;
}

// Qt's own messages (and the pages' console, category "js") go through the log facility at its level:
// debug output is dropped. The target is the message's category, "qt" for Qt's default one.
void log_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    const std::string_view category = context.category ? context.category : "";
    const std::string target(category.empty() || category == "default" ? "qt" : category);
    const std::string message = text.toStdString();
    switch (type) {
        case QtDebugMsg: return;
        case QtInfoMsg: log::write(log::Level::Info, target, message); return;
        case QtWarningMsg: log::write(log::Level::Warn, target, message); return;
        case QtCriticalMsg: log::write(log::Level::Error, target, message); return;
        // A fatal message is logged first and then ends the process here.
        case QtFatalMsg: log::write(log::Level::Error, target, message); std::abort();
    }
}

// Qt's messages while the application is created. A fatal one (no X display, or the platform cannot
// start) ends the program with one line of ours instead of Qt's; the others wait until the
// application exists and then go to the log.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
// Filled only while Impl is being constructed, then emptied by the Shell constructor.
std::vector<HeldMessage> g_start_messages;

void on_start_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        // The category is copied into a QByteArray because the context's pointer need not stay
        // valid after the handler returns.
        g_start_messages.push_back({type, QByteArray(context.category ? context.category : ""), message});
        return;
    }
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        std::fprintf(stderr, "%s needs an X11 display: DISPLAY is not set\n", build::product_name);
    } else {
        std::fprintf(stderr, "%s needs an X11 display: DISPLAY=%s cannot be opened\n", build::product_name,
                     display.constData());
    }
    std::fflush(stderr);
    // Leaves without destructors or exit handlers, since the application object is only half built
    // at this point. That also skips the flushing of streams, hence the fflush before it.
    std::_Exit(1);
}

void load_page(AppWindow& window, const WindowConfig& config) { window.load(QUrl(QString::fromUtf8(config.page_url))); }

// Both windows show only the program's own origin, so one page process serves both.
void share_page_process() {
    // The user's own flags are kept: "--foo" becomes "--foo --process-per-site", an unset variable
    // becomes just the new flag, and one that already has it stays as it is. The web engine reads
    // the variable when it starts, so this must run before that.
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--process-per-site")) {
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --process-per-site").trimmed());
    }
}

}  // namespace

// The order of the members matters. `app` comes first, so it exists before the other Qt objects
// are constructed and is destroyed after them.
struct Shell::Impl final : events::Emitter {
    QApplication app;
    SingleInstance instance;
    AssetSchemeHandler scheme_handler;
    QList<AppWindow*> windows;  // owned; settings then overlay
    std::unique_ptr<QSystemTrayIcon> tray;
    std::unique_ptr<QMenu> tray_menu;
    std::unique_ptr<QSocketNotifier> signal_notifier;
    std::shared_ptr<platform::MainThread> gui_thread = create_main_thread();
    CompositorWatch compositor;

    // QApplication keeps references to argc and argv, so both must stay valid as long as this
    // object does.
    Impl(int& argc, char** argv) : app(argc, argv) {}

    // The windows are deleted in the body, while the members they rely on, such as the application
    // and the scheme handler, are still alive.
    ~Impl() override {
        // The tray icon only points at its context menu, so it goes before tray_menu is destroyed.
        tray.reset();
        qDeleteAll(windows);
    }

    // Callable from any thread: the name and payload are copied into QStrings, because the
    // caller's data may be gone when the queued call runs.
    void send(std::string_view event, const json::Json& payload) override {
        QString name = QString::fromUtf8(event.data(), static_cast<qsizetype>(event.size()));
        QString text = QString::fromStdString(json::to_compact(payload));
        QMetaObject::invokeMethod(
            &app,
            [this, name, text] {
                // The list is read on the GUI thread only when the event is delivered, so an event
                // sent before build_windows still reaches windows that were created in the
                // meantime.
                for (AppWindow* w : windows) {
                    if (auto* bridge = w->findChild<Bridge*>()) bridge->send_event(name, text);
                }
            },
            Qt::QueuedConnection);
    }

    // Null for an unknown label, and for every label before build_windows has run.
    AppWindow* window(const QString& label) const {
        for (AppWindow* w : windows) {
            if (w->label() == label) return w;
        }
        return nullptr;
    }

    // Turns exit signals into a normal end of the event loop, so that aboutToQuit and the exit
    // callback still run. The socket pair and the notifier come before the handlers, which would
    // otherwise write to descriptor -1.
    void watch_exit_signals() {
        // On failure no handler is installed and the signals keep the effect they had.
        // SOCK_CLOEXEC keeps the pair from leaking into programs started by this one.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_fds) != 0) {
            log::warn(log::kAppLog, "Failed to watch for exit signals: {}", system_reason(errno));
            return;
        }
        signal_notifier = std::make_unique<QSocketNotifier>(g_signal_fds[0], QSocketNotifier::Read);
        QObject::connect(signal_notifier.get(), &QSocketNotifier::activated, &app, [] {
            char byte;
            [[maybe_unused]] auto n = ::read(g_signal_fds[0], &byte, 1);
            QCoreApplication::exit(0);
        });
        struct sigaction action {};
        action.sa_handler = on_exit_signal;
        sigemptyset(&action.sa_mask);
        // System calls interrupted by the signal are resumed where possible instead of failing
        // with EINTR in unrelated code.
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
        // The end of the session, unless the program was started to outlive it (nohup).
        struct sigaction hangup {};
        // With a null new action, sigaction only reports the current one. Under nohup that is
        // SIG_IGN, and it is left in place.
        if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) {
            sigaction(SIGHUP, &action, nullptr);
        }
    }
};

// Nearly every step depends on its position: the scheme, the shared OpenGL contexts and the
// platform variables must be set before the application is constructed, while names and the
// desktop file are set on it afterwards.
Shell::Shell(int& argc, char** argv) {
    init_framework_resources();
    // Qt accepts custom URL schemes only before the application object exists.
    register_app_scheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The hotkey and the paste go through X11, so the windows do too (XWayland under Wayland).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    share_page_process();
    // The web engine's description of its set-up at each start (about 25 lines) stays out of the
    // log; QT_LOGGING_RULES can bring it back.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    // In force only for the construction on the next line; log_qt_message replaces it as soon as
    // the application exists.
    qInstallMessageHandler(on_start_message);
    impl_ = std::make_unique<Impl>(argc, argv);
    qInstallMessageHandler(log_qt_message);
    // The exchange empties the global list and hands its contents to the loop, which keeps them
    // alive. The context below borrows the category from `held`, so it must not outlive the
    // iteration.
    for (const HeldMessage& held : std::exchange(g_start_messages, {})) {
        const QMessageLogContext context(nullptr, 0, nullptr, held.category.constData());
        log_qt_message(held.type, context, held.text);
    }
    // Closing or hiding the last window does not end the loop by itself; the tray's Quit and the
    // exit signals call exit() explicitly.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QString::fromUtf8(build::product_name));
    QApplication::setApplicationVersion(QString::fromUtf8(build::app_version));
    // Docks and compositors match the windows to the launcher and its icon by this name.
    QGuiApplication::setDesktopFileName(QString::fromUtf8(build::identifier));
}

Shell::~Shell() = default;

Result<bool> Shell::claim_single_instance(std::function<void()> on_second_instance,
                                          std::function<Status(std::string_view action)> on_action) {
    return impl_->instance.claim(std::move(on_second_instance), std::move(on_action));
}

events::Emitter& Shell::emitter() { return *impl_; }

std::shared_ptr<platform::MainThread> Shell::main_thread() { return impl_->gui_thread; }

// Call once, and before anything that looks up a window or its bridge. Both windows and bridges
// are in place before the settings page starts to load, so its first commands find a bridge.
Status Shell::build_windows() {
    // The profile does not take ownership of the handler, which lives in Impl.
    QWebEngineProfile::defaultProfile()->installUrlSchemeHandler(kAppScheme, &impl_->scheme_handler);
    save_page_downloads(*QWebEngineProfile::defaultProfile(), impl_->windows);
    for (const WindowConfig& config : {settings_window_config(), overlay_window_config()}) {
        auto* window = new AppWindow(config);
        impl_->windows.append(window);
        if (window->follows_pill()) {
            // The present state is set by hand because the signal only reports later changes. With
            // the window as the connection's context, the connection ends when the window is
            // deleted.
            window->set_compositing(impl_->compositor.running());
            QObject::connect(&impl_->compositor, &CompositorWatch::changed, window, &AppWindow::set_compositing);
        }
        (new Bridge(*window, impl_->windows))->attach();
    }
    load_page(*impl_->window("settings"), settings_window_config());
    return {};
}

void Shell::load_overlay(std::function<void()> on_loaded) {
    AppWindow* overlay = impl_->window("overlay");
    // A page that was already requested is not loaded again, and in that case `on_loaded` is
    // dropped without being called.
    if (!overlay || !overlay->url().isEmpty()) return;
    // Connected before the load starts so that the signal cannot be missed. It ignores the
    // signal's success flag, and the single-shot connection keeps a later reload from running it
    // again.
    QObject::connect(overlay, &QWebEngineView::loadFinished, overlay, std::move(on_loaded), Qt::SingleShotConnection);
    load_page(*overlay, overlay_window_config());
}

void Shell::serve(commands::dispatch::Dispatcher& dispatcher) {
    // Needs a bridge among the children of each window, since the result of findChild is used
    // unchecked. Before build_windows the list is empty and nothing happens.
    for (AppWindow* w : impl_->windows) w->findChild<Bridge*>()->serve(dispatcher);
}

void Shell::on_first_answer(std::function<void()> callback, std::chrono::milliseconds at_most) {
    // The connections and the timer each hold a copy of run_once, so the callback sits behind a
    // shared pointer to make all copies see that it has been used.
    auto once = std::make_shared<std::function<void()>>(std::move(callback));
    auto run_once = [once] {
        // The callback is taken out before it runs, so a nested call finds it empty. With a limit
        // of 500 ms and an answer after 40 ms, it runs at 40 and the timer finds nothing left to
        // do.
        if (*once) std::exchange(*once, nullptr)();
    };
    for (AppWindow* w : impl_->windows) {
        QObject::connect(w->findChild<Bridge*>(), &Bridge::command_answered, &impl_->app, run_once);
    }
    QTimer::singleShot(at_most, &impl_->app, run_once);
}

Status Shell::build_tray() {
    QPixmap icon;
    if (!icon.load(QStringLiteral(":/bransel/tray.png"), "PNG")) return fail("Failed to decode the tray icon image");
    auto menu = std::make_unique<QMenu>();
    QAction* title = menu->addAction(QString("%1 v%2").arg(build::product_name, build::app_version));
    title->setEnabled(false);
    menu->addSeparator();
    // The menu's actions are connected with the application as context, so their slots run on the
    // GUI thread.
    Impl* impl = impl_.get();
    QObject::connect(menu->addAction("Start Listening"), &QAction::triggered, &impl->app,
                     [impl] { impl->emit(events::Event::ToggleRecording, nullptr); });
    QObject::connect(menu->addAction("Settings"), &QAction::triggered, &impl->app,
                     [this] { bring_settings_to_front(); });
    QObject::connect(menu->addAction("About Bransel TTS"), &QAction::triggered, &impl->app, [this, impl] {
        bring_settings_to_front();
        impl->emit(events::Event::CheckForUpdates, nullptr);
    });
    menu->addSeparator();
    QObject::connect(menu->addAction("Quit Bransel TTS"), &QAction::triggered, &impl->app,
                     [] { QCoreApplication::exit(0); });

    impl->tray = std::make_unique<QSystemTrayIcon>(QIcon(icon));
    impl->tray->setToolTip(QStringLiteral("Bransel TTS — Voice to Text"));
    // setContextMenu does not take ownership; the next line moves the menu into Impl so that it
    // lives as long as the icon needs it.
    impl->tray->setContextMenu(menu.get());
    impl->tray_menu = std::move(menu);
    // Not an error: Qt adds a visible icon by itself if a tray appears later, so show() is called
    // in either case.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        log::info(log::kAppLog, "No system tray on this desktop; the tray icon is not shown");
    }
    impl->tray->show();
    return {};
}

Status Shell::style_windows() {
    // Stay-on-top, frameless, out of the task bar and the transparent overlay are set when the
    // windows are created; here their native windows are made, which must succeed.
    for (AppWindow* w : impl_->windows) {
        // Asking for winId() is what makes Qt create the native window; 0 means that there is
        // none.
        if (w->winId() == 0) return fail("No native window for " + w->label().toStdString());
    }
    // The icon theme's, else the embedded one. Set after the window's first turn: the themes' lookup
    // (some 17 ms) would otherwise come before the window maps.
    QApplication::setWindowIcon(
        QIcon::fromTheme(QString::fromUtf8(build::identifier), QIcon(QStringLiteral(":/bransel/tray.png"))));
    return {};
}

void Shell::show_settings_maximized() {
    if (AppWindow* settings = impl_->window("settings")) {
        settings->show();
        settings->showMaximized();
        settings->raise();
        settings->activateWindow();
    }
}

// Does nothing where a tray exists, so the hidden windows stay hidden.
void Shell::start_in_background() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) return;
    if (AppWindow* settings = impl_->window("settings")) {
        log::info(log::kAppLog, "No system tray: the main window starts minimised");
        settings->showMinimized();
    }
}

void Shell::bring_settings_to_front() {
    if (AppWindow* settings = impl_->window("settings")) settings->bring_to_front();
}

// Signals are watched only from here on. The steps start once exec() below is processing events,
// and control returns to the caller when the loop ends.
int Shell::run(std::vector<std::function<Status()>> setup, std::function<void()> on_exit) {
    impl_->watch_exit_signals();
    // The flag guards against aboutToQuit being emitted more than once, and lives inside the
    // mutable lambda.
    QObject::connect(&impl_->app, &QCoreApplication::aboutToQuit, &impl_->app,
                     [on_exit = std::move(on_exit), done = false]() mutable {
                         if (done) return;
                         done = true;
                         on_exit();
                     });
    // Each step queues the next behind what the event loop has meanwhile.
    auto steps = std::make_shared<std::vector<std::function<Status()>>>(std::move(setup));
    // The function holds only a weak pointer to itself, as a strong one would form a cycle that is
    // never freed. This local is the strong owner and lasts until exec() returns.
    auto next = std::make_shared<std::function<void(std::size_t)>>();
    *next = [this, steps, weak = std::weak_ptr(next)](std::size_t i) {
        // The end of the chain: with 3 steps, indices 0, 1 and 2 run and the call with 3 stops. An
        // empty list stops at once.
        if (i == steps->size()) return;
        QTimer::singleShot(0, &impl_->app, [steps, weak, i] {
            // A failed step ends the process immediately with status 1: later steps, the exit
            // callback and destructors do not run.
            if (auto result = (*steps)[i](); !result) {
                std::fprintf(stderr, "Failed to setup app: %s\n", result.error().c_str());
                std::fflush(stderr);
                std::_Exit(1);
            }
            if (auto run_next = weak.lock()) (*run_next)(i + 1);
        });
    };
    (*next)(0);
    return QApplication::exec();
}

}  // namespace app_lib::framework
