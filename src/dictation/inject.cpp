#include "dictation/inject.h"

#include <optional>

#include "base/answers.h"
#include "base/log.h"

namespace app_lib::inject {
namespace {

constexpr const char* target = "app_lib::inject";
constexpr int attempts = 5;

std::optional<std::string> previous_text(platform::Clipboard& clipboard) {
    auto text = clipboard.text();
    return text ? *text : std::nullopt;
}

// Writes the text and reads it back until it sticks.
Status place_on_clipboard(const Services& s, const std::string& text) {
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (auto opened = s.clipboard.open(); !opened) return fail("Failed to access clipboard: " + opened.error());
        if (auto set = s.clipboard.set_text(text); !set) {
            log::warn(target, "Clipboard set_text attempt {}/{}: {}", attempt, attempts, set.error());
            s.sleep(std::chrono::milliseconds(20));
            continue;
        }
        s.sleep(std::chrono::milliseconds(30));
        if (auto opened = s.clipboard.open(); !opened) return fail("Failed to access clipboard: " + opened.error());
        auto back = s.clipboard.text();
        if (!back) {
            log::warn(target, "Clipboard read-back failed on attempt {}/{}: {}", attempt, attempts, back.error());
        } else if (*back == text) {
            log::info(target, "Clipboard verified on attempt {}/{}", attempt, attempts);
            return {};
        } else {
            log::warn(target, "Clipboard mismatch on attempt {}/{}: expected {} bytes, got {} bytes", attempt, attempts,
                      text.size(), back->value_or("").size());
        }
        s.sleep(std::chrono::milliseconds(20));
    }
    return fail("Failed to set clipboard — text did not persist after 5 attempts");
}

Status send_paste(platform::KeySenderFactory& factory) {
    auto sender = factory.create();
    if (!sender) {
        const std::string& e = sender.error();
        if (e.find("accessibility") != std::string::npos || e.find("permission") != std::string::npos ||
            e.find("trusted") != std::string::npos) {
            return fail(answers::accessibility_denied);
        }
        return fail("Failed to initialise the key-event sender: " + e);
    }
    auto& keys = **sender;
    if (auto r = keys.release_held_modifiers(); !r) return fail("Key release failed: " + r.error());
    if (auto r = keys.press(platform::SyntheticKey::PasteModifier); !r) return fail("Key press failed: " + r.error());
    if (auto r = keys.click(platform::SyntheticKey::V); !r) return fail("Key click failed: " + r.error());
    if (auto r = keys.release(platform::SyntheticKey::PasteModifier); !r) {
        return fail("Key release failed: " + r.error());
    }
    return {};
}

// Puts the previous text back, unless something else was copied meanwhile.
void restore(platform::Clipboard& clipboard, const std::string& dictated, const std::string& previous) {
    if (auto opened = clipboard.open(); !opened) {
        log::warn(target, "Failed to open clipboard for restore: {}", opened.error());
        return;
    }
    auto now = clipboard.text();
    if (!now || *now != dictated) return;
    if (auto set = clipboard.set_text(previous); !set)
        log::warn(target, "Failed to restore clipboard: {}", set.error());
}

}  // namespace

Status inject_text(const Services& services, const std::string& text) {
    if (auto opened = services.clipboard.open(); !opened) {
        return fail("Failed to access clipboard: " + opened.error());
    }
    std::optional<std::string> previous = previous_text(services.clipboard);
    if (auto placed = place_on_clipboard(services, text); !placed) return placed;
    if (auto pasted = send_paste(services.keys); !pasted) return pasted;
    if (previous) {
        platform::Clipboard& clipboard = services.clipboard;
        services.run_later(restore_delay,
                           [&clipboard, text, prev = std::move(*previous)] { restore(clipboard, text, prev); });
    }
    return {};
}

}  // namespace app_lib::inject
