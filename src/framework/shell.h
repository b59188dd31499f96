// The desktop shell on Qt 6 behind a Qt-free interface: application, the two windows with their web
// bridge, the app:// asset scheme, tray, single-instance guard and the system's exit request.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/events.h"
#include "base/result.h"
#include "platform/platform.h"

namespace app_lib::commands::dispatch {
class Dispatcher;
}

namespace app_lib::framework {

class Shell {
public:
    // Creates the application (registers the app:// scheme first). Call once, on the main thread.
    Shell(int& argc, char** argv);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // The single-instance guard. True when this process is the running instance; false when another
    // one runs and has been asked to bring `settings` to the front (this process should then end).
    // `on_second_instance` runs on the main thread for each later launch, `on_action` on the
    // guard's thread for each action of a later launch's command line.
    Result<bool> claim_single_instance(std::function<void()> on_second_instance,
                                       std::function<Status(std::string_view action)> on_action);

    // Events to every window; usable from any thread, before and after the windows exist.
    events::Emitter& emitter();
    std::shared_ptr<platform::MainThread> main_thread();

    // Creates `settings` then `overlay`, hidden, each with its bridge, and loads the settings page;
    // the pages' commands wait until serve().
    Status build_windows();
    // Loads the overlay's page; until then events for it are kept by its bridge. `on_loaded` runs on
    // the main thread once the page has loaded (or failed to).
    void load_overlay(std::function<void()> on_loaded);
    // The bridges answer through `dispatcher`, the commands that waited first.
    void serve(commands::dispatch::Dispatcher& dispatcher);
    // `callback` runs once on the main thread, after the first answer to a page's command, or after
    // `at_most` should no page answer by then.
    void on_first_answer(std::function<void()> callback, std::chrono::milliseconds at_most);

    // Setup-step parts.
    Status build_tray();
    Status style_windows();
    void show_settings_maximized();
    // The start with --minimized: nothing shows where a tray holds the icon; without a tray host the
    // main window starts minimised, in the task bar, as the one sign that the program runs.
    void start_in_background();
    // Unminimise, show and focus `settings`.
    void bring_settings_to_front();

    // Runs the event loop: the `setup` steps once it is running and the windows exist, each in a turn
    // of its own so that the pages' requests are served between them (an error stops the program with
    // "Failed to setup app: ..."); `on_exit` exactly once when the loop ends (tray quit, SIGTERM or
    // SIGINT, closing the main window where no tray exists). Returns the exit code.
    int run(std::vector<std::function<Status()>> setup, std::function<void()> on_exit);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace app_lib::framework
