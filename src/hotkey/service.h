// The push-to-talk hotkey: matching held keys against the configured combination, the listener
// that announces hotkey-pressed / hotkey-released, and the one-shot key capture.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/events.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/result.h"
#include "hotkey/listener.h"
#include "hotkey/native_listener.h"
#include "platform/key_listener.h"

namespace app_lib::hotkey {

using Combination = std::set<std::string, std::less<>>;

// Key ids joined by "+", white space around each trimmed; an empty piece stays as the empty id.
Combination parse_hotkey(std::string_view text);

// Every id is one of the nine modifier ids (CapsLock is none).
bool is_modifier_only_combo(const Combination& combination);

// The key codes whose events the active tap withholds from the focused application while the
// combination is held: none for a modifier-only combination or one that names an id no key gives.
std::vector<std::uint16_t> withheld_keycodes(const Combination& combination);

enum class Transition { None, Pressed, Released };

// Follows the held keys of one tap. Pressed when the held set becomes exactly the combination;
// Released when a key of the combination goes up while pressed. Keys already down when the tap
// started are not held, and a release of a key that is not held changes nothing.
class Matcher {
public:
    explicit Matcher(Combination combination) : combination_(std::move(combination)) {}
    Transition on_action(const KeyAction& action);

private:
    Combination combination_;
    Combination held_;
    bool active_ = false;
};

struct Options {
    // Pause of update() between stopping and starting.
    std::chrono::milliseconds restart_pause{100};
    // How long capture_next_key waits for a key.
    std::chrono::milliseconds capture_timeout{10'000};
};

// The hotkey listener and the key capture. At most one of each runs; every method may be called
// from any thread but never from the event callbacks. Events go to every window.
class Service final : public Listener {
public:
    // `on_listener_lost` runs on the listener's thread when its keyboard source went away.
    Service(platform::KeyInput& input, events::Emitter& emitter, Options options = {},
            std::function<void(const std::string& reason)> on_listener_lost = {});
    ~Service() override;
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Stops what runs, then listens for `hotkey`. Without the accessibility trust it sends
    // hotkey-status "accessibility_required", listens without it and answers the active tap's
    // failure.
    Started start(const std::string& hotkey) override EXCLUDES(mutex_);
    // Stops the listener and any key capture; returns when their threads have ended.
    void stop() override EXCLUDES(mutex_);
    // stop(), the restart pause, start().
    Started update(const std::string& hotkey) override EXCLUDES(mutex_);
    // Like update(), but leaves a listener alone that runs its active tap for the same text.
    Started ensure(const std::string& hotkey) override EXCLUDES(mutex_);
    // Stops the listener and answers the next key pressed, or an error after the capture time-out.
    Result<CapturedKey> capture_next_key() override EXCLUDES(mutex_);

    bool trusted() override { return keyboard_.trusted(); }
    // The X server's extensions are there or not: nothing to ask.
    Status request_trust() override { return {}; }
    Route route() override { return {}; }

private:
    struct Capture;

    void stop_locked() REQUIRES(mutex_);
    void end_capture_locked() REQUIRES(mutex_);
    KeyCallback announce(Combination combination, bool listen_mode);

    Keyboard keyboard_;
    events::Emitter& emitter_;
    Options options_;
    std::function<void(const std::string&)> on_listener_lost_;

    Mutex mutex_{Mutex::Hold::AcrossWaits};  // held while taps start and stop
    std::unique_ptr<Tap> listener_ GUARDED_BY(mutex_);
    std::string listener_hotkey_ GUARDED_BY(mutex_);
    bool listener_active_tap_ GUARDED_BY(mutex_) = false;
    std::unique_ptr<Tap> capture_tap_ GUARDED_BY(mutex_);
    std::shared_ptr<Capture> capture_ GUARDED_BY(mutex_);
};

}  // namespace app_lib::hotkey
