// Logged setup commands, the two Python probes and runtime preparation.
#include <system_error>

#include <fmt/format.h>

#include "base/dirs.h"
#include "base/files.h"
#include "base/unicode.h"
#include "indic/indic.h"

namespace app_lib::indic {

namespace {

// A bare program name is looked up in PATH (as exec would); a name with a slash is used as is.
fs::path resolve_program(const std::string& program) {
    // "python3" goes on to the PATH search, while "/usr/bin/python3" and "./python3" are returned
    // untouched. An empty name is not searched for either.
    if (program.empty() || program.find('/') != std::string::npos) return program;
    // When the search finds nothing the bare name is kept, so it is the run that reports the
    // failure, not this function.
    return process::find_on_path(program).value_or(program);
}

// Both streams are captured: run_command_logged() copies them to the log, while succeeds() looks
// only at the exit status and drops them.
process::SpawnOptions quiet_run(const std::string& program, std::vector<std::string> args) {
    process::SpawnOptions options;
    options.program = resolve_program(program);
    options.args = std::move(args);
    options.stdout_to = process::Output::capture();
    options.stderr_to = process::Output::capture();
    return options;
}

// True when the program started and exited with status 0.
bool succeeds(const process::SpawnOptions& options) {
    auto done = process::run(options);
    return done && done->status.success();
}

// For the log only. Arguments are joined by blanks without quoting, so one that contains a blank
// reads as two; the process itself gets the separate arguments.
std::string command_line(const std::string& program, const std::vector<std::string>& args) {
    std::string line = program;
    for (const auto& arg : args) line += " " + arg;
    return line;
}

std::string not_ready_message(std::string_view detail) {
    return fmt::format("{}: {}. Check {}", not_ready_word, detail, paths::path_text(log_path()));
}

}  // namespace

// Runs one setup step and waits for it, up to `limit_seconds`. The command line goes into the log
// before the start, so even a step that hangs or cannot start leaves a trace. Problems with
// writing the log are ignored and do not fail the step.
Status run_command_logged(const std::string& program, const std::vector<std::string>& args, const fs::path& working_dir,
                          std::string_view label, std::uint64_t limit_seconds) {
    (void)append_log(fmt::format("\n[{}] {}\n", label, command_line(program, args)));
    process::SpawnOptions options = quiet_run(program, args);
    options.working_dir = working_dir;
    options.extra_env = engine_env();
    // Python then writes its output without holding it back in a buffer.
    options.extra_env.emplace_back("PYTHONUNBUFFERED", "1");
    auto done = process::run(options, std::chrono::seconds(limit_seconds));
    // No finished process means no captured output to log. A timeout is told apart from a failed
    // start because only the latter has an error text worth passing on.
    if (!done) {
        if (done.error().code == process::RunError::TimedOut)
            return fail(not_ready_message(fmt::format("{} timed out", label)));
        return fail(not_ready_message(fmt::format("{} failed to start: {}", label, done.error().text)));
    }
    // The output is logged before the exit status is judged, since the failure message sends the
    // reader to this log. All of stdout comes first, then stderr, so their original interleaving
    // is lost. Bytes that are not UTF-8 are converted lossily, not refused.
    if (!done->out.empty()) (void)append_log(unicode::utf8_lossy(done->out));
    if (!done->err.empty()) (void)append_log(unicode::utf8_lossy(done->err));
    if (!done->status.success()) return fail(not_ready_message(fmt::format("{} failed", label)));
    return {};
}

// The first candidate that runs "--version" with exit status 0 wins, so the order of the candidate
// list is the order of preference. Being found is not enough: the program has to run.
Result<BootstrapCandidate> resolve_bootstrap_python() {
    for (const auto& candidate : bootstrap_python_candidates()) {
        if (succeeds(quiet_run(candidate.program, {"--version"}))) return candidate;
    }
    return fail(
        fmt::format("{}: no bootstrap Python found. Check {}", not_ready_word, paths::path_text(setup_readme_path())));
}

// Builds the Python probe run by runtime_imports_available(). Order matters: ModelFilter is added
// to huggingface_hub before nemo is imported, for code that still expects that name, and the fork
// goes to the front of sys.path so that it wins over an installed nemo. If an import raises,
// Python exits with a nonzero status, which is the probe's answer.
std::string import_check_script(const fs::path& fork_dir) {
    // A compact JSON string also serves as a Python string literal: quotes and backslashes in the
    // path are escaped the same way, so /a/"b" becomes "/a/\"b\"" and cannot end the literal
    // early.
    const std::string literal = json::to_compact(json::Json(paths::path_text(fork_dir)));
    return "import sys\n"
           "from pathlib import Path\n"
           "import huggingface_hub\n"
           "if not hasattr(huggingface_hub, \"ModelFilter\"):\n"
           "    class ModelFilter:\n"
           "        def __init__(self, **kwargs):\n"
           "            for key, value in kwargs.items():\n"
           "                setattr(self, key, value)\n"
           "    huggingface_hub.ModelFilter = ModelFilter\n"
           "fork_dir = Path(" +
           literal +
           ")\n"
           "if fork_dir.exists():\n"
           "    sys.path.insert(0, str(fork_dir))\n"
           "import nemo.collections.asr\n";
}

// Starts a Python process and waits for it, so this costs far more than the file tests around it.
// Without an interpreter the answer is false and nothing is started.
bool runtime_imports_available() {
    const fs::path python = python_path();
    if (!path_exists(python)) return false;
    return succeeds(quiet_run(python.string(), {"-c", import_check_script(nemo_fork_dir())}));
}

// Each step sends two events, first the number and then the text.
void emit_prepare(events::Emitter& events, std::uint8_t percent, std::string_view text) {
    events.emit(events::Event::IndicDevPrepareProgress, json::Json(percent));
    events.emit(events::Event::IndicDevPrepareStatus, json::Json(std::string(text)));
}

namespace {

Status create_venv(events::Emitter& events, const fs::path& root, const std::string& bootstrap_python) {
    // Only the interpreter's presence is tested; whether its packages work is left to
    // install_runtime_packages().
    if (path_exists(python_path())) return {};
    emit_prepare(events, 15, "Creating Gujarati Python environment...");
    return run_command_logged(bootstrap_python, {"-m", "venv", paths::path_text(venv_dir())}, root, "create-venv", 300);
}

// `probe_failed`: the status already ran the import probe, and it failed.
Status install_runtime_packages(events::Emitter& events, const fs::path& root, bool probe_failed) {
    // With `probe_failed` set the slow probe is not repeated; otherwise it decides here whether
    // the packages are already usable.
    if (!probe_failed && runtime_imports_available()) return {};
    // The marker goes before any package changes, so an installation that breaks off halfway is
    // not taken for a prepared runtime by status().
    clear_ready_marker();
    emit_prepare(events, 45, "Installing Gujarati runtime packages...");
    const std::string python = paths::path_text(python_path());
    // pip and its build tools are upgraded first, because the large installation after it runs
    // with them.
    if (auto ran = run_command_logged(python, {"-m", "pip", "install", "--upgrade", "pip", "setuptools", "wheel"}, root,
                                      "bootstrap-pip", 900);
        !ran) {
        return ran;
    }
    return run_command_logged(python, {"-m", "pip", "install", "torch", "torchaudio", "nemo_toolkit[asr]"}, root,
                              "install-runtime", 3600);
}

Status clone_nemo_fork(events::Emitter& events, const fs::path& root) {
    // The test is for .git, not for the folder, so a folder that is no checkout does not count as
    // cloned.
    if (path_exists(nemo_fork_dir() / ".git")) return {};
    emit_prepare(events, 68, "Cloning AI4Bharat NeMo for Gujarati runtime...");
    return run_command_logged(
        "git",
        {"clone", "--depth", "1", "--branch", "nemo-v2", std::string(nemo_fork_url), paths::path_text(nemo_fork_dir())},
        root, "clone-ai4bharat-nemo", 3600);
}

// Unlike the steps before it, this one has no test for work already done: whenever preparation
// gets this far, the server script runs with "--prepare-only".
Status download_model(events::Emitter& events, const fs::path& root, const std::string& model) {
    emit_prepare(events, 82, "Downloading Gujarati model...");
    return run_command_logged(
        paths::path_text(python_path()),
        {paths::path_text(server_script_path()), "--prepare-only", "--language", "gu", "--model", model}, root,
        "warmup-model", 3600);
}

}  // namespace

// The steps build on each other: environment, packages, fork, model, marker. The first failure
// returns at once and keeps what was done; a later call skips the finished steps. A skipped step
// sends no progress, so the percentages may jump, for example from 5 to 68.
Status prepare_runtime(events::Emitter& events) {
    const RuntimeStatus current = status();
    if (current.ready) {
        emit_prepare(events, 100, "Gujarati runtime is ready.");
        return {};
    }
    if (!current.server_script_exists) {
        return fail(
            fmt::format("{}: server script missing at {}", not_ready_word, paths::path_text(server_script_path())));
    }
    const fs::path root = repo_root();
    const std::string model = model_name();
    emit_prepare(events, 5, "Checking Gujarati runtime...");

    // Looked for even when the environment already exists, so preparation fails without a
    // bootstrap Python in that case too.
    auto bootstrap = resolve_bootstrap_python();
    if (!bootstrap) return fail(bootstrap.error());
    // The commands run in the root; an installed program's is a new folder in the data directory.
    if (auto made = paths::ensure_private_dir(root); !made) {
        return fail(fmt::format("{}: cannot create {}: {}", not_ready_word, paths::path_text(root), made.error()));
    }
    if (auto made = create_venv(events, root, bootstrap->program); !made) return made;
    // The status above already ran the import probe when the interpreter, the script and the
    // marker all exist; not being ready then means the probe failed.
    const bool probe_failed = current.python_exists && current.server_script_exists && current.model_prepared;
    if (auto installed = install_runtime_packages(events, root, probe_failed); !installed) return installed;
    if (auto cloned = clone_nemo_fork(events, root); !cloned) return cloned;
    if (auto downloaded = download_model(events, root, model); !downloaded) return downloaded;

    // Written last, because status() reads the marker as model_prepared; a failure in any step
    // above returns before it.
    if (auto marked = mark_ready(); !marked) return marked;
    emit_prepare(events, 100, "Gujarati runtime is ready.");
    return {};
}

}  // namespace app_lib::indic
