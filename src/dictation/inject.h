// Types text into the focused application: clipboard, paste shortcut, later restore.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/result.h"
#include "platform/clipboard.h"
#include "platform/key_sender.h"

namespace app_lib::inject {

struct Services {
    platform::Clipboard& clipboard;
    platform::KeySenderFactory& keys;
    // Blocks the calling (main) thread.
    std::function<void(std::chrono::milliseconds)> sleep;
    // Runs a task on the main thread after a delay.
    std::function<void(std::chrono::milliseconds, std::function<void()>)> run_later;
};

inline constexpr std::chrono::seconds restore_delay{3};

// How the focused window pastes. Terminals take Control+V as a literal control character.
enum class PasteShortcut {
    ControlV,
    ControlShiftV,
    ShiftInsert,  // pastes the primary selection (xterm and its kin)
};

// From the terminal table by the window's class hint; unknown windows paste with Control+V.
PasteShortcut paste_shortcut_for(const platform::WindowClass& window);

// Main thread only. Fails with "accessibility_denied" when keys may not be sent.
Status inject_text(const Services& services, const std::string& text);

}  // namespace app_lib::inject
