// Keyboard taps: a listener thread whose key events arrive as key actions named by key id.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/key_listener.h"

namespace app_lib::hotkey {

// Contained in the error text of an active tap that lacks the accessibility trust.
inline constexpr std::string_view kAccessibilityRequired = "Accessibility permission required";

// Why a tap did not start: the active tap lacks the accessibility trust, or the platform's listener
// failed.
enum class TapError { NotTrusted, Failed };
using TapFailure = Failure<TapError>;

enum class KeyActionKind { Press, Release };

struct KeyAction {
    KeyActionKind kind = KeyActionKind::Press;
    std::string id;
    bool operator==(const KeyAction&) const = default;
};

// Key down is a press and key up a release.
KeyAction convert_event(const platform::KeyEvent& event);

using KeyCallback = std::function<void(const KeyAction&)>;
using LostCallback = std::function<void(const std::string& reason)>;

// A running tap. Its callbacks run on its own thread; destroying it stops that thread and
// waits for it, so no callback runs afterwards. Never destroy a tap from its own callback.
class Tap {
public:
    explicit Tap(std::unique_ptr<platform::KeyListener> listener);
    ~Tap();
    Tap(const Tap&) = delete;
    Tap& operator=(const Tap&) = delete;

    // The keyboard source went away; the tap delivers nothing more.
    bool lost() const { return lost_; }

private:
    friend class Keyboard;
    std::unique_ptr<platform::KeyListener> listener_;
    std::atomic<bool> lost_{false};
};

class Keyboard {
public:
    explicit Keyboard(platform::KeyInput& input) : input_(input) {}

    // The active tap: needs the accessibility trust, and fails with NotTrusted (its text containing
    // kAccessibilityRequired) without it. While the `withheld` keys are held together, their
    // events reach the tap only (as far as the platform allows).
    tl::expected<std::unique_ptr<Tap>, TapFailure> grab(const std::string& thread_name,
                                                        const std::vector<std::uint16_t>& withheld, KeyCallback on_key,
                                                        LostCallback on_lost);
    // A listen-only tap.
    Result<std::unique_ptr<Tap>> listen(const std::string& thread_name, KeyCallback on_key, LostCallback on_lost);

    bool trusted() { return input_.trusted(); }

private:
    Result<std::unique_ptr<Tap>> open_tap(std::string_view failure, const std::string& thread_name,
                                          const std::vector<std::uint16_t>& withheld, KeyCallback on_key,
                                          LostCallback on_lost);

    platform::KeyInput& input_;
};

}  // namespace app_lib::hotkey
