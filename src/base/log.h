// The logging facility: one sink to standard output and to the product's log file.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/result.h"

namespace app_lib::log {

enum class Level { Info, Warn, Error };

// A record's target names the part of the program that wrote it. Each target is a constant named
// after it, k<Target>Log: in the one file that logs under it, or once in a header that the files
// logging under it share. The program's general target, which files of many libraries log under:
inline constexpr std::string_view kAppLog = "app_lib";

// The log file is started afresh before it would grow past this many bytes.
inline constexpr std::size_t max_file_bytes = 40'000;

// The file name inside the log directory: "Bransel TTS.log".
std::string file_name();

// Creates `log_dir` (private) and opens the log file in it, deleting it first when it already
// holds max_file_bytes or more. Before this, records go to stdout only. Calling it again
// switches to the file in the new directory.
Status init(const std::filesystem::path& log_dir);

// One record with its line feed: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n", UTC.
std::string format_record(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                          std::string_view message);

// Writes one whole record to stdout and the log file, each with a single write, at once.
// Thread-safe; never fails (a failed file write is dropped).
void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(Level::Error, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace app_lib::log
