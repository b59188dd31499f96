#include "commands/llm.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/mutex.h"
#include "commands/dispatch.h"
#include "commands/auth.h"

namespace app_lib::commands {
namespace {

// The launch auto-start belongs to the start-up's records.

enum class Recorded { Stored, AnotherWasRunning };

// The command's text for a failed port search: "Failed to find free port: {}" or "Failed to get
// local address: {}".
std::string port_failure_text(const llm::PortFailure& failure) {
    const char* form =
        failure.code == llm::PortError::Bind ? "Failed to find free port: {}" : "Failed to get local address: {}";
    return fmt::format(fmt::runtime(form), failure.text);
}

// Marks a start as under way (the caller holds the lock); the start ends with record_server or
// record_start_failure.
void begin_start(store::state::AppState& state) {
    ++state.llm_starts;
    state.llm_start_error.reset();
}

void end_start(store::state::AppState& state) {
    if (state.llm_starts > 0) --state.llm_starts;
}

void record_start_failure(Context& ctx, const std::string& error) {
    {
        store::state::Lock locked(*ctx.state);
        end_start(*locked);
        if (!locked->llm_port) locked->llm_start_error = error;
    }
    announce_llm_status(ctx);
}

// Held from a server's record until its pid file is written, and by whatever forgets a recorded
// server and removes the file: so the file never names a server that is no longer recorded.
Mutex pid_file{Mutex::Hold::AcrossWaits};

// The recorded server has ended on its own: forget it, keep its exit as the status's error and
// announce that. Nothing happens while the recorded one (if any) runs.
void forget_ended_llm_server(Context& ctx) {
    std::unique_ptr<process::Child> ended;  // let go after the locks: its end waits for its reaper
    {
        MutexLock writing(pid_file);
        store::state::Lock locked(*ctx.state);
        const auto exit = locked->llm_process ? locked->llm_process->try_wait() : std::nullopt;
        if (!exit) return;
        locked->llm_start_error = llm::note_server_ended(*exit);
        ended = std::move(locked->llm_process);
        locked->llm_port.reset();
        llm::clear_server_pid();
    }
    announce_llm_status(ctx);
}

// Records a started server, unless another start stored one meanwhile: then the new child is
// handed back to be stopped outside the lock. The pid file is written after the state lock, under
// its own: a stop or a newer start waits for it.
Recorded record_server(Context& ctx, std::unique_ptr<process::Child>& child, std::uint16_t port) {
    MutexLock writing(pid_file);
    const auto pid = child->id();
    {
        store::state::Lock locked(*ctx.state);
        end_start(*locked);
        if (locked->llm_port) return Recorded::AnotherWasRunning;
        locked->llm_process = std::move(child);
        locked->llm_port = port;
        locked->llm_start_error.reset();
        handle_exit_on_task(ctx, *locked->llm_process, forget_ended_llm_server);
    }
    if (pid) llm::save_server_pid(*pid);
    return Recorded::Stored;
}

void stop_displaced(std::unique_ptr<process::Child> child) {
    if (!child) return;
    llm::stop_server(*child);
}

}  // namespace

json::Json to_json(const LlmStatus& status) { return json::Encoder<LlmStatus>::encode(status); }

LlmStatus get_llm_status(Context& ctx) {
    store::state::Lock locked(*ctx.state);
    return {llm::binary_exists(), llm::model_exists(), locked->llm_port.has_value(), locked->llm_starts > 0,
            locked->llm_start_error};
}

void announce_llm_status(Context& ctx) { ctx.events.emit(events::Event::LlmStatus, to_json(get_llm_status(ctx))); }

Status download_llm(Context& ctx, const llm::DownloadConfig& config) {
    {
        store::state::Lock locked(*ctx.state);
        if (auto denied = auth_error_for_state(locked->auth)) return fail(*denied);
    }
    if (Status binary = llm::download_binary(ctx.events, config); !binary) return binary;
    return llm::download_model(ctx.events, config);
}

Status start_llm(Context& ctx, const llm::HealthWait& wait) {
    {
        store::state::Lock locked(*ctx.state);
        if (auto denied = auth_error_for_state(locked->auth)) return fail(*denied);
        if (locked->llm_port) return {};
        begin_start(*locked);
    }
    announce_llm_status(ctx);
    const auto port = llm::find_free_port();
    if (!port) {
        const std::string error = port_failure_text(port.error());
        record_start_failure(ctx, error);
        return fail(error);
    }
    auto child = llm::start_server(*port, wait);
    if (!child) {
        record_start_failure(ctx, child.error());
        return fail(child.error());
    }
    if (record_server(ctx, *child, *port) == Recorded::AnotherWasRunning) stop_displaced(std::move(*child));
    announce_llm_status(ctx);
    return {};
}

Status stop_llm(Context& ctx) {
    {
        MutexLock writing(pid_file);
        std::unique_ptr<process::Child> stopped;
        {
            store::state::Lock locked(*ctx.state);
            if (auto denied = auth_error_for_state(locked->auth)) return fail(*denied);
            stopped = std::move(locked->llm_process);
            locked->llm_port.reset();
            locked->llm_start_error.reset();
        }
        // Ended with the state lock released; a newer start records its server once the pid file
        // lock is free.
        if (stopped) llm::stop_server(*stopped);
        llm::clear_server_pid();
    }
    announce_llm_status(ctx);
    return {};
}

Result<std::string> test_llm_cleanup(Context& ctx, const std::string& text, const std::optional<std::string>& mode) {
    std::uint16_t port = 0;
    {
        store::state::Lock locked(*ctx.state);
        if (auto denied = auth_error_for_state(locked->auth)) return fail(*denied);
        if (!locked->llm_port) return fail("LLM server is not running");
        port = *locked->llm_port;
    }
    return llm::polish(port, text, mode.value_or("message"));
}

void auto_start_llm(Context& ctx, const llm::HealthWait& wait) {
    ctx.state->with(begin_start);
    announce_llm_status(ctx);
    const auto port = llm::find_free_port();
    if (!port) {
        if (port.error().code == llm::PortError::Bind) {
            log::warn(log::kAppLog, "Failed to find free port for LLM: {}", port.error().text);
        } else {
            log::warn(log::kAppLog, "Failed to get local address for LLM: {}", port.error().text);
        }
        record_start_failure(ctx, port_failure_text(port.error()));
        return;
    }
    auto child = llm::start_server(*port, wait);
    if (!child) {
        log::warn(log::kAppLog, "Failed to auto-start LLM server: {}", child.error());
        record_start_failure(ctx, child.error());
        return;
    }
    if (record_server(ctx, *child, *port) == Recorded::AnotherWasRunning) {
        stop_displaced(std::move(*child));
    } else {
        log::info(log::kAppLog, "LLM server auto-started on port {}", *port);
    }
    announce_llm_status(ctx);
}

void register_llm_commands(dispatch::Table& table) {
    table.add("get_llm_status", &get_llm_status);
    table.add("download_llm", [](Context& ctx) { return download_llm(ctx); });
    table.add("start_llm", [](Context& ctx) { return start_llm(ctx); });
    table.add("stop_llm", &stop_llm);
    table.add("test_llm_cleanup", {"text", "mode"}, &test_llm_cleanup);
}

}  // namespace app_lib::commands

namespace app_lib::json {

const Record<commands::LlmStatus>& RecordOf<commands::LlmStatus>::table() {
    using commands::LlmStatus;
    static const Record<LlmStatus> record{
        "LlmStatus",
        {written("binaryDownloaded", &LlmStatus::binary_downloaded),
         written("modelDownloaded", &LlmStatus::model_downloaded), written("serverRunning", &LlmStatus::server_running),
         written("serverStarting", &LlmStatus::server_starting), written("startError", &LlmStatus::start_error)}};
    return record;
}

}  // namespace app_lib::json
