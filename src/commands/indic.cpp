/*
 * Keeps at most one Gujarati speech server recorded in the shared state, together with its port, a
 * starting flag, an error and a message, and announces changes to the page. A warm-up reuses a
 * live recorded server or claims the start through the flag, launches the child without the state
 * lock, and records the result under it. The warm-up, the status request and the child's exit
 * handler all check the recorded process first, so a server that died is forgotten by whichever
 * notices it first.
 */
#include "commands/indic.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/process.h"
#include "commands/dispatch.h"
#include "llm/llm.h"
#include "commands/auth.h"

namespace app_lib::commands {

namespace {

// The starting and warm texts also serve the status request when no message is stored.
constexpr std::string_view starting_message = "Starting Gujarati engine...";
constexpr std::string_view warm_message = "Gujarati engine is warm.";
constexpr std::string_view failed_message = "Gujarati engine failed to start.";

// A port the system had free a moment ago.
Result<std::uint16_t> free_loopback_port() {
    auto port = llm::find_free_port();
    if (port) return *port;
    const bool bind = port.error().code == llm::PortError::Bind;
    return fail(
        std::string(bind ? "Failed to bind Gujarati runtime port: " : "Failed to resolve Gujarati runtime port: ") +
        port.error().text);
}

// Changes flag, error and message together, so the state agrees with the event sent. Any status
// other than "starting" lowers the flag and so lets waiting warm-ups go on; leaving out the error
// clears the previous one. The caller holds the lock.
void set_engine(Context& ctx, store::state::AppState& locked, std::string_view status, std::string_view message,
                std::optional<std::string> error = std::nullopt) {
    locked.indic_starting = status == "starting";
    locked.indic_error = std::move(error);
    locked.indic_message = std::string(message);
    emit_indic_engine_state(ctx, status, locked.indic_message);
}

// Forgets a recorded server that has ended, its exit kept as the engine's error and announced; the
// ended child goes to `ended`, to be let go after the state lock (its end waits for its reaper).
// True when a live one is recorded.
bool recorded_server_alive(Context& ctx, store::state::AppState& locked, std::unique_ptr<process::Child>& ended) {
    if (!locked.indic_process) return false;
    // Empty while the child still runs, its exit once it has ended.
    const auto exit = locked.indic_process->try_wait();
    if (!exit) return true;
    // With the process moved out, a later check stops at the first test, so one exit is announced
    // once.
    ended = std::move(locked.indic_process);
    locked.indic_port.reset();
    set_engine(ctx, locked, "error", fmt::format("Gujarati engine stopped: its server {}.", process::describe(*exit)),
               indic::note_server_ended(*exit));
    return false;
}

void forget_ended_indic_server(Context& ctx) {
    // May run late: if the state by then holds a newer live server, or none, nothing changes.
    std::unique_ptr<process::Child> ended;
    ctx.state->with([&](store::state::AppState& s) { (void)recorded_server_alive(ctx, s, ended); });
}

Result<std::unique_ptr<process::Child>> start_on_free_port(std::uint16_t& port, const indic::ServerTiming& timing) {
    auto free = free_loopback_port();
    if (!free) return fail(free.error());
    // Written before the launch, so the port means something to the caller only when the result is
    // a success.
    port = *free;
    return indic::start_server(port, timing);
}

}  // namespace

void emit_indic_engine_state(Context& ctx, std::string_view status, std::string_view message) {
    ctx.events.emit(events::Event::IndicDevEngineState,
                    store::state::to_json(store::state::IndicEngineState{std::string(status), std::string(message)}));
}

Result<std::uint16_t> warm_indic_server(Context& ctx, const indic::ServerTiming& timing) {
    // Leaves by reusing a server, by claiming the start or on shutdown. A waiting caller looks
    // again from the top: it finds the port the starter recorded or, if that start failed, becomes
    // the next starter.
    for (;;) {
        // Declared outside the locked block, so an ended child is destroyed after the lock is
        // released.
        std::unique_ptr<process::Child> ended;
        {
            store::state::Lock locked(*ctx.state);
            if (recorded_server_alive(ctx, *locked, ended) && locked->indic_port) {
                set_engine(ctx, *locked, "ready", warm_message);
                return *locked->indic_port;
            }
            // Test and claim share one hold of the lock, so two callers cannot both become the
            // starter.
            if (!locked->indic_starting) {
                set_engine(ctx, *locked, "starting", starting_message);
                break;
            }
        }
        if (process::wait_unless_shutdown(std::chrono::milliseconds(250))) return fail("the program is shutting down");
    }

    std::uint16_t port = 0;
    // Runs unlocked so that other commands go on meanwhile. Every path from here must end in
    // set_engine with another status, or the waiting callers would circle until shutdown.
    auto child = start_on_free_port(port, timing);
    store::state::Lock locked(*ctx.state);
    if (!child) {
        locked->indic_process.reset();
        locked->indic_port.reset();
        set_engine(ctx, *locked, "error", failed_message, child.error());
        return fail(child.error());
    }
    locked->indic_process = std::move(*child);
    locked->indic_port = port;
    // Registered under the lock with the child already recorded: the handler needs that lock, so
    // even a server that exits at once is found in the state.
    handle_exit_on_task(ctx, *locked->indic_process, forget_ended_indic_server);
    set_engine(ctx, *locked, "ready", warm_message);
    return port;
}

indic::RuntimeStatus get_indic_dev_status(Context& ctx) {
    indic::RuntimeStatus out = indic::status();
    // Declared before the lock, hence destroyed after it is released.
    std::unique_ptr<process::Child> ended;
    store::state::Lock locked(*ctx.state);
    const bool running = recorded_server_alive(ctx, *locked, ended) && locked->indic_port.has_value();
    out.server_running = running;
    out.server_starting = false;
    // A live server outranks a start under way, which outranks an error; idle is what remains.
    if (running) {
        locked->indic_starting = false;
        locked->indic_error.reset();
        if (locked->indic_message.empty()) locked->indic_message = std::string(warm_message);
        out.engine_status = "ready";
        out.engine_message = locked->indic_message;
    } else if (locked->indic_starting) {
        out.server_starting = true;
        out.engine_status = "starting";
        out.engine_message = locked->indic_message.empty() ? std::string(starting_message) : locked->indic_message;
    } else if (locked->indic_error) {
        out.engine_status = "error";
        // With the message "Gujarati engine failed to start." and a log path P, the page reads
        // "Gujarati engine failed to start. Check the Gujarati runtime log (P)."
        out.engine_message = locked->indic_message.empty()
                                 ? *locked->indic_error
                                 : locked->indic_message + " Check the Gujarati runtime log (" + out.log_path + ").";
    } else {
        out.engine_status = "idle";
        out.engine_message = out.ready ? indic::runtime_ready_message : indic::prepare_runtime_message;
    }
    return out;
}

Status prepare_indic_dev_runtime(Context& ctx) {
    {
        // Held for the account check only, since the preparation and the warm-up run without it.
        store::state::Lock locked(*ctx.state);
        if (auto refused = auth_error_for_state(locked->auth)) return fail(*refused);
    }
    if (auto prepared = indic::prepare_runtime(ctx.events); !prepared) return prepared;
    // Sent on the preparation's own event; warm_indic_server announces the engine state
    // separately.
    ctx.events.emit(events::Event::IndicDevPrepareStatus, json::Json(std::string(starting_message)));
    if (auto warmed = warm_indic_server(ctx); !warmed) return fail(warmed.error());
    ctx.events.emit(events::Event::IndicDevPrepareStatus, json::Json(std::string(warm_message)));
    return {};
}

Status warm_indic_when_ready(Context& ctx) {
    if (!ctx.indic.runtime_ready()) return {};
    if (auto warmed = warm_indic_server(ctx); !warmed) return fail(warmed.error());
    return {};
}

void stop_indic_on_exit(Context& ctx) {
    std::unique_ptr<process::Child> child;
    {
        store::state::Lock locked(*ctx.state);
        // Once the child is taken out, the exit handler finds nothing recorded and does not report
        // this intended end as an error. The stop itself runs unlocked.
        child = std::move(locked->indic_process);
    }
    if (child) indic::stop_server(*child);
}

void register_indic_commands(dispatch::Table& table) {
    table.add("get_indic_dev_status", &get_indic_dev_status);
    table.add("prepare_indic_dev_runtime", &prepare_indic_dev_runtime);
}

}  // namespace app_lib::commands
