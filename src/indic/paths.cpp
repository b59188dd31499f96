// Engine locations, the engine log and the ready marker.
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "base/build_settings.h"
#include "base/dirs.h"
#include "base/errno_text.h"
#include "base/files.h"
#include "base/unicode.h"
#include "base/unique_fd.h"
#include "indic/indic.h"

namespace app_lib::indic {

namespace {

// A variable counts when present, valid UTF-8 and not blank; its trimmed value is used.
std::optional<std::string> setting(const char* name) {
    const char* raw = std::getenv(name);
    if (raw == nullptr || !json::is_valid_utf8(raw)) return std::nullopt;
    const std::string_view trimmed = unicode::trim(raw);
    if (trimmed.empty()) return std::nullopt;
    // Copied, because the view points into the environment's own storage.
    return std::string(trimmed);
}

// A root that holds the scripts too, as a source tree does.
EngineLayout below_root(const fs::path& root) { return {root, root / "experimental" / "indic-gujarati"}; }

// Creates the parent of `file` when it has one; the error is the system's reason.
Status ensure_parent(const fs::path& file) {
    // A bare file name has no parent, so there is nothing to create.
    if (!file.has_parent_path()) return {};
    return paths::ensure_private_dir(file.parent_path());
}

// Worked out anew on each call, so a changed environment variable or a newly present scripts
// folder counts from the next path asked for.
EngineLayout running_layout() { return engine_layout(paths::program_dir(), paths::data_dir()); }

fs::path engine_dir() { return running_layout().scripts; }

}  // namespace

// With the variable set to /r, the root is /r and the scripts are in
// /r/experimental/indic-gujarati, whatever is installed. Only the installed case keeps the two
// apart: the runtime goes under the data directory, the scripts stay with the program.
EngineLayout engine_layout(const fs::path& program_dir, const fs::path& data_dir) {
    if (auto value = setting("BRANSEL_INDIC_REPO_ROOT")) return below_root(*value);
    const fs::path runtime = data_dir / "indic-gujarati-runtime";
    // With an empty program directory the joined path could be relative and be looked up in the
    // working directory.
    if (!program_dir.empty()) {
        // Normalising works on the text alone, so ".." parts are removed without following
        // symbolic links.
        const fs::path installed = (program_dir / build::indic_scripts_from_program).lexically_normal();
        std::error_code ec;
        // With the error code, a folder that cannot be examined counts as not installed instead of
        // throwing.
        if (fs::is_directory(installed, ec)) return {runtime, installed};
    }
    const fs::path source = paths::source_tree(program_dir);
    return below_root(source.empty() ? runtime : source);
}

fs::path repo_root() { return running_layout().root; }

std::vector<std::pair<std::string, std::string>> engine_env() {
    return {{"BRANSEL_INDIC_REPO_ROOT", paths::path_text(repo_root())}};
}

fs::path venv_dir() { return repo_root() / ".venv-indic-gujarati"; }

fs::path python_path() {
    if (auto value = setting("BRANSEL_INDIC_PYTHON")) return *value;
    return venv_dir() / "bin" / "python";
}

fs::path server_script_path() {
    // The override moves only the server script; setup.sh and README.md still come from the
    // scripts folder.
    if (auto value = setting("BRANSEL_INDIC_SERVER_SCRIPT")) return *value;
    return engine_dir() / "server.py";
}

fs::path setup_script_path() { return engine_dir() / "setup.sh"; }
fs::path setup_readme_path() { return engine_dir() / "README.md"; }
fs::path nemo_fork_dir() { return repo_root() / ".cache-indic-gujarati" / "AI4Bharat-NeMo"; }
fs::path log_path() { return paths::data_dir() / "indic-gujarati.log"; }
fs::path ready_marker_path() { return paths::data_dir() / "indic-gujarati-ready.json"; }
fs::path temp_audio_dir() { return paths::data_dir() / "indic-gujarati-audio"; }

std::string model_name() {
    if (auto value = setting("BRANSEL_INDIC_MODEL")) return *value;
    return build::indic_model_default;
}

bool path_exists(const fs::path& path) {
    std::error_code ec;
    // This overload reports errors through ec and returns false, so an entry that cannot be
    // examined counts as missing.
    return fs::exists(path, ec);
}

std::vector<BootstrapCandidate> bootstrap_python_candidates() {
    if (auto value = setting("BRANSEL_INDIC_BOOTSTRAP_PYTHON")) return {{*value}};
    return {{"python3"}, {"python"}};
}

Status append_log(std::string_view text) {
    const fs::path file = log_path();
    if (auto made = ensure_parent(file); !made) return fail("Failed to create Indic log dir: " + made.error());
    // O_APPEND puts each write at the current end of the file, so this text and a child's output
    // to the same log do not overwrite each other. The mode 0600 applies only when the log is
    // created; an existing file keeps its own.
    const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return fail("Failed to open Indic log file: " + system_reason(errno));
    const Status written = paths::write_all(fd.get(), text);
    if (!written) return fail("Failed to write Indic log: " + written.error());
    return {};
}

Result<std::pair<process::Output, process::Output>> create_log_stdio() {
    const fs::path file = log_path();
    if (auto made = ensure_parent(file); !made) return fail("Failed to create Indic log dir: " + made.error());
    // Opened only to create the file and to find out whether it can be written; the descriptor
    // closes on return, and both outputs are given the path instead.
    const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return fail("Failed to open Indic log file: " + system_reason(errno));
    return std::pair{process::Output::append_to(file), process::Output::append_to(file)};
}

Status mark_ready() {
    const fs::path file = ready_marker_path();
    if (auto made = ensure_parent(file); !made) return fail("Failed to create Indic marker dir: " + made.error());
    json::Json marker = json::Json::object();
    marker["language"] = "gu";
    // Records the model name in force now, so a later change of BRANSEL_INDIC_MODEL leaves the
    // marker naming the earlier model.
    marker["model"] = model_name();
    if (auto written = paths::replace_file(file, json::to_pretty(marker)); !written) {
        return fail("Failed to write Indic marker: " + written.error());
    }
    return {};
}

void clear_ready_marker() {
    // A marker that is already gone is no error, and a failed removal is not reported, so callers
    // cannot tell whether the file was removed.
    std::error_code ignored;
    fs::remove(ready_marker_path(), ignored);
}

Result<std::pair<fs::path, fs::path>> ensure_runtime_paths() {
    // Each path is read once, so the pair returned is the pair that was checked even if the
    // environment changes in between. The interpreter is tested first: when both are missing, the
    // text names only the interpreter.
    const fs::path python = python_path();
    const fs::path script = server_script_path();
    if (!path_exists(python)) {
        return fail(std::string(not_ready_word) + ": python runtime missing at " + paths::path_text(python));
    }
    if (!path_exists(script)) {
        return fail(std::string(not_ready_word) + ": server script missing at " + paths::path_text(script));
    }
    return std::pair{python, script};
}

}  // namespace app_lib::indic
