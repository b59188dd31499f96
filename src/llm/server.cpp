// The llm directory, the llama-server child process, its pid file and the stale-server clean-up.
#include <algorithm>
#include <chrono>
#include <system_error>

#include <unistd.h>

#include <fmt/format.h>

#include "base/decimal.h"
#include "base/dirs.h"
#include "base/files.h"
#include "base/http.h"
#include "base/log.h"
#include "base/loopback.h"
#include "base/proc.h"
#include "base/process.h"
#include "base/resources.h"
#include "base/unicode.h"
#include "llm/llm.h"
#include "llm/log_targets.h"

namespace app_lib::llm {
namespace {

namespace fs = std::filesystem;

// Looks at the entry itself without following a link, so a link whose target is missing still
// counts as existing. An error while looking counts as absent.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Whether `pid` runs the server this program starts: this llm directory's llama-server (or the
// system program it links to, which others may run too) serving this llm directory's model.
bool runs_our_server(std::uint32_t pid) {
    const auto exe = process::executable_of(pid);
    if (!exe) return false;
    std::error_code ec;
    // Resolves links, so a llama-server that links to a system program compares by the program's
    // real path.
    const fs::path ours = fs::weakly_canonical(binary_path(), ec);
    if (ec || *exe != ours) return false;
    const auto args = process::command_line_of(pid);
    // The program alone is not enough, since a shared system binary may be serving someone else's
    // model. An unreadable command line counts as not ours, so that process is left running.
    return args && serves_our_model(*args);
}

// Keeps a child that died apart from one that is merely slow, because start_server reports the two
// differently.
enum class Health { Ready, NeverReady, Ended };

// Ready when the server answered "ok" on /health within the polls; NeverReady after the last poll,
// once `polls` intervals and one request's time have passed (slow polls count toward that limit);
// Ended as soon as the child ends (the program's exit ends it too). The limit leaves the last poll
// its request time.
Health wait_until_healthy(process::Child& child, std::uint16_t port, const HealthWait& wait) {
    using Clock = std::chrono::steady_clock;
    // With 10 polls 100 ms apart and a request limit of 2 s, the deadline lies 1 s + 2 s = 3 s
    // ahead.
    const Clock::time_point deadline = Clock::now() + wait.polls * wait.interval + wait.request_timeout;
    http::Request request;
    request.url = fmt::format("http://127.0.0.1:{}/health", port);
    for (int poll = 0; poll < wait.polls; ++poll) {
        // Waiting on the child takes the place of a plain sleep, so its end is noticed at once and
        // not at the next poll. The first request also comes after one interval.
        if (child.wait_for(wait.interval)) return Health::Ended;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The cast drops fractions of a millisecond, so less than 1 ms left counts as none and no
        // request is sent with a zero limit.
        if (left <= std::chrono::milliseconds::zero()) return Health::NeverReady;
        request.connect_timeout = std::min(wait.request_timeout, left);
        request.total_timeout = request.connect_timeout;
        auto response = http::send(request);
        if (response && health_body_is_ready(response->body)) return Health::Ready;
    }
    return Health::NeverReady;
}

}  // namespace

fs::path llm_dir() { return paths::data_dir() / "llm"; }
fs::path binary_path() { return llm_dir() / "llama-server"; }
fs::path model_path() { return llm_dir() / "qwen2.5-3b-instruct-q4_k_m.gguf"; }
fs::path pid_file_path() { return llm_dir() / "llama-server.pid"; }

bool binary_exists() {
    std::error_code ec;
    // Follows links, unlike model_exists: a llama-server link whose target is gone counts as
    // missing.
    return fs::exists(binary_path(), ec);
}
bool model_exists() { return entry_exists(model_path()); }

// serves_our_model recognises a running server by "--model" with the path as the next argument.
// Keep them as two separate arguments, or stale servers will no longer be found.
std::vector<std::string> server_arguments(const fs::path& model, std::uint16_t port, unsigned threads) {
    return {"--model",      model.string(),
            "--port",       std::to_string(port),
            "--ctx-size",   "2048",
            "--n-predict",  "1024",
            "--threads",    std::to_string(threads),
            "--gpu-layers", "99",
            "--flash-attn", "on",
            "--batch-size", "512",
            "--parallel",   "1",
            "--log-disable"};
}

unsigned thread_count() {
    const unsigned cores = process::usable_cores();
    // A count of 0 means the number of cores could not be told; 4 is used then.
    return cores > 0 ? cores : 4;
}

bool health_body_is_ready(std::string_view body) {
    // With exceptions switched off, a malformed body parses to a discarded value, which is not an
    // object and so counts as not ready.
    const auto value = nlohmann::json::parse(body, nullptr, false);
    if (!value.is_object()) return false;
    const auto status = value.find("status");
    return status != value.end() && status->is_string() && status->get_ref<const std::string&>() == "ok";
}

Result<std::unique_ptr<process::Child>> start_server(std::uint16_t port, const HealthWait& wait) {
    if (!binary_exists()) return fail("llama-server binary not found");
    if (!model_exists()) return fail("Model not found");

    process::SpawnOptions options;
    options.program = binary_path();
    options.args = server_arguments(model_path(), port, thread_count());
    auto child = process::start_child(options);
    if (!child) return fail(fmt::format("Failed to start llama-server: {}", child.error()));

    const Health health = wait_until_healthy(**child, port, wait);
    if (health == Health::Ready) {
        log::info(kLlmLog, "llama-server ready on port {}", port);
        // Ownership of the running child passes to the caller, who ends it with stop_server.
        return std::move(*child);
    }
    // Done for each outcome but Ready, so no failed start leaves a server behind. For a child that
    // has already ended it supplies the exit status used below.
    const process::ExitStatus exit = (*child)->kill_and_wait();
    // Comes before the Ended case, because the program's exit ends the child as well and that
    // would read as a crash of the server.
    if (process::shutting_down()) return fail("llama-server start cancelled: the program is exiting");
    if (health == Health::Ended) return fail(note_server_ended(exit) + " before it was ready");
    log::warn(kLlmLog, "Killed llama-server after startup timeout");
    return fail("llama-server failed to start within 30s");
}

std::string note_server_ended(const process::ExitStatus& status) {
    // The text is returned as well as logged, so a caller can extend it, as start_server does with
    // " before it was ready".
    std::string ended = fmt::format("llama-server {}", process::describe(status));
    log::warn(kLlmLog, "{}", ended);
    return ended;
}

void stop_server(process::Child& child) {
    child.kill_and_wait();
    log::info(kLlmLog, "llama-server stopped");
}

// Best effort: a failure is not reported, and without the file kill_stale_server has nothing to
// act on at the next start.
void save_server_pid(std::uint32_t pid) {
    if (!paths::ensure_private_dir(llm_dir())) return;
    (void)paths::replace_file(pid_file_path(), std::to_string(pid));
}

void clear_server_pid() {
    std::error_code ec;
    fs::remove(pid_file_path(), ec);
}

std::optional<std::uint32_t> parse_pid(std::string_view text) {
    text = unicode::trim(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    // The digit test follows the removal of one plus sign, so "+42" passes while "++42", "-42" and
    // an empty text are refused.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    return parse_decimal<std::uint32_t>(text);
}

bool serves_our_model(const std::vector<std::string>& command_line) {
    const std::string model = model_path().string();
    const auto flag = std::find(command_line.begin(), command_line.end(), "--model");
    // The first "--model" decides. The end check comes before flag[1], as the flag may be the last
    // argument with no value after it.
    return flag != command_line.end() && flag + 1 != command_line.end() && flag[1] == model;
}

void kill_stale_server() {
    auto text = paths::read_text_file(pid_file_path(), pid_file_limit);
    if (!text) {
        if (text.error().code == paths::ReadError::Damaged) clear_server_pid();  // no pid file of ours
        return;
    }
    // The system may have given the number to an unrelated process since the file was written, so
    // the process is checked before it is killed.
    if (const auto pid = parse_pid(*text); pid && runs_our_server(*pid)) {
        log::info(kLlmLog, "Killing stale llama-server (PID {})", *pid);
        (void)process::kill_pid(*pid);
    }
    // The file goes whether or not a process was killed, so a number that is out of date is not
    // looked at again.
    clear_server_pid();
}

// Binds a loopback socket and reads back the port it was given. The error kind tells the caller
// which of the two steps failed.
tl::expected<std::uint16_t, PortFailure> find_free_port() {
    const auto socket = loopback::bind_socket();
    if (!socket) return tl::unexpected(PortFailure{PortError::Bind, socket.error()});
    const auto port = loopback::local_port(socket->get());
    if (!port) return tl::unexpected(PortFailure{PortError::LocalAddress, port.error()});
    return *port;
}

}  // namespace app_lib::llm
