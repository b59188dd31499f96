// The logging facility: one sink to standard output and to the product's log file.
#pragma once

#include <filesystem>
#include <string_view>

#include <fmt/format.h>

namespace app_lib::log {

enum class Level { Info, Warn, Error };

// Opens (and if needed resets) the log file in `log_dir`; before this, records go to stdout only.
void init(const std::filesystem::path& log_dir);

// Writes one whole record: "[date][time][target][LEVEL] message".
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
