// Other processes by id, as /proc shows them. For a process id read from outside (a pid file),
// use is_valid_pid() and executable_of() before kill_pid().
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace app_lib::process {

// Process ids from outside: 1..pid_max (/proc/sys/kernel/pid_max; 4194304 when unreadable).
bool is_valid_pid(std::uint64_t pid);
// The executable of a running process (/proc/<pid>/exe); none when it cannot be read.
std::optional<std::filesystem::path> executable_of(std::uint32_t pid);
// The arguments of a running process (/proc/<pid>/cmdline), the program's name first; none when
// they cannot be read.
std::optional<std::vector<std::string>> command_line_of(std::uint32_t pid);
// The NUL-separated arguments of a /proc cmdline text.
std::vector<std::string> split_command_line(std::string_view raw);
// SIGKILL to one process by id (kill(2)), refusing ids outside 1..pid_max.
Status kill_pid(std::uint32_t pid);

}  // namespace app_lib::process
