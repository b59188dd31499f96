#include "dictation/inject.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/ranges.h>

#include "base/gui_thread.h"
#include "base/log.h"
#include "base/unicode.h"

namespace app_lib::dictation::inject {
namespace {

constexpr std::string_view kInjectLog = "app_lib::inject";
constexpr int attempts = 5;

using platform::ClipboardFormat;
using platform::Selection;
using platform::SyntheticKey;

struct TerminalClass {
    std::string_view name;  // instance or class name of WM_CLASS, compared without case
    PasteShortcut shortcut;
};

// The terminals whose paste key is not Control+V, by a name of their WM_CLASS (GTK programs take
// their program name as the instance and capitalise it for the class) or, in a Wayland session,
// their app id (reverse-domain for most GTK and KDE programs).
constexpr std::array terminals{
    // VTE
    TerminalClass{"gnome-terminal-server", PasteShortcut::ControlShiftV},
    TerminalClass{"gnome-terminal", PasteShortcut::ControlShiftV},
    TerminalClass{"org.gnome.console", PasteShortcut::ControlShiftV},
    TerminalClass{"kgx", PasteShortcut::ControlShiftV},
    TerminalClass{"xfce4-terminal", PasteShortcut::ControlShiftV},
    TerminalClass{"mate-terminal", PasteShortcut::ControlShiftV},
    TerminalClass{"lxterminal", PasteShortcut::ControlShiftV},
    TerminalClass{"terminator", PasteShortcut::ControlShiftV},
    TerminalClass{"tilix", PasteShortcut::ControlShiftV},
    TerminalClass{"guake", PasteShortcut::ControlShiftV},
    TerminalClass{"tilda", PasteShortcut::ControlShiftV},
    TerminalClass{"sakura", PasteShortcut::ControlShiftV},
    TerminalClass{"roxterm", PasteShortcut::ControlShiftV},
    TerminalClass{"io.elementary.terminal", PasteShortcut::ControlShiftV},
    TerminalClass{"org.gnome.terminal", PasteShortcut::ControlShiftV},
    TerminalClass{"org.gnome.ptyxis", PasteShortcut::ControlShiftV},
    TerminalClass{"com.gexperts.tilix", PasteShortcut::ControlShiftV},
    TerminalClass{"com.raggesilver.blackbox", PasteShortcut::ControlShiftV},
    // others
    TerminalClass{"konsole", PasteShortcut::ControlShiftV},
    TerminalClass{"org.kde.konsole", PasteShortcut::ControlShiftV},
    TerminalClass{"org.kde.yakuake", PasteShortcut::ControlShiftV},
    TerminalClass{"foot", PasteShortcut::ControlShiftV},
    TerminalClass{"footclient", PasteShortcut::ControlShiftV},
    TerminalClass{"com.mitchellh.ghostty", PasteShortcut::ControlShiftV},
    TerminalClass{"qterminal", PasteShortcut::ControlShiftV},
    TerminalClass{"deepin-terminal", PasteShortcut::ControlShiftV},
    TerminalClass{"cool-retro-term", PasteShortcut::ControlShiftV},
    TerminalClass{"terminology", PasteShortcut::ControlShiftV},
    TerminalClass{"kitty", PasteShortcut::ControlShiftV},
    TerminalClass{"alacritty", PasteShortcut::ControlShiftV},
    TerminalClass{"org.wezfurlong.wezterm", PasteShortcut::ControlShiftV},
    TerminalClass{"st-256color", PasteShortcut::ControlShiftV},
    // the primary selection
    TerminalClass{"xterm", PasteShortcut::ShiftInsert},
    TerminalClass{"uxterm", PasteShortcut::ShiftInsert},
    TerminalClass{"urxvt", PasteShortcut::ShiftInsert},
    TerminalClass{"rxvt", PasteShortcut::ShiftInsert},
};

struct Chord {
    std::string_view name;
    std::vector<SyntheticKey> modifiers;
    SyntheticKey key;
};

Chord chord_for(PasteShortcut shortcut) {
    switch (shortcut) {
        case PasteShortcut::ControlShiftV:
            return {"Control+Shift+V", {SyntheticKey::Control, SyntheticKey::Shift}, SyntheticKey::V};
        case PasteShortcut::ShiftInsert: return {"Shift+Insert", {SyntheticKey::Shift}, SyntheticKey::Insert};
        case PasteShortcut::ControlV: break;
    }
    return {"Control+V", {SyntheticKey::Control}, SyntheticKey::V};
}

std::string_view name_of(Selection selection) {
    return selection == Selection::Primary ? "primary selection" : "clipboard";
}

// Every format the selection offers, as far as they fit in `bound` bytes together (a format past
// what is left is read no further); the log names the ones not kept.
std::vector<ClipboardFormat> previous_formats(platform::Clipboard& clipboard, Selection selection, std::size_t bound) {
    auto types = clipboard.formats(selection);
    if (!types) {
        log::warn(kInjectLog, "Nothing of the {} kept for the restore: {}", name_of(selection), types.error());
        return {};
    }
    std::vector<ClipboardFormat> kept;
    std::vector<std::string> not_kept;
    std::size_t bytes = 0;
    for (const std::string& type : *types) {
        auto data = clipboard.data(selection, type, bound - bytes);
        if (data) {
            bytes += data->size();
            kept.push_back({type, std::move(*data)});
        } else if (data.error().code == platform::ReadError::TooLarge) {
            not_kept.push_back(fmt::format("{} ({}, past the {} kept)", type, data.error().text, bound));
        } else {
            not_kept.push_back(fmt::format("{} (unreadable: {})", type, data.error().text));
        }
    }
    if (!not_kept.empty()) {
        log::warn(kInjectLog, "Not kept for the restore of the {}: {}", name_of(selection), fmt::join(not_kept, ", "));
    }
    return kept;
}

// Writes the text and reads it back until it sticks.
Status place_text(const Services& s, Selection selection, const std::string& text) {
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (auto opened = s.clipboard.open(); !opened) return fail("Failed to access clipboard: " + opened.error());
        if (auto set = s.clipboard.set_text(selection, text); !set) {
            log::warn(kInjectLog, "Clipboard set_text attempt {}/{}: {}", attempt, attempts, set.error());
            s.sleep(std::chrono::milliseconds(20));
            continue;
        }
        s.sleep(std::chrono::milliseconds(30));
        if (auto opened = s.clipboard.open(); !opened) return fail("Failed to access clipboard: " + opened.error());
        auto back = s.clipboard.text(selection);
        if (!back) {
            log::warn(kInjectLog, "Clipboard read-back failed on attempt {}/{}: {}", attempt, attempts, back.error());
        } else if (*back == text) {
            log::info(kInjectLog, "Clipboard verified on attempt {}/{}", attempt, attempts);
            return {};
        } else {
            log::warn(kInjectLog, "Clipboard mismatch on attempt {}/{}: expected {} bytes, got {} bytes", attempt,
                      attempts, text.size(), back->value_or("").size());
        }
        s.sleep(std::chrono::milliseconds(20));
    }
    return fail("Failed to set clipboard — text did not persist after 5 attempts");
}

tl::unexpected<InjectFailure> failed(std::string text) {
    return tl::unexpected(InjectFailure{InjectError::Failed, std::move(text)});
}

tl::expected<std::unique_ptr<platform::KeySender>, InjectFailure> create_sender(platform::KeySenderFactory& factory) {
    auto sender = factory.create();
    if (sender) return std::move(*sender);
    if (sender.error().code == platform::SenderError::NotTrusted) {
        return tl::unexpected(
            InjectFailure{InjectError::NotTrusted, "Key events may not be sent: " + sender.error().text});
    }
    if (sender.error().code == platform::SenderError::Unsupported) {
        return tl::unexpected(InjectFailure{InjectError::Unsupported, sender.error().text});
    }
    return failed("Failed to initialise the key-event sender: " + sender.error().text);
}

Status send_chord(platform::KeySender& keys, const Chord& chord) {
    if (auto r = keys.release_held_modifiers(); !r) return fail("Key release failed: " + r.error());
    for (SyntheticKey modifier : chord.modifiers) {
        if (auto r = keys.press(modifier); !r) return fail("Key press failed: " + r.error());
    }
    if (auto r = keys.click(chord.key); !r) return fail("Key click failed: " + r.error());
    for (auto it = chord.modifiers.rbegin(); it != chord.modifiers.rend(); ++it) {
        if (auto r = keys.release(*it); !r) return fail("Key release failed: " + r.error());
    }
    return {};
}

// Puts the earlier content back, unless something else was copied meanwhile.
void restore(platform::Clipboard& clipboard, Selection selection, const std::string& dictated,
             const std::vector<ClipboardFormat>& previous) {
    if (auto opened = clipboard.open(); !opened) {
        log::warn(kInjectLog, "Failed to open clipboard for restore: {}", opened.error());
        return;
    }
    auto now = clipboard.text(selection);
    if (!now || *now != dictated) return;
    if (auto set = clipboard.set_formats(selection, previous); !set)
        log::warn(kInjectLog, "Failed to restore clipboard: {}", set.error());
}

// The turn to reach the selections for a take-over or a restore: one at a time, and a take-over
// after the content read ahead. Between its start and end a selection's pending restore changes
// only by the holder of the turn.
class Turn {
public:
    enum class After { TakeOvers, ReadAhead };

    Turn(Restores& restores, After after) : restores_(restores) {
        MutexLock taking(restores_.mutex);
        const bool read_first = after == After::ReadAhead;
        if (read_first && restores_.reading_ahead) {
            log::info(kInjectLog, "The paste waits for the clipboard's content read ahead");
        }
        restores_.mutex.wait(restores_.changed, [&]() REQUIRES(restores_.mutex) {
            return !restores_.busy && !(read_first && restores_.reading_ahead);
        });
        restores_.busy = true;
    }
    ~Turn() {
        {
            MutexLock taking(restores_.mutex);
            restores_.busy = false;
        }
        restores_.changed.notify_all();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    Restores& restores_;
};

// The restore of `selection` pending as `id`, unless a later dictation took it over.
void restore_pending(platform::Clipboard& clipboard, Restores& restores, Selection selection, std::uint64_t id) {
    const Turn turn(restores, Turn::After::TakeOvers);
    std::optional<Restores::Pending> due;
    {
        MutexLock taking(restores.mutex);
        std::optional<Restores::Pending>& pending = restores.of(selection);
        if (!pending || pending->id != id) return;
        due = std::exchange(pending, std::nullopt);
    }
    restore(clipboard, selection, due->dictated, due->previous);
}

void end_read_ahead(Restores& restores, std::optional<Restores::Remembered> remembered) {
    {
        MutexLock taking(restores.mutex);
        restores.remembered = std::move(remembered);
        restores.reading_ahead = false;
    }
    restores.changed.notify_all();
}

// Whether the selection still shows the dictated text of a pending restore, which then holds the
// content from before that dictation.
bool still_dictated(const Services& services, Selection selection, const std::optional<Restores::Pending>& pending) {
    if (!pending) return false;
    auto now = services.clipboard.text(selection);
    return now && *now == pending->dictated;
}

// The selection's content from before the dictation, when no pending restore holds it: the one
// read ahead while nothing has changed since, else what it offers now.
std::vector<ClipboardFormat> content_now(const Services& services, Restores& restores, Selection selection) {
    if (selection == Selection::Clipboard) {
        std::optional<Restores::Remembered> remembered;
        {
            MutexLock taking(restores.mutex);
            remembered = std::exchange(restores.remembered, std::nullopt);
        }
        if (remembered && remembered->changes == services.clipboard.changes(selection))
            return std::move(remembered->formats);
    }
    return previous_formats(services.clipboard, selection, services.kept_bytes);
}

// Replaces the selection's content with the dictated text; its restore is scheduled after the paste.
// A pending restore whose text the selection still shows is taken over once the write has stuck:
// after a failed write it stays as it was. The pending restore is taken out for the clipboard's
// calls and put back after them, all in one turn.
Result<std::optional<std::uint64_t>> take_over(const Services& services, Selection selection, const std::string& text) {
    Restores& restores = *services.restores;
    const Turn turn(restores, Turn::After::ReadAhead);
    if (auto opened = services.clipboard.open(); !opened) return fail("Failed to access clipboard: " + opened.error());
    std::optional<Restores::Pending> pending;
    {
        MutexLock taking(restores.mutex);
        pending = std::exchange(restores.of(selection), std::nullopt);
    }
    const bool overtaking = still_dictated(services, selection, pending);
    std::vector<ClipboardFormat> previous =
        overtaking ? std::move(pending->previous) : content_now(services, restores, selection);
    const Status placed = place_text(services, selection, text);
    MutexLock taking(restores.mutex);
    std::optional<Restores::Pending>& slot = restores.of(selection);
    if (!placed) {
        if (overtaking) pending->previous = std::move(previous);
        slot = std::move(pending);
        return fail(placed.error());
    }
    // A selection that held nothing keeps the dictated text.
    if (previous.empty()) return std::optional<std::uint64_t>();
    const std::uint64_t id = ++restores.last_id;
    slot = Restores::Pending{id, text, std::move(previous)};
    return std::optional<std::uint64_t>(id);
}

void schedule_restore(const Services& services, Selection selection, std::optional<std::uint64_t> id) {
    if (!id) return;
    platform::Clipboard& clipboard = services.clipboard;
    services.run_later(restore_delay, [&clipboard, restores = services.restores, selection, id = *id] {
        restore_pending(clipboard, *restores, selection, id);
    });
}

}  // namespace

Status remember_content(const Services& services, const std::function<Status(std::function<void()>)>& run_task) {
    std::shared_ptr<Restores> restores = services.restores;
    {
        MutexLock taking(restores->mutex);
        if (restores->reading_ahead) return {};
        restores->reading_ahead = true;
    }
    auto read = [services] {
        // Counted before the read: a change during it makes the count differ at the paste.
        const std::uint64_t changes = services.clipboard.changes(Selection::Clipboard);
        std::optional<Restores::Remembered> remembered;
        if (services.clipboard.open()) {
            remembered = Restores::Remembered{
                changes, previous_formats(services.clipboard, Selection::Clipboard, services.kept_bytes)};
        }
        end_read_ahead(*services.restores, std::move(remembered));
    };
    if (auto spawned = run_task(std::move(read)); !spawned) {
        end_read_ahead(*restores, std::nullopt);
        return spawned;
    }
    return {};
}

PasteShortcut paste_shortcut_for(const platform::WindowClass& window, PasteShortcut unnamed) {
    if (window.instance.empty() && window.name.empty()) return unnamed;
    for (const TerminalClass& terminal : terminals) {
        if (unicode::equal_ignoring_ascii_case(terminal.name, window.instance) ||
            unicode::equal_ignoring_ascii_case(terminal.name, window.name)) {
            return terminal.shortcut;
        }
    }
    return PasteShortcut::ControlV;
}

tl::expected<void, InjectFailure> inject_text(const Services& services, const std::string& text) {
    assert_off_gui_thread();
    // The keys first: a desktop that refuses them leaves the clipboard as it was.
    auto sender = create_sender(services.keys);
    if (!sender) return tl::unexpected(std::move(sender.error()));
    auto clipboard = take_over(services, Selection::Clipboard, text);
    if (!clipboard) return failed(clipboard.error());
    const platform::WindowClass window = (*sender)->focused_window_class();
    const PasteShortcut shortcut = paste_shortcut_for(window, services.unnamed_window_paste);
    std::optional<std::uint64_t> primary;
    if (shortcut == PasteShortcut::ShiftInsert) {
        auto taken = take_over(services, Selection::Primary, text);
        if (!taken) return failed(taken.error());
        primary = *taken;
    }
    const Chord chord = chord_for(shortcut);
    log::info(kInjectLog, "Pasting into a window of class \"{}\" with {}", window.name, chord.name);
    if (auto pasted = send_chord(**sender, chord); !pasted) return failed(pasted.error());
    schedule_restore(services, Selection::Clipboard, *clipboard);
    schedule_restore(services, Selection::Primary, primary);
    return {};
}

}  // namespace app_lib::dictation::inject
