/*
 * Turns the platform's key listener into taps that report key actions by id. Both ways of opening
 * a tap end in open_tap, which wires the callbacks into the listener's handlers before starting
 * it, so no event can arrive without them. From then on each platform event is converted on its
 * way to the key callback, and a lost keyboard source is recorded in the tap before the owner
 * hears of it.
 */
#include "hotkey/native_listener.h"

#include <fmt/format.h>

#include "base/key_codes.h"

namespace app_lib::hotkey {

KeyAction convert_event(const platform::KeyEvent& event) {
    const bool release = event.kind == platform::KeyEvent::Kind::Up;
    return {release ? KeyActionKind::Release : KeyActionKind::Press, key_codes::keycode_to_id(event.code)};
}

Tap::Tap(std::unique_ptr<platform::KeyListener> listener) : listener_(std::move(listener)) {}

// Stops in the body, while lost_ still exists: members are destroyed in reverse order, so lost_
// would go before listener_, and the lost handler writes to it.
Tap::~Tap() { listener_->stop(); }

tl::expected<std::unique_ptr<Tap>, TapFailure> Keyboard::grab(const std::string& thread_name,
                                                              const std::vector<std::uint16_t>& withheld,
                                                              KeyCallback on_key, LostCallback on_lost) {
    if (!input_.trusted()) {
        return tl::unexpected(
            TapFailure{TapError::NotTrusted, fmt::format("Keyboard tap failed — {}", kAccessibilityRequired)});
    }
    auto tap = open_tap("Keyboard tap failed", thread_name, withheld, std::move(on_key), std::move(on_lost));
    if (!tap) return tl::unexpected(TapFailure{TapError::Failed, tap.error()});
    return std::move(*tap);
}

Result<std::unique_ptr<Tap>> Keyboard::listen(const std::string& thread_name, KeyCallback on_key,
                                              LostCallback on_lost) {
    return open_tap("Keyboard tap failed (listen)", thread_name, {}, std::move(on_key), std::move(on_lost));
}

Result<std::unique_ptr<Tap>> Keyboard::open_tap(std::string_view failure, const std::string& thread_name,
                                                const std::vector<std::uint16_t>& withheld, KeyCallback on_key,
                                                LostCallback on_lost) {
    auto tap = std::make_unique<Tap>(input_.create_listener());
    platform::KeyListenerHandlers handlers;
    handlers.on_event = [on_key = std::move(on_key)](const platform::KeyEvent& event) { on_key(convert_event(event)); };
    // Keeps the bare address of lost_, which stays valid because the tap is on the heap and cannot
    // be copied; moving the unique_ptr leaves it in place.
    handlers.on_lost = [lost = &tap->lost_, on_lost = std::move(on_lost)](const std::string& why) {
        *lost = true;
        if (on_lost) on_lost(why);
    };
    if (auto started = tap->listener_->start(thread_name, std::move(handlers), withheld); !started)
        return fail(fmt::format("{}: {}", failure, started.error()));
    return tap;
}

}  // namespace app_lib::hotkey
