// Program entry: start-up in its fixed order, the setup step, and the exit steps.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "account/announcements.h"
#include "account/auth.h"
#include "account/token_store.h"
#include "account_service/server.h"
#include "base/build_settings.h"
#include "base/dirs.h"
#include "base/files.h"
#include "base/gui_thread.h"
#include "base/instance_socket.h"
#include "base/log.h"
#include "base/process.h"
#include "base/resources.h"
#include "base/runtime.h"
#include "commands/auth.h"
#include "commands/context.h"
#include "commands/dispatch.h"
#include "commands/hotkey.h"
#include "commands/indic.h"
#include "commands/llm.h"
#include "commands/model.h"
#include "commands/recording.h"
#include "framework/shell.h"
#include "hotkey/desktop_listener.h"
#include "hotkey/service.h"
#include "indic/engine.h"
#include "llm/llm.h"
#include "llm/polisher.h"
#include "platform/audio_backend.h"
#include "platform/clipboard.h"
#include "platform/key_listener.h"
#include "platform/key_sender.h"
#include "platform/login_item.h"
#include "platform/session.h"
#include "store/history.h"
#include "store/settings.h"
#include "store/state.h"

namespace app_lib::run {

namespace {

[[noreturn]] void fatal(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::_Exit(1);
}

// Runs `task` in the background; a task that cannot start is logged under `what`.
void start_task(commands::Context& ctx, std::string_view what, runtime::Task task) {
    if (auto spawned = ctx.tasks.run(std::move(task)); !spawned)
        log::error(log::kAppLog, "{}: {}", what, spawned.error());
}

void apply_login_item(commands::Context& ctx) {
    const bool enable = ctx.state->with([](auto& s) { return s.settings.launch_at_login; });
    auto applied = enable ? ctx.platform.login_item->enable() : ctx.platform.login_item->disable();
    if (applied) return;
    if (enable) {
        log::warn(log::kAppLog, "Failed to enable autostart: {}", applied.error());
    } else {
        log::warn(log::kAppLog, "Failed to disable autostart: {}", applied.error());
    }
}

void start_local_models(commands::Context& ctx) {
    llm::kill_stale_server();
    const bool ai_cleanup = ctx.state->with([](auto& s) { return s.settings.ai_cleanup; });
    if (ai_cleanup && llm::binary_exists() && llm::model_exists()) {
        start_task(ctx, "Failed to auto-start the local model", [&ctx] { commands::auto_start_llm(ctx); });
    }
    const bool onboarded = ctx.state->with([](auto& s) { return s.settings.onboarding_complete; });
    if (!onboarded) return;
    start_task(ctx, "Failed to warm Gujarati engine on launch", [&ctx] {
        auto warmed = commands::warm_indic_when_ready(ctx);
        if (!warmed) log::warn(log::kAppLog, "Failed to warm Gujarati engine on launch: {}", warmed.error());
    });
}

void start_hotkey_listener(commands::Context& ctx) {
    std::string hotkey;
    bool start = false;
    {
        store::state::Lock locked(*ctx.state);
        hotkey = locked->settings.hotkey;
        start = locked->auth.status == store::state::AuthStatus::Authenticated && locked->settings.onboarding_complete;
    }
    if (!start) {
        log::info(log::kAppLog, "Desktop app locked or onboarding incomplete; skipping hotkey startup");
        return;
    }
    auto started = ctx.hotkey_listener.start(hotkey);
    if (!started) log::error(log::kAppLog, "Failed to start hotkey listener: {}", started.error().text);
}

constexpr std::string_view kProgram = "bransel-tts";

std::string usage() {
    return fmt::format(
        "Usage: {0} [--minimized]\n"
        "       {0} --hotkey-press | --hotkey-release | --hotkey-toggle\n"
        "       {0} --help | --version\n"
        "Push-to-talk dictation: hold the hotkey, speak, release, and the words are typed into the\n"
        "application that has the focus.\n"
        "\n"
        "Options:\n"
        "  --minimized       start with only the tray icon, as the login item does\n"
        "  --hotkey-press    tell the running program that the hotkey went down\n"
        "  --hotkey-release  tell the running program that the hotkey went up\n"
        "  --hotkey-toggle   start a dictation, or end the one that runs\n"
        "  --help            print this help and exit\n"
        "  --version         print the name and version and exit\n"
        "The three hotkey actions are for Wayland desktops that give no program the keys of other\n"
        "windows: bind them to the hotkey's press and release in the compositor's configuration\n"
        "(the settings page shows the lines). They start nothing: with no program running they fail\n"
        "with status 1.\n"
        "Qt's own options (-platform, -display, -session and the others, with one dash or two) are\n"
        "handed to Qt, and the arguments after --webEngineArgs to the web engine. Any other argument\n"
        "that starts with '-' is refused: the program says so and exits with status 2. Arguments that\n"
        "do not start with '-' (file names or addresses a launcher may add) are ignored.\n"
        "\n"
        "Environment (the BRANSEL_ ones trimmed; an empty value counts as unset):\n"
        "  DISPLAY                         the X11 display (required; in a Wayland session XWayland's)\n"
        "  WAYLAND_DISPLAY                 the Wayland compositor, whose clipboard and keyboard serve then,\n"
        "                                  and whose own bindings or shortcuts run the hotkey\n"
        "  BRANSEL_AUTH_BASE_URL           account service address (default: the program's own on 127.0.0.1)\n"
        "  BRANSEL_INDIC_REPO_ROOT         Gujarati engine repository root\n"
        "  BRANSEL_INDIC_PYTHON            Python interpreter of the Gujarati runtime\n"
        "  BRANSEL_INDIC_SERVER_SCRIPT     Gujarati speech server script\n"
        "  BRANSEL_INDIC_MODEL             Gujarati speech model\n"
        "  BRANSEL_INDIC_BOOTSTRAP_PYTHON  Python that sets up the Gujarati runtime\n"
        "\n"
        "Data: {1}\n"
        "Logs: {2}\n",
        kProgram, paths::path_text(paths::data_dir()), paths::path_text(paths::log_dir()));
}

// What the arguments ask for. Help, version and errors are answered before anything starts.
struct CommandLine {
    enum class Action { Run, Help, Version, Send, Error } action = Action::Run;
    bool minimized = false;
    std::string error;
    std::string request;  // what Send hands to the running instance
};

// The request word of a hotkey action option ("--hotkey-press" and the others).
std::optional<std::string_view> hotkey_option_request(std::string_view arg) {
    if (!arg.starts_with("--hotkey-")) return std::nullopt;
    return instance_socket::hotkey_request(arg.substr(std::string_view("--hotkey-").size()));
}

// Qt's own options, which the application object takes from the same arguments (with one dash or
// two): those followed by a value, then those that stand alone.
constexpr std::array<std::string_view, 16> kQtOptionsWithValue = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry", "geometry",
    "qwindowicon", "qwindowtitle",       "title",         "session", "display",         "name",
    "style",       "stylesheet",         "visual",        "icon"};
// What follows it is the web engine's (Chromium's switches).
constexpr std::string_view kWebEngineArgs = "--webEngineArgs";
constexpr std::array<std::string_view, 7> kQtFlags = {"reverse",     "nograb",      "dograb",       "sync",
                                                      "widgetcount", "testability", "qmljsdebugger"};

// How many arguments a Qt option at `arg` takes up (itself, and its value unless given as
// "-name=value"); 0 when it is not one of Qt's.
int qt_option_length(std::string_view arg) {
    if (!arg.starts_with('-')) return 0;
    std::string_view name = arg.substr(arg.starts_with("--") ? 2 : 1);
    const bool inline_value = name.find('=') != std::string_view::npos;
    name = name.substr(0, name.find('='));
    auto listed = [name](const auto& table) { return std::find(table.begin(), table.end(), name) != table.end(); };
    if (listed(kQtOptionsWithValue)) return inline_value ? 1 : 2;
    if (listed(kQtFlags)) return 1;
    return 0;
}

CommandLine parse_command_line(int argc, char** argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--minimized") {
            line.minimized = true;
        } else if (arg == "--help") {
            line.action = CommandLine::Action::Help;
            return line;
        } else if (arg == "--version") {
            line.action = CommandLine::Action::Version;
            return line;
        } else if (auto request = hotkey_option_request(arg)) {
            line.action = CommandLine::Action::Send;
            line.request = *request;
            return line;
        } else if (arg == kWebEngineArgs) {
            return line;
        } else if (const int taken = qt_option_length(arg); taken > 0) {
            i += taken - 1;  // Qt reads it when the application starts
        } else if (arg.starts_with('-')) {
            line.action = CommandLine::Action::Error;
            line.error = fmt::format("{}: unknown option '{}'", kProgram, arg);
            return line;
        }
        // Any other argument is ignored, as a desktop's launcher may pass some.
    }
    return line;
}

// Exits for every action but Run.
void answer_command_line(const CommandLine& line) {
    switch (line.action) {
        case CommandLine::Action::Run: return;
        case CommandLine::Action::Help: std::fputs(usage().c_str(), stdout); std::exit(0);
        case CommandLine::Action::Version:
            std::printf("%s %s\n", build::product_name, build::app_version);
            std::exit(0);
        case CommandLine::Action::Send:
            if (auto sent = instance_socket::send_action(line.request); !sent) {
                std::fprintf(stderr, "%s: %s\n", std::string(kProgram).c_str(), sent.error().c_str());
                std::exit(1);
            }
            std::exit(0);
        case CommandLine::Action::Error:
            std::fprintf(stderr, "%s\n\n%s", line.error.c_str(), usage().c_str());
            std::exit(2);
    }
}

// Whether the summary's tokens are in the keyring, asked on a task while the rest starts; only for
// a summary that says authenticated, as the repair asks only then.
std::future<bool> ask_keyring_for_tokens(runtime::TaskRunner& tasks, const store::state::AuthState& auth,
                                         const std::function<bool()>& has_tokens) {
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> tokens = answer->get_future();
    if (auth.status != store::state::AuthStatus::Authenticated || !has_tokens) {
        answer->set_value(false);
    } else if (!tasks.run([answer, has_tokens] { answer->set_value(has_tokens()); })) {
        answer->set_value(has_tokens());
    }
    return tokens;
}

void report_model_load(const Status& loading) {
    if (!loading) log::error(log::kAppLog, "Failed to load the speech model: {}", loading.error());
}

// The history is read and pruned on a task while the windows start: the first paint does not wait
// for a long history.
std::shared_future<store::history::History> load_history_in_background(runtime::TaskRunner& tasks,
                                                                       std::int64_t retention_days) {
    auto loaded = std::make_shared<std::promise<store::history::History>>();
    std::shared_future<store::history::History> entries = loaded->get_future().share();
    auto load = [loaded, retention_days] {
        store::history::History list = store::state::share(store::history::load_history());
        store::history::prune_history(list, retention_days);
        loaded->set_value(std::move(list));
    };
    if (auto spawned = tasks.run(load); !spawned) load();
    return entries;
}

// The start-up's buffers (the pages' loads, the first answers) are freed once the overlay's page, the
// last to load, has loaded; a moment later the heap hands their pages back, which it would otherwise
// keep resident.
constexpr std::chrono::milliseconds start_up_settle{1000};
// The overlay's page waits at most this long for the settings page's first answer.
constexpr std::chrono::milliseconds first_answer_wait{3000};

void release_start_up_heap(commands::Context& ctx) {
    ctx.timers.after(start_up_settle, [] { process::release_free_heap(); });
}

// The account service inside the program, unless BRANSEL_AUTH_BASE_URL names another: served on a
// free loopback port from the data directory, and the address every account request goes to.
std::unique_ptr<account_service::Server> start_embedded_account_service() {
    if (account::auth::configured_base_url()) return nullptr;
    auto server = account_service::Server::start(paths::data_dir() / "account-service", 0);
    if (!server) {
        log::error(log::kAppLog, "Failed to start the embedded account service: {}", server.error());
        account::auth::set_embedded_failure(server.error());
        return nullptr;
    }
    account::auth::set_embedded_base_url((*server)->url());
    log::info(log::kAppLog, "Embedded account service listening on {}", (*server)->url());
    return std::move(*server);
}

std::filesystem::path own_executable(const char* argv0) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::absolute(argv0) : exe;
}

// The hotkey sender installed beside the program, which the compositor's bindings run.
std::filesystem::path hotkey_sender(const char* argv0) {
    return own_executable(argv0).parent_path() / instance_socket::hotkey_sender_name;
}

// The hotkey's listener: the keyboard in an X11 session; in a Wayland session the desktop's shortcut
// service where it has one, else GNOME's custom shortcut or the compositor's bindings running the
// command-line actions.
struct HotkeyRoute {
    std::unique_ptr<hotkey::Listener> listener;
    hotkey::DesktopListener* desktop = nullptr;  // the listener, in a Wayland session
};

HotkeyRoute create_hotkey_route(platform::Platform& platform, events::Emitter& emitter,
                                const std::function<void(const std::string&)>& on_lost, const char* argv0) {
    // A Wayland session gives no program the keys of other windows, whatever its windows run on.
    if (!platform::session::is_wayland(platform::session::read_environment())) {
        log::info(log::kAppLog, "Hotkey: the X11 keyboard");
        return {std::make_unique<hotkey::Service>(*platform.key_input, emitter, hotkey::Options{}, on_lost), nullptr};
    }
    const auto actions =
        platform.custom_shortcut ? hotkey::Route::Kind::CustomShortcut : hotkey::Route::Kind::CompositorBindings;
    log::info(log::kAppLog, "Hotkey: {}",
              platform.shortcuts         ? "the desktop's global shortcuts"
              : platform.custom_shortcut ? "GNOME's custom shortcut running the command-line toggle"
                                         : "the compositor's bindings of the command-line actions");
    auto desktop = std::make_unique<hotkey::DesktopListener>(platform.shortcuts.get(), hotkey_sender(argv0), emitter,
                                                             on_lost, actions, platform.keys->consent());
    hotkey::DesktopListener* raw = desktop.get();
    return {std::move(desktop), raw};
}

// The hotkey's command-line actions from later launches, handed to the desktop listener once the core
// has made it. Runs on the single-instance guard's thread.
class HotkeyActions {
public:
    void attach(hotkey::DesktopListener* desktop) {
        desktop_ = desktop;
        ready_ = true;
    }

    Status run(std::string_view request) {
        // The signal of each of the socket's hotkey actions, in their order.
        constexpr std::array<hotkey::Signal, 3> signals = {hotkey::Signal::Press, hotkey::Signal::Release,
                                                           hotkey::Signal::Toggle};
        constexpr auto& actions = instance_socket::hotkey_actions;
        static_assert(actions[0].name == "press" && actions[1].name == "release" && actions[2].name == "toggle");
        auto found = std::find_if(actions.begin(), actions.end(), [request](auto& a) { return a.request == request; });
        if (found == actions.end()) return fail(fmt::format("unknown request '{}'", request));
        if (!ready_) return fail(fmt::format("{} is still starting; try again in a moment", build::product_name));
        hotkey::DesktopListener* desktop = desktop_;
        if (!desktop) {
            return fail(
                fmt::format("{} reads the hotkey from the keyboard in this X11 session; the hotkey actions "
                            "serve Wayland desktops",
                            build::product_name));
        }
        return desktop->act(signals[static_cast<std::size_t>(found - actions.begin())]);
    }

private:
    std::atomic<hotkey::DesktopListener*> desktop_{nullptr};
    std::atomic<bool> ready_{false};
};

// What the pages' commands reach. Made on a task once the window shows: the window needs none of it.
struct Core {
    Core(framework::Shell& shell, platform::Platform& platform, runtime::TaskRunner& tasks, runtime::Timers& timers,
         std::unique_ptr<account_service::Server> embedded_account_service, store::state::StateHandle shared,
         const char* argv0)
        : account_service(std::move(embedded_account_service)),
          state(std::move(shared)),
          hotkey(create_hotkey_route(platform, shell.emitter(), commands::hotkey_listener_lost(state, shell.emitter()),
                                     argv0)),
          hotkey_listener(*hotkey.listener),
          ctx{state, shell.emitter(), platform, tasks, timers, hotkey_listener, speech_models, indic_engine, polisher},
          dispatcher(commands::dispatch::build_table(), ctx, tasks) {}

    std::unique_ptr<account_service::Server> account_service;
    store::state::StateHandle state;
    HotkeyRoute hotkey;
    hotkey::Listener& hotkey_listener;
    commands::InstalledSpeechModels speech_models;
    indic::LocalEngine indic_engine;
    llm::ServerPolisher polisher;
    commands::Context ctx;
    commands::dispatch::Dispatcher dispatcher;
};

// The core is missing when the program ends before the set-up turn that starts it.
void on_exit(Core* core) {
    if (core) core->hotkey_listener.stop();
    llm::kill_stale_server();
    llm::clear_server_pid();  // also a damaged one, which the stale-server check leaves
    if (core) commands::stop_indic_on_exit(core->ctx);
    process::end_all_children();  // also servers still starting
    if (core) {
        if (core->account_service) core->account_service->stop();
        core->ctx.history_writer->flush();
    }
    log::info(log::kAppLog, "App exiting — cleaned up hotkey and local model processes");
}

// Temporary files of the stores, the model-check record and the login item left by saves that a
// kill interrupted.
void remove_interrupted_saves() {
    for (const auto& file :
         {store::settings::settings_path(), store::settings::snippets_path(), store::settings::dictionary_path(),
          store::settings::auth_state_path(), store::history::history_path(), account::announcements::seen_path(),
          paths::data_dir() / commands::model_check_record, platform::login_item_file(platform::autostart_dir())}) {
        paths::remove_interrupted_replacements(file);
    }
}

std::unique_ptr<runtime::TaskRunner> create_task_runner() {
    try {
        return std::make_unique<runtime::TaskRunner>();
    } catch (const std::exception& e) {
        fatal(std::string("Failed to create the task runtime: ") + e.what());
    }
}

// The backends besides the keyring, which is made first so that its check can start early. The
// session's choice logs its own; these have one backend on every desktop.
void create_desktop_backends(platform::Platform& platform, framework::Shell& shell, const char* argv0) {
    platform.login_item = platform::create_login_item(own_executable(argv0), platform::autostart_dir());
    log::info(log::kAppLog, "Login item: XDG autostart entry");
    platform.main_thread = shell.main_thread();
    log::info(log::kAppLog, "Main thread: Qt's GUI thread");
    platform.audio = platform::create_audio_backend();
    log::info(log::kAppLog, "Audio: PortAudio");
    platform::session::create_session_backends(platform);
}

// What starts before the first set-up turn besides the windows: the stores that the keyring's
// answer and the history's load need, both asked for on tasks so that the first answers do not wait
// for them; then, on a task once the window shows, the rest of the core.
struct StartUp {
    StartUp(runtime::TaskRunner& runner, runtime::Timers& runner_timers, HotkeyActions& actions)
        : hotkey_actions(actions),
          tasks(runner),
          timers(runner_timers),
          settings(store::settings::load_settings()),
          auth(store::settings::load_auth_state()) {
        platform.secret_store = platform::create_secret_store();
        log::info(log::kAppLog, "Secret store: Secret Service (libsecret)");
        tokens_present = ask_keyring_for_tokens(
            tasks, auth, [store = platform.secret_store] { return account::auth::secure_tokens_kept(*store); });
        history = load_history_in_background(tasks, settings.history_retention_days);
    }

    Core& make_core(framework::Shell& shell, const char* argv0) {
        auto account_service = start_embedded_account_service();
        auto dictionary = store::settings::load_dictionary();
        auto snippets = store::settings::load_snippets();
        create_desktop_backends(platform, shell, argv0);
        auth = account::auth::repair_stale_auth_state(std::move(auth), [this] { return tokens_present.get(); });
        auto state = std::make_shared<store::state::SharedState>(store::state::AppState(
            std::move(settings), std::move(auth), std::move(dictionary), std::move(snippets), {}));
        core =
            std::make_unique<Core>(shell, platform, tasks, timers, std::move(account_service), std::move(state), argv0);
        hotkey_actions.attach(core->hotkey.desktop);
        return *core;
    }

    HotkeyActions& hotkey_actions;
    runtime::TaskRunner& tasks;
    runtime::Timers& timers;
    store::state::Settings settings;
    store::state::AuthState auth;
    platform::Platform platform;
    std::future<bool> tokens_present;
    std::shared_future<store::history::History> history;
    std::unique_ptr<Core> core;
    std::shared_future<void> core_started;  // valid once the core is being made
};

// Makes the core and starts what it runs, places the history in the state, then serves the pages'
// commands from the main thread. On a task, so that the window's first frame does not wait for it.
void start_core_in_background(framework::Shell& shell, StartUp& start, const char* argv0) {
    auto started = std::make_shared<std::promise<void>>();
    start.core_started = started->get_future().share();
    auto start_core = [&shell, &start, argv0, started] {
        Core& core = start.make_core(shell, argv0);
        commands::Context& ctx = core.ctx;
        apply_login_item(ctx);
        report_model_load(commands::start_configured_model_load(ctx));
        commands::prepare_text_stage(ctx);
        commands::prepare_insertion(ctx);
        start_local_models(ctx);
        start_hotkey_listener(ctx);
        started->set_value();
        ctx.state->with([&](auto& s) { s.history = start.history.get(); });
        ctx.platform.main_thread->run([&shell, &core, &ctx] {
            shell.serve(core.dispatcher);
            shell.on_first_answer([&shell, &ctx] { shell.load_overlay([&ctx] { release_start_up_heap(ctx); }); },
                                  first_answer_wait);
        });
    };
    if (auto spawned = start.tasks.run(start_core); !spawned) start_core();
}

// The setup in two turns of the event loop. The first shows the window the user waits for and starts
// the core, which serves the pages' commands once made; the second makes the tray and the overlay's
// native window, which the commands do not see. The overlay's page loads after the first answer, so
// that it does not share the page process with the settings page before that page can paint.
std::vector<std::function<Status()>> setup(framework::Shell& shell, StartUp& start, bool minimized, const char* argv0) {
    auto show_and_start = [&shell, &start, minimized, argv0] {
        if (minimized) {
            shell.start_in_background();
        } else {
            shell.show_settings_maximized();
        }
        start_core_in_background(shell, start, argv0);
        return Status{};
    };
    auto start_desktop = [&shell]() -> Status {
        if (auto tray = shell.build_tray(); !tray) return tray;
        return shell.style_windows();
    };
    return {show_and_start, start_desktop};
}

}  // namespace

int run(int argc, char** argv) {
    gui_thread::record_current();
    const CommandLine line = parse_command_line(argc, argv);
    answer_command_line(line);
    if (auto logging = log::init(paths::log_dir()); !logging) fatal("Failed to start logging: " + logging.error());
    if (auto raised = process::raise_descriptor_limit(); !raised) {
        log::warn(log::kAppLog, "Failed to raise the limit of open files: {}", raised.error());
    }

    // A second launch hands over to the first before it reads or writes any store.
    framework::Shell shell(argc, argv);
    static HotkeyActions hotkey_actions;  // the guard's thread may use it until the process ends
    auto primary = shell.claim_single_instance([&shell] { shell.bring_settings_to_front(); },
                                               [](std::string_view request) { return hotkey_actions.run(request); });
    if (!primary) fatal("Failed to set up the single-instance guard: " + primary.error());
    if (!*primary) std::_Exit(0);

    const std::unique_ptr<runtime::TaskRunner> tasks = create_task_runner();
    runtime::Timers timers(*tasks);

    // The keyring answers and the history loads on tasks while the windows are built; the pages'
    // commands wait until the dispatcher serves them.
    remove_interrupted_saves();
    StartUp start(*tasks, timers, hotkey_actions);
    if (auto built = shell.build_windows(); !built) fatal("Failed to build the application: " + built.error());

    const int code = shell.run(setup(shell, start, line.minimized, argv[0]), [&start] {
        if (start.core_started.valid()) start.core_started.wait();
        on_exit(start.core.get());
    });
    // Commands still waiting (a sign-in, a download) are not awaited: the process ends here.
    std::fflush(stdout);
    std::_Exit(code);
}

}  // namespace app_lib::run

int main(int argc, char** argv) { return app_lib::run::run(argc, argv); }
