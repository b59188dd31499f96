/*
 * Recognises the configured key combination in a stream of key actions and announces its press and
 * release as events. A start parses the text into a set of ids, gives a fresh matcher to a tap's
 * callback and keeps the tap until the next stop. A key capture first stops that listener, then
 * blocks its caller on a small shared object that the capture tap's thread fills. One mutex guards
 * the taps and what is known about them, and it is released while a caller waits for a key or
 * pauses for a restart.
 */
#include "hotkey/service.h"

#include <algorithm>
#include <thread>

#include "base/log.h"
#include "base/runtime.h"
#include "base/key_codes.h"
#include "hotkey/log_targets.h"

namespace app_lib::hotkey {
namespace {

std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

// "ControlLeft + Space" gives {"ControlLeft", "Space"}, and "A+A" gives just {"A"} because the
// result is a set. An empty text gives one empty id, not an empty set.
Combination parse_hotkey(std::string_view text) {
    Combination combination;
    for (std::size_t start = 0;;) {
        const auto plus = text.find('+', start);
        // For the last piece plus is npos, so the count is far too large and substr cuts it at the
        // end of the text.
        combination.emplace(trim(text.substr(start, plus - start)));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    return combination;
}

bool is_modifier_only_combo(const Combination& combination) {
    static const Combination modifiers = {"ControlLeft", "ControlRight", "ShiftLeft", "ShiftRight", "Alt",
                                          "AltGr",       "MetaLeft",     "MetaRight", "Fn"};
    return std::all_of(combination.begin(), combination.end(),
                       [](const std::string& id) { return modifiers.contains(id); });
}

std::vector<std::uint16_t> withheld_keycodes(const Combination& combination) {
    if (is_modifier_only_combo(combination)) return {};
    std::vector<std::uint16_t> codes;
    for (const auto& id : combination) {
        auto code = key_codes::id_to_keycode(id);
        // One unknown id empties the whole list, so a combination is withheld completely or not at
        // all.
        if (!code) return {};
        codes.push_back(*code);
    }
    return codes;
}

// For {"ControlLeft", "Space"}: ControlLeft down gives None, Space down gives Pressed, a repeated
// Space down gives None since active_ is set, and Space up gives Released. Only a press tests for
// equality, so letting go of an extra key does not activate the combination. An extra key pressed
// while active does not end it either.
Transition Matcher::on_action(const KeyAction& action) {
    if (action.kind == KeyActionKind::Press) {
        held_.insert(action.id);
        if (!active_ && held_ == combination_) {
            active_ = true;
            return Transition::Pressed;
        }
        return Transition::None;
    }
    held_.erase(action.id);
    if (active_ && combination_.contains(action.id)) {
        active_ = false;
        return Transition::Released;
    }
    return Transition::None;
}

// One capture's hand-over of the first key pressed to the waiting caller.
struct Service::Capture {
    // Taken after the service's mutex, as end_capture_locked does when it calls close(). Code
    // holding this one must not go on to lock the service's.
    Mutex mutex ACQUIRED_AFTER(Service::mutex_);
    std::condition_variable changed;
    std::optional<CapturedKey> key GUARDED_BY(mutex);
    bool closed GUARDED_BY(mutex) = false;

    void deliver(const std::string& id) EXCLUDES(mutex) {
        MutexLock lock(mutex);
        // The first key wins: later presses, and any that come after the close, change nothing.
        if (key || closed) return;
        key = CapturedKey{id, key_codes::id_to_label(id)};
        changed.notify_all();
    }
    void close() EXCLUDES(mutex) {
        MutexLock lock(mutex);
        closed = true;
        changed.notify_all();
    }
};

Service::Service(platform::KeyInput& input, events::Emitter& emitter, Options options,
                 std::function<void(const std::string&)> on_listener_lost)
    : keyboard_(input), emitter_(emitter), options_(options), on_listener_lost_(std::move(on_listener_lost)) {}

Service::~Service() { stop(); }

// The callback owns its matcher, and start() calls this once per tap, so the listen-only tap
// begins with no held keys. The captured this stays valid because the destructor stops the taps
// first.
KeyCallback Service::announce(Combination combination, bool listen_mode) {
    return [this, matcher = Matcher(std::move(combination)),
            suffix = listen_mode ? " (listen mode)" : ""](const KeyAction& action) mutable {
        switch (matcher.on_action(action)) {
            case Transition::Pressed:
                log::info(kHotkeyLog, "Hotkey pressed{}", suffix);
                emitter_.emit(events::Event::HotkeyPressed, nullptr);
                break;
            case Transition::Released:
                log::info(kHotkeyLog, "Hotkey released{}", suffix);
                emitter_.emit(events::Event::HotkeyReleased, nullptr);
                break;
            case Transition::None: break;
        }
    };
}

Started Service::start(const std::string& hotkey) {
    MutexLock lock(mutex_);
    stop_locked();
    const Combination combination = parse_hotkey(hotkey);
    auto on_lost = [this](const std::string& reason) {
        log::warn(kHotkeyLog, "Hotkey listener stopped: {}", reason);
        if (on_listener_lost_) on_listener_lost_(reason);
    };
    auto grabbed = keyboard_.grab("hotkey-grab", withheld_keycodes(combination), announce(combination, false), on_lost);
    if (grabbed) {
        listener_ = std::move(*grabbed);
        listener_hotkey_ = hotkey;
        listener_active_tap_ = true;
        return {};
    }
    // Only missing trust leads to the listen-only tap; any other failure leaves no listener
    // running.
    if (grabbed.error().code != TapError::NotTrusted) return tl::unexpected(grabbed.error());
    log::warn(kHotkeyLog, "native grab failed ({}), falling back to listen-only", grabbed.error().text);
    emitter_.emit(events::Event::HotkeyStatus, "accessibility_required");
    if (auto listening = keyboard_.listen("hotkey-grab", announce(combination, true), on_lost)) {
        listener_ = std::move(*listening);
        listener_hotkey_ = hotkey;
        listener_active_tap_ = false;
    }
    // The caller gets the active tap's failure even when the listen-only tap now runs, so an error
    // here does not mean that nothing is listening.
    return tl::unexpected(grabbed.error());
}

void Service::stop() {
    MutexLock lock(mutex_);
    stop_locked();
}

void Service::stop_locked() {
    assert_no_lock_held("the hotkey listener stops while a lock is held");
    // Destroying the tap waits for its thread while mutex_ is held. A callback that called a
    // method locking mutex_ would therefore deadlock.
    listener_.reset();
    listener_hotkey_.clear();
    listener_active_tap_ = false;
    end_capture_locked();
}

void Service::end_capture_locked() {
    capture_tap_.reset();
    // The close comes after the tap has ended, so a key delivered in its last moments is already
    // stored when the waiting caller wakes.
    if (capture_) capture_->close();
    capture_.reset();
}

Started Service::update(const std::string& hotkey) {
    stop();
    // The pause runs without mutex_, so another call can start a listener meanwhile; start() stops
    // whatever it finds.
    runtime::sleep_for(options_.restart_pause);
    return start(hotkey);
}

Started Service::ensure(const std::string& hotkey) {
    {
        MutexLock lock(mutex_);
        // A listen-only tap fails this test, so each call tries for the active tap again. The
        // block ends before update(), which locks mutex_ itself.
        if (listener_ && listener_active_tap_ && !listener_->lost() && listener_hotkey_ == hotkey) return {};
    }
    return update(hotkey);
}

Result<CapturedKey> Service::capture_next_key() {
    // Shared by this caller, the tap's callbacks and capture_, so it outlives whichever of them
    // lets go first.
    auto capture = std::make_shared<Capture>();
    {
        MutexLock lock(mutex_);
        stop_locked();
        auto on_key = [capture](const KeyAction& action) {
            // Releases are ignored, so letting go of a key that was down before the capture is not
            // taken as the answer.
            if (action.kind == KeyActionKind::Press) capture->deliver(action.id);
        };
        auto tap = keyboard_.listen("hotkey-capture", on_key, [capture](const std::string&) { capture->close(); });
        if (tap) {
            capture_tap_ = std::move(*tap);
        } else {
            // Like a tap that sees no key: the capture ends in the time-out (or when stopped).
            log::warn(kHotkeyLog, "Hotkey capture cannot observe the keyboard: {}", tap.error());
        }
        // Registered even without a tap, so that stop() can close the capture and end the wait
        // early.
        capture_ = capture;
    }
    std::optional<CapturedKey> key;
    bool closed = false;
    {
        // The deadline is fixed once, so a wake-up without a result does not lengthen the wait.
        const auto deadline = std::chrono::steady_clock::now() + options_.capture_timeout;
        MutexLock wait(capture->mutex);
        while (!capture->key && !capture->closed) {
            if (capture->mutex.wait_until(capture->changed, deadline) == std::cv_status::timeout) break;
        }
        key = capture->key;
        closed = capture->closed;
    }
    {
        MutexLock lock(mutex_);
        // A stop or a newer capture may have replaced capture_ during the wait, and the comparison
        // keeps this call from ending someone else's. The capture's own lock is released by now,
        // which close() needs.
        if (capture_ == capture) end_capture_locked();
    }
    // The key is tested before closed, so a key that arrived just before a stop is still answered.
    if (key) return *key;
    if (closed) return fail("Capture channel closed unexpectedly");
    // The cast drops fractions: 10,000 ms reads as 10 seconds, 1,500 ms as 1.
    return fail(fmt::format("Hotkey capture timed out after {} seconds",
                            std::chrono::duration_cast<std::chrono::seconds>(options_.capture_timeout).count()));
}

}  // namespace app_lib::hotkey

namespace app_lib::json {

const Record<hotkey::CapturedKey>& RecordOf<hotkey::CapturedKey>::table() {
    using hotkey::CapturedKey;
    static const Record<CapturedKey> record{
        "CapturedKey", {written("code", &CapturedKey::code), written("label", &CapturedKey::label)}};
    return record;
}

}  // namespace app_lib::json
