// Types text into the focused application: clipboard, paste shortcut, later restore.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "base/result.h"
#include "platform/clipboard.h"
#include "platform/key_sender.h"

namespace app_lib::dictation::inject {

struct Services {
    platform::Clipboard& clipboard;
    platform::KeySenderFactory& keys;
    // Blocks the calling thread.
    std::function<void(std::chrono::milliseconds)> sleep;
    // Runs a task after a delay, on another thread.
    std::function<void(std::chrono::milliseconds, std::function<void()>)> run_later;
    // Of a selection's earlier content, at most this many bytes are kept for the restore.
    std::size_t kept_bytes = 64 * 1024 * 1024;
};

// Restores put back every format the selection held, unless it no longer holds the dictated text.
inline constexpr std::chrono::seconds restore_delay{3};

// How the focused window pastes. Terminals take Control+V as a literal control character.
enum class PasteShortcut {
    ControlV,
    ControlShiftV,
    ShiftInsert,  // pastes the primary selection (xterm and its kin)
};

// From the terminal table by the window's class hint; unknown windows paste with Control+V.
PasteShortcut paste_shortcut_for(const platform::WindowClass& window);

// Never on the GUI thread: a program asked to paste requests the text from the clipboard's owner,
// and some (GTK's) ask for its formats as soon as the owner changes and drop a paste that comes
// while that request is unanswered, so the GUI thread must answer during the waits and the keys.
// Fails with "accessibility_denied" when keys may not be sent.
Status inject_text(const Services& services, const std::string& text);

}  // namespace app_lib::dictation::inject
