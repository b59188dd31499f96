/*
 * Inspects and kills processes by id through /proc and kill(2). Each function that takes an id
 * runs is_valid_pid first and gives an empty or failed result when that refuses it.
 */
#include "base/proc.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <system_error>

#include "base/errno_text.h"

namespace app_lib::process {
namespace fs = std::filesystem;

bool is_valid_pid(std::uint64_t pid) {
    std::uint64_t pid_max = 4194304;
    std::ifstream in("/proc/sys/kernel/pid_max");
    std::uint64_t read_max = 0;
    if (in >> read_max && read_max > 0) pid_max = read_max;
    return pid >= 1 && pid <= pid_max;
}

std::optional<fs::path> executable_of(std::uint32_t pid) {
    if (!is_valid_pid(pid)) return std::nullopt;
    std::error_code ec;
    // Once the executable has been deleted, Linux adds " (deleted)" to the link's text, which is
    // returned as it stands.
    auto exe = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec);
    if (ec) return std::nullopt;
    return exe;
}

std::vector<std::string> split_command_line(std::string_view raw) {
    std::vector<std::string> out;
    while (!raw.empty()) {
        const std::size_t end = raw.find('\0');
        // Empty arguments are kept: "a\0\0" gives "a" and "".
        out.emplace_back(raw.substr(0, end));
        if (end == std::string_view::npos) break;
        raw.remove_prefix(end + 1);
    }
    return out;
}

std::optional<std::vector<std::string>> command_line_of(std::uint32_t pid) {
    if (!is_valid_pid(pid)) return std::nullopt;
    // Not read as UTF-8 text: arguments may be any bytes.
    std::ifstream in(fs::path("/proc") / std::to_string(pid) / "cmdline", std::ios::binary);
    if (!in) return std::nullopt;
    constexpr std::size_t limit = 1 << 18;  // past the first arguments, all that is compared
    std::string raw(limit, '\0');
    in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
    raw.resize(static_cast<std::size_t>(in.gcount()));
    // Reaching the end early sets failbit as a matter of course, so only bad() counts as an error.
    if (in.bad() || raw.empty()) return std::nullopt;  // a zombie or kernel thread shows no arguments
    return split_command_line(raw);
}

Status kill_pid(std::uint32_t pid) {
    // Must come before the cast: kill(2) takes 0 and negative ids for process groups.
    if (!is_valid_pid(pid)) return fail("not a valid process id");
    if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) return fail(system_reason(errno));
    return {};
}

}  // namespace app_lib::process
