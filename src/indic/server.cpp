// The Gujarati speech server: start with the health wait, stop.
#include <fmt/format.h>

#include "base/files.h"
#include "base/http.h"
#include "base/log.h"
#include "indic/indic.h"

namespace app_lib::indic {

namespace {

constexpr std::string_view kIndicDevLog = "app_lib::indic_dev";

struct HealthResponse {
    std::string status;
};

}  // namespace

}  // namespace app_lib::indic

namespace app_lib::json {

template <>
struct Decoder<indic::HealthResponse> {
    // The record is built on the first call and reused by later ones. With "status" required, a
    // JSON body without it fails to decode, and answers_ready() then counts as false.
    static Decoded<void> decode(Source& source, indic::HealthResponse& out) {
        static const Record<indic::HealthResponse> record{"HealthResponse",
                                                          {required("status", &indic::HealthResponse::status)}};
        return record.decode(source, out);
    }
};

}  // namespace app_lib::json

namespace app_lib::indic {

namespace {

// Every way of failing, from a refused connection to a status text other than "ok", gives a plain
// false: while the server is still loading these are expected, and start_server() simply polls
// again.
bool answers_ready(const std::string& url, std::chrono::milliseconds limit) {
    http::Request request;
    request.url = url;
    // The one limit bounds both the connection and the whole exchange, so a server that accepts
    // but does not answer cannot hold up a poll for longer.
    request.connect_timeout = limit;
    request.total_timeout = limit;
    auto response = http::send(request);
    if (!response || response->status != 200) return false;
    auto health = json::read_text<HealthResponse>(response->body);
    return health && health->status == "ok";
}

}  // namespace

// Runs in three stages: gather paths and log outputs, spawn, then poll /health. Failures before
// the spawn leave no child behind; after it, each failing return first kills and reaps the child.
// On success the caller owns the running child and has to end it, for instance with stop_server().
Result<std::unique_ptr<process::Child>> start_server(std::uint16_t port, const ServerTiming& timing) {
    auto runtime = ensure_runtime_paths();
    if (!runtime) return fail(runtime.error());
    auto outputs = create_log_stdio();
    if (!outputs) return fail(outputs.error());

    process::SpawnOptions options;
    options.program = runtime->first;
    options.args = {
        runtime->second.string(), "--port", std::to_string(port), "--language", "gu", "--model", model_name()};
    options.extra_env = engine_env();
    options.stdout_to = outputs->first;
    options.stderr_to = outputs->second;
    auto child = process::start_child(options);
    if (!child) return fail("Failed to start Gujarati runtime server: " + child.error());

    const std::string url = fmt::format("http://127.0.0.1:{}/health", port);
    std::optional<process::ExitStatus> ended;  // the program's exit ends the child too
    for (int poll = 0; poll < timing.polls && !ended; ++poll) {
        // This wait is both the pause between polls and the watch for an early exit. It comes
        // before the request, so the first health question goes out one interval after the start,
        // and a dead child ends the loop without another request.
        ended = (*child)->wait_for(timing.interval);
        if (!ended && answers_ready(url, timing.request_limit)) {
            log::info(kIndicDevLog, "Gujarati runtime server ready on port {}", port);
            return std::move(*child);
        }
    }
    (*child)->kill_and_wait();
    // A child that ended because the program itself is exiting is not logged as a server failure;
    // that case takes the general error below.
    if (ended && !process::shutting_down()) {
        return fail(fmt::format("{}: {} before it was ready. Check {}", not_ready_word, note_server_ended(*ended),
                                paths::path_text(log_path())));
    }
    return fail(fmt::format("{}: Gujarati runtime server did not become ready within {}s. Check {}", not_ready_word,
                            timing.polls, paths::path_text(setup_readme_path())));
}

// Only the process ends here; the Child object stays with the caller.
void stop_server(process::Child& child) {
    child.kill_and_wait();
    log::info(kIndicDevLog, "Gujarati runtime server stopped");
}

// The text has no closing full stop, so a caller can continue the sentence, as start_server() does
// with "before it was ready".
std::string note_server_ended(const process::ExitStatus& status) {
    std::string ended = fmt::format("Gujarati runtime server {}", process::describe(status));
    log::warn(kIndicDevLog, "{}", ended);
    return ended;
}

}  // namespace app_lib::indic
