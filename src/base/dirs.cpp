/*
 * Derives the per-user folders from the environment and finds the installed files from the running
 * executable's path. Computing a folder doesn't create it; ensure_private_dir() does that
 * separately. The lookups start at program_dir(), prefer the installed layout when it is on disk,
 * and otherwise use the program's own folder or the source tree named in a marker file.
 */
#include "base/dirs.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include <sys/stat.h>

#include "base/build_settings.h"
#include "base/errno_text.h"

namespace app_lib::paths {
namespace fs = std::filesystem;

namespace {

// An XDG base directory: the variable when it holds an absolute path, else HOME/fallback,
// else the current directory.
fs::path xdg_base(const char* variable, const char* home_relative) {
    // An empty value fails this test too, because its first character is the terminator, so it
    // counts as unset.
    if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
    if (const char* home = std::getenv("HOME"); home && home[0] != '\0') {
        return fs::path(home) / home_relative;
    }
    return ".";
}

}  // namespace

fs::path data_dir() { return xdg_base("XDG_DATA_HOME", ".local/share") / build::identifier; }

fs::path models_dir() { return data_dir() / "models"; }

fs::path log_dir() { return xdg_base("XDG_STATE_HOME", ".local/state") / build::identifier; }

fs::path program_dir() {
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : program.parent_path();
}

fs::path source_tree(const fs::path& program_dir) {
    for (fs::path dir = program_dir; !dir.empty(); dir = dir.parent_path()) {
        std::ifstream file(dir / "bransel-source-tree");
        if (std::string line; std::getline(file, line) && !line.empty()) return line;
        // The root is its own parent, so without this stop an absolute path would loop forever at
        // "/".
        if (dir == dir.parent_path()) break;
    }
    return {};
}

fs::path helper_dir() {
    const fs::path dir = program_dir();
    if (dir.empty()) return {};
    std::error_code ec;
    const fs::path installed = (dir / build::helper_dir_from_program).lexically_normal();
    return fs::is_directory(installed, ec) ? installed : dir;
}

fs::path readme_path() {
    const fs::path dir = program_dir();
    fs::path installed = (dir / build::readme_from_program).lexically_normal();
    std::error_code ec;
    if (fs::is_regular_file(installed, ec)) return installed;
    const fs::path source = source_tree(dir);
    return source.empty() ? installed : source / "README.md";
}

Status ensure_private_dir(const fs::path& dir) {
    fs::path partial;
    for (const auto& part : dir) {
        partial /= part;
        // EEXIST also covers a non-directory in the way, so the check after the loop reports that
        // as ENOTDIR.
        if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
        return fail(system_reason(errno));
    }
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return fail(system_reason(ec ? ec.value() : ENOTDIR));
    return {};
}

}  // namespace app_lib::paths
