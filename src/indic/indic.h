// The Gujarati speech engine: its locations (read from the environment on every call), the engine
// log and ready marker, the logged setup commands, runtime preparation, the status of the runtime,
// the speech server process and the transcription request.
//
// Everything here blocks its calling thread (child processes, HTTP); call it from a task, never
// with the AppState lock held.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/events.h"
#include "base/json.h"
#include "base/process.h"
#include "base/result.h"

namespace app_lib::indic {

namespace fs = std::filesystem;

// The word that begins the text of every failure of a runtime that is not ready. The page finds it
// there, also inside the status's engine message, and as the answer of a Gujarati dictation.
inline constexpr std::string_view not_ready_word = "indic_dev_not_ready";

// ---- Locations (paths.cpp) ----

// Where the engine is: its root holds the runtime (virtual environment, caches), its scripts folder
// server.py, setup.sh and README.md.
struct EngineLayout {
    fs::path root;
    fs::path scripts;
};
// For a program in `program_dir` with the data directory `data_dir`: BRANSEL_INDIC_REPO_ROOT with
// <root>/experimental/indic-gujarati; else, installed (the scripts relative to the program, in its
// prefix), <data>/indic-gujarati-runtime with the installed scripts; else the source tree of a
// program in its build folder; else <data>/indic-gujarati-runtime with its experimental/indic-gujarati.
EngineLayout engine_layout(const fs::path& program_dir, const fs::path& data_dir);

fs::path repo_root();           // the running program's engine_layout().root
fs::path venv_dir();            // <root>/.venv-indic-gujarati
fs::path python_path();         // BRANSEL_INDIC_PYTHON, else <venv>/bin/python
fs::path server_script_path();  // BRANSEL_INDIC_SERVER_SCRIPT, else <scripts>/server.py
fs::path setup_script_path();   // <scripts>/setup.sh
fs::path setup_readme_path();   // <scripts>/README.md
fs::path nemo_fork_dir();       // <root>/.cache-indic-gujarati/AI4Bharat-NeMo
fs::path log_path();            // <data>/indic-gujarati.log
fs::path ready_marker_path();   // <data>/indic-gujarati-ready.json
fs::path temp_audio_dir();      // <data>/indic-gujarati-audio
std::string model_name();       // BRANSEL_INDIC_MODEL, else the public Gujarati model address

// BRANSEL_INDIC_REPO_ROOT=<root> for the engine's children: server.py keeps its model cache below
// the program's root.
std::vector<std::pair<std::string, std::string>> engine_env();

// Whether the entry exists, symbolic links followed (a dangling link counts as missing).
bool path_exists(const fs::path& path);

struct BootstrapCandidate {
    std::string program;
    bool operator==(const BootstrapCandidate&) const = default;
};
// BRANSEL_INDIC_BOOTSTRAP_PYTHON as one program, else "python3" then "python".
std::vector<BootstrapCandidate> bootstrap_python_candidates();

// ---- Engine log and ready marker (paths.cpp) ----

// Appends the text as is, creating the log (and its directory) when missing.
Status append_log(std::string_view text);

// The two outputs (standard output, standard error) of a child writing to the engine log; the
// log is opened once here to report a failure before anything is started.
Result<std::pair<process::Output, process::Output>> create_log_stdio();

// {"language": "gu", "model": model_name()}, pretty, no trailing line feed.
Status mark_ready();
void clear_ready_marker();

// (interpreter, server script) when both exist, else the not-ready text of the first missing.
Result<std::pair<fs::path, fs::path>> ensure_runtime_paths();

// ---- Setup commands (setup.cpp) ----

// Runs one setup step: a header "\n[label] command line\n" in the log, PYTHONUNBUFFERED=1, the
// whole output appended after it ends (standard output first), killed at the limit.
Status run_command_logged(const std::string& program, const std::vector<std::string>& args, const fs::path& working_dir,
                          std::string_view label, std::uint64_t limit_seconds);

// The first candidate that answers "--version" with status 0.
Result<BootstrapCandidate> resolve_bootstrap_python();

// The thirteen-line check that huggingface_hub and nemo.collections.asr import, the fork
// directory first on the search path when it exists.
std::string import_check_script(const fs::path& fork_dir);
// Runs the check with python_path(); false without running anything when it does not exist.
bool runtime_imports_available();

// Emits indic-dev-prepare-progress with the percent, then indic-dev-prepare-status with the text.
void emit_prepare(events::Emitter& events, std::uint8_t percent, std::string_view text);

inline constexpr std::string_view nemo_fork_url = "https://github.com/AI4Bharat/NeMo.git";

// Brings the runtime to ready: venv, packages, fork clone, model warm-up, ready marker. The steps
// whose results exist are skipped (the model warm-up never); the first failure ends it.
Status prepare_runtime(events::Emitter& events);

// ---- Status (status.cpp) ----

struct RuntimeStatus {
    bool ready = false;
    bool python_exists = false;
    bool setup_script_exists = false;
    bool server_script_exists = false;
    bool model_prepared = false;
    bool server_running = false;
    bool server_starting = false;
    std::string engine_status;
    std::string engine_message;
    std::string log_path;
};

inline constexpr std::string_view runtime_ready_message = "Gujarati runtime is downloaded and ready to start.";
inline constexpr std::string_view prepare_runtime_message = "Prepare Gujarati runtime to enable local dictation.";

// The runtime on disk (the import probe only when interpreter, script and marker exist).
RuntimeStatus status();

// ---- Speech server (server.cpp) ----

struct ServerTiming {
    int polls = 240;
    std::chrono::milliseconds interval{1000};
    std::chrono::milliseconds request_limit{5000};
};

// Starts the server script on 127.0.0.1:port with its output in the engine log and waits until
// GET /health answers 200 with {"status": "ok"}. A failure after the spawn kills the child; a
// child that ends during the wait fails the start at once, with note_server_ended() and the log's
// path after the not-ready marker.
Result<std::unique_ptr<process::Child>> start_server(std::uint16_t port, const ServerTiming& timing = {});
// SIGKILL and reap; logs "Gujarati runtime server stopped".
void stop_server(process::Child& child);
// Logs (a warning) and gives how the server ended: "Gujarati runtime server was killed by signal 9
// (SIGKILL)".
std::string note_server_ended(const process::ExitStatus& status);

// ---- Transcription (transcribe.cpp) ----

// A private 16 kHz 16-bit mono WAV (0600 in a 0700 directory) named by a fresh UUID.
Result<fs::path> write_temp_wav(const std::vector<float>& samples);

// Why a transcription failed: the server's runtime lacks a Python module it needs, or anything
// else (the request, the server's answer, no text).
enum class TranscribeError { NotReady, Failed };
using TranscribeFailure = Failure<TranscribeError>;
// The server's trimmed text for the samples; the WAV is removed on every path.
tl::expected<std::string, TranscribeFailure> transcribe_gujarati(std::uint16_t port, const std::vector<float>& samples);

}  // namespace app_lib::indic

namespace app_lib::json {

template <>
struct RecordOf<indic::RuntimeStatus> {
    static const Record<indic::RuntimeStatus>& table();
};

}  // namespace app_lib::json
