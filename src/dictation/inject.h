// Types text into the focused application: clipboard, paste shortcut, later restore.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "platform/clipboard.h"
#include "platform/key_sender.h"

namespace app_lib::dictation::inject {

// The restores still to come, one per selection, shared by the dictations. A dictation that takes a
// selection over before the earlier one's restore has run takes that content over with it, so the
// content from before both comes back once, after the last; the earlier restore then does nothing.
class Restores {
public:
    struct Pending {
        std::uint64_t id;
        std::string dictated;
        std::vector<platform::ClipboardFormat> previous;
    };

    // CLIPBOARD's content read ahead of a paste, at the clipboard's count of changes then.
    struct Remembered {
        std::uint64_t changes;
        std::vector<platform::ClipboardFormat> formats;
    };

    // Held only to read and set these members: the clipboard is reached with it released, by the
    // take-over or restore that has the turn (`busy`).
    Mutex mutex;
    std::optional<Pending> clipboard GUARDED_BY(mutex);
    std::optional<Pending> primary GUARDED_BY(mutex);
    std::uint64_t last_id GUARDED_BY(mutex) = 0;
    std::optional<Remembered> remembered GUARDED_BY(mutex);
    bool reading_ahead GUARDED_BY(mutex) = false;
    bool busy GUARDED_BY(mutex) = false;  // a selection is being taken over or restored
    std::condition_variable changed;      // notified when reading_ahead or busy turns false

    std::optional<Pending>& of(platform::Selection selection) REQUIRES(mutex) {
        return selection == platform::Selection::Primary ? primary : clipboard;
    }
};

// How the focused window pastes. Terminals take Control+V as a literal control character.
enum class PasteShortcut {
    ControlV,
    ControlShiftV,
    ShiftInsert,  // pastes the primary selection (xterm and its kin)
};

struct Services {
    platform::Clipboard& clipboard;
    platform::KeySenderFactory& keys;
    // Blocks the calling thread.
    std::function<void(std::chrono::milliseconds)> sleep;
    // Runs a task after a delay, on another thread.
    std::function<void(std::chrono::milliseconds, std::function<void()>)> run_later;
    // The same for every dictation of the program; outlives the tasks given to run_later.
    std::shared_ptr<Restores> restores = std::make_shared<Restores>();
    // Of a selection's earlier content, at most this many bytes are kept for the restore.
    std::size_t kept_bytes = 64 * 1024 * 1024;
    // How a window that nothing names pastes (the user's choice where the desktop names no window).
    PasteShortcut unnamed_window_paste = PasteShortcut::ControlV;
};

// Restores put back every format the selection held, unless it no longer holds the dictated text.
inline constexpr std::chrono::seconds restore_delay{3};

// From the terminal table by the window's class hint; other windows paste with Control+V, and a
// window without either name (none the desktop gave) with `unnamed`.
PasteShortcut paste_shortcut_for(const platform::WindowClass& window, PasteShortcut unnamed);

// Reads CLIPBOARD's content ahead (while the user speaks) in a task given to `run_task`, so that
// the paste need not ask its owner, often another program, for every format while the clipboard
// still holds it. A paste that comes during the read waits for it. Fails when the task is refused.
Status remember_content(const Services& services, const std::function<Status(std::function<void()>)>& run_task);

// Never on the GUI thread: its waits (the read-back, the keys) would hold the windows.
// Why the text was not typed: the process may not send keys, the desktop lets no paste reach the
// focused window, or anything else (the clipboard, a key).
enum class InjectError { NotTrusted, Unsupported, Failed };
using InjectFailure = Failure<InjectError>;

tl::expected<void, InjectFailure> inject_text(const Services& services, const std::string& text);

}  // namespace app_lib::dictation::inject
