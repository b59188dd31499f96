// The local language model: the llm directory, the llama-server child process with its pid file,
// the downloads of the server and the model, and the polishing of dictated text.
//
// Blocking functions: callers run them on a task-runner thread without holding the AppState lock
// (stop_server excepted: stop_llm holds it).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/events.h"
#include "base/process.h"
#include "base/result.h"

namespace app_lib::llm {

// ---- Files (server.cpp) ----

// data_dir()/"llm" and the fixed names in it; computing them creates nothing.
std::filesystem::path llm_dir();
std::filesystem::path binary_path();    // "llama-server"
std::filesystem::path model_path();     // "qwen2.5-3b-instruct-q4_k_m.gguf"
std::filesystem::path pid_file_path();  // "llama-server.pid"

// The program counts when its name resolves: a link to a system program that was removed does not.
bool binary_exists();
bool model_exists();

// ---- Server process (server.cpp) ----

struct HealthWait {
    int polls = 60;
    std::chrono::milliseconds interval{500};
    std::chrono::milliseconds request_timeout{2'000};
};

// The command line after the program name, in its fixed order.
std::vector<std::string> server_arguments(const std::filesystem::path& model, std::uint16_t port, unsigned threads);
// Hardware threads available to this process; 4 when unknown.
unsigned thread_count();
// True for a health answer that is a JSON object whose "status" is the string "ok".
bool health_body_is_ready(std::string_view body);

// Starts llama-server on 127.0.0.1:`port` and returns it once /health reports "ok". Errors:
// "llama-server binary not found", "Model not found", "Failed to start llama-server: {}",
// "llama-server failed to start within 30s" (the child then killed and reaped), and, as soon as
// the child ends during the wait, note_server_ended() + " before it was ready". When the program
// begins to exit meanwhile, the child is ended and the start fails.
Result<std::unique_ptr<process::Child>> start_server(std::uint16_t port, const HealthWait& wait = {});
// Logs (a warning) and gives how a server ended: "llama-server exited with status 1",
// "llama-server was killed by signal 9 (SIGKILL)".
std::string note_server_ended(const process::ExitStatus& status);
// SIGKILL, wait for the exit, log "llama-server stopped". Never fails.
void stop_server(process::Child& child);

// Writes the id in decimal, no newline (creating the llm directory); failures are ignored.
void save_server_pid(std::uint32_t pid);
// Removes the pid file; failures are ignored.
void clear_server_pid();
// The id in a pid file's text: surrounding white space trimmed, decimal digits with an optional
// "+", at most 4294967295.
std::optional<std::uint32_t> parse_pid(std::string_view text);
// A pid file holds a process id: anything longer is no pid file of ours.
inline constexpr std::size_t pid_file_limit = 64;
// Whether a server's command line loads this llm directory's model ("--model" and its path).
bool serves_our_model(const std::vector<std::string>& command_line);
// Kills the server named by the pid file when that process is the server this program starts:
// this llm directory's llama-server (checked through /proc/<pid>/exe) loading this llm directory's
// model (its command line), then removes the file. Another program's server of the same executable
// is left alone. A missing or unreadable file: nothing happens. Never fails.
void kill_stale_server();

// A free loopback port: bind 127.0.0.1:0, read the port, close. Errors: "Failed to find free
// port: {}" / "Failed to get local address: {}" (the caller adds its own prefix when it differs).
enum class PortError { Bind, LocalAddress };
using PortFailure = Failure<PortError>;
tl::expected<std::uint16_t, PortFailure> find_free_port();

// ---- Downloads (download.cpp) ----

struct DownloadConfig {
    std::string release_base;    // no trailing slash; the tag is appended
    std::string release_tag;     // "b8429"
    std::string platform;        // "bin-ubuntu-x64"
    std::string model_hub_base;  // no trailing slash
    std::string archive_sha256;  // 64 hex digits; empty: the program download is refused
    std::chrono::milliseconds connect_timeout{15'000};
    std::chrono::milliseconds stall_timeout{60'000};
};

// The build settings LLAMA_SERVER_RELEASE_BASE, LLAMA_SERVER_RELEASE_TAG, LLAMA_SERVER_PLATFORM,
// LLM_MODEL_HUB_BASE and LLAMA_SERVER_ARCHIVE_SHA256.
DownloadConfig default_download_config();

// <release_base>/<tag>/llama-<tag>-<platform>.tar.gz
std::string llama_server_url(const DownloadConfig& config = default_download_config());
std::string model_url(const DownloadConfig& config = default_download_config());

// Entries kept from the server archive, by bare name: "llama-server", and shared libraries
// ending in ".so" or ".dylib", also with a numeric version suffix ("libllama.so.0.0.8429").
bool is_wanted_binary(std::string_view name);

// Unpacks the wanted entries of a .tar.gz flat into `dest` (through a staging directory; links
// point at the bare name of their target). Fails with "llama-server binary not found in archive"
// when no regular file "llama-server" was in it; `dest` is then unchanged.
Status extract_binary_archive(const std::filesystem::path& archive, const std::filesystem::path& dest);

// The llama-server program on PATH (a distribution's llama.cpp, or one the user built), if any.
std::optional<std::filesystem::path> system_server();

// Downloads, checks and unpacks the server when it is missing, with llm-download-progress 0..90,
// 95, 100. One download of each kind at a time; a second call meanwhile is refused. A build without
// an archive digest downloads nothing: it links the system_server() into the llm directory
// (progress 100), or fails with one sentence saying what to install or which build setting to set.
Status download_binary(events::Emitter& events, const DownloadConfig& config = default_download_config());
// Downloads the model when it is missing (removing other .gguf files first), progress 0..100.
Status download_model(events::Emitter& events, const DownloadConfig& config = default_download_config());

// ---- Polishing (polish.cpp) ----

std::string system_prompt_for_mode(std::string_view mode);
std::string user_prompt_for_mode(std::string_view mode, std::string_view marked_transcript);
// Objects with members in ascending key order (nlohmann::json keeps them sorted).
nlohmann::json response_format_for_mode(std::string_view mode);
// Words joined by "^".
std::string datamark(std::string_view text);
// "^" to blanks, then the words joined by single blanks.
std::string undatamark(std::string_view text);
// undatamark() on every string inside `value`; keys stay. Takes a level of the stack per level of
// nesting: the caller bounds the depth.
void undatamark_json_strings(nlohmann::json& value);

// Number of runs of non-White_Space characters.
std::size_t word_count(std::string_view text);
// The token budget: "prescription" 4e in 128..2048, other modes 2e in 64..1024, e = words x 1.3.
std::uint32_t token_budget(std::string_view mode, std::size_t words);
// The compact request body for `text` in `mode`, members in ascending key order.
std::string request_body(std::string_view text, std::string_view mode);

// One chat-completion request to the server on 127.0.0.1:`port` (30-second limit), turned into
// the text to insert. "prescription" gives pretty JSON; the other modes a single line, or `text`
// unchanged when the answer is much longer than it. An empty answer for a non-empty text is an
// error. Errors: "LLM request failed: {}", "LLM returned status: {}", "Failed to parse LLM
// response: {}", "Prescription mode did not return valid JSON", "Prescription mode returned JSON
// nested 128 levels deep or more", "LLM returned an empty result".
Result<std::string> polish(std::uint16_t port, std::string_view text, std::string_view tone_mode);

}  // namespace app_lib::llm
