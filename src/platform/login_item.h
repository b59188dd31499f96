// Start at login: an XDG autostart entry that launches the program with --minimized.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app_lib::platform {

class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual Status enable() = 0;
    // Disabling an item that is not there succeeds.
    virtual Status disable() = 0;
    virtual bool is_enabled() const = 0;
};

// The entry "<autostart_dir>/com.bransel.tts.desktop" launching `executable --minimized`; an entry of
// an earlier version ("Bransel TTS.desktop") is removed by enable and disable. For an executable in
// a CMake build folder enable writes no entry (and removes the one this executable would write).
std::unique_ptr<LoginItem> create_login_item(std::filesystem::path executable,
                                             const std::filesystem::path& autostart_dir);

// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
std::filesystem::path autostart_dir();
// The entry's file in `autostart_dir`: "com.bransel.tts.desktop".
std::filesystem::path login_item_file(const std::filesystem::path& autostart_dir);

// A desktop entry's string value (a path for TryExec, say) with the string-value escapes.
std::string escape_string_value(std::string_view value);

// One argument of a desktop entry's Exec key, quoted and escaped by the freedesktop Desktop
// Entry rules (argument quoting, then the string-value escapes; "%" doubled).
std::string quote_exec_argument(std::string_view argument);

// The whole desktop entry text; its TryExec keeps a session from starting a removed program.
std::string autostart_entry(const std::filesystem::path& executable);

}  // namespace app_lib::platform
