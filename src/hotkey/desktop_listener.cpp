/*
 * Turns signals from the desktop's shortcut service and from command-line actions into pressed and
 * released events. Both paths meet in deliver(), which drops signals while the listener is off and
 * otherwise passes them through Hold to the emitter. start() binds first and checks the consent
 * afterwards; stop() unbinds and clears the state. binding_mutex_ keeps changes of the binding
 * apart, and mutex_, taken second, guards the state that the service's handlers also touch.
 */
#include "hotkey/desktop_listener.h"

#include <fmt/format.h>

#include "base/log.h"
#include "hotkey/log_targets.h"

namespace app_lib::hotkey {
namespace {}  // namespace

std::vector<Transition> Hold::on(Signal signal) {
    const bool was_held = held_;
    switch (signal) {
        case Signal::Activated:
            held_ = true;
            return was_held ? std::vector<Transition>{} : std::vector{Transition::Pressed};
        case Signal::Press:
            held_ = true;
            // Sends both transitions so that presses and releases still alternate: press, press,
            // release gives Pressed, then Released and Pressed, then Released.
            if (was_held) return {Transition::Released, Transition::Pressed};
            return {Transition::Pressed};
        case Signal::Deactivated:
        case Signal::Release:
            held_ = false;
            return was_held ? std::vector{Transition::Released} : std::vector<Transition>{};
        case Signal::Toggle: held_ = !was_held; return {was_held ? Transition::Released : Transition::Pressed};
    }
    return {};
}

DesktopListener::DesktopListener(platform::GlobalShortcuts* shortcuts, std::filesystem::path sender,
                                 events::Emitter& emitter, std::function<void(const std::string&)> on_lost,
                                 Route::Kind actions, platform::KeyConsent* consent)
    : shortcuts_(shortcuts),
      sender_(std::move(sender)),
      emitter_(emitter),
      on_lost_(std::move(on_lost)),
      actions_(actions),
      consent_(consent) {}

DesktopListener::~DesktopListener() { stop(); }

Started DesktopListener::start(const std::string& hotkey) {
    if (auto bound = bind(hotkey); !bound) return bound;
    return check_trust();
}

Started DesktopListener::bind(const std::string& hotkey) {
    MutexLock binding(binding_mutex_);
    // The old binding goes first. If the new one is refused, the listener is left off with no
    // hotkey text, so a later ensure() binds again.
    stop_locked();
    std::string trigger;
    if (shortcuts_) {
        platform::ShortcutHandlers handlers;
        handlers.on_activated = [this] { deliver(Signal::Activated, "desktop shortcut"); };
        handlers.on_deactivated = [this] { deliver(Signal::Deactivated, "desktop shortcut"); };
        handlers.on_lost = [this](const std::string& reason) {
            log::warn(kHotkeyLog, "Desktop shortcut ended: {}", reason);
            {
                // The lock ends before on_lost_ runs, so a callback that calls route() or act()
                // does not wait for a mutex its own thread holds. With running_ false, ensure()
                // binds again even for the same hotkey.
                MutexLock lock(mutex_);
                running_ = false;
                hold_.reset();
            }
            if (on_lost_) on_lost_(reason);
        };
        auto bound = shortcuts_->bind(hotkey, std::move(handlers));
        if (!bound) {
            return tl::unexpected(
                TapFailure{TapError::Failed, fmt::format("The desktop refused the shortcut: {}", bound.error())});
        }
        trigger = std::move(*bound);
        log::info(kHotkeyLog, "Desktop shortcut bound; the desktop's trigger is {}", trigger);
    }
    // Taken only now, because the handlers given to the service need mutex_ too. A signal that
    // arrives before running_ is set is dropped by deliver().
    MutexLock lock(mutex_);
    running_ = true;
    hotkey_ = hotkey;
    trigger_ = std::move(trigger);
    return {};
}

Started DesktopListener::check_trust() {
    if (trusted()) return {};
    log::warn(kHotkeyLog, "The hotkey runs, but the desktop's consent to the paste keys is not kept");
    emitter_.emit(events::Event::HotkeyStatus, "accessibility_required");
    return tl::unexpected(TapFailure{
        TapError::NotTrusted, fmt::format("No consent to the desktop's remote control — {}", kAccessibilityRequired)});
}

Status DesktopListener::request_trust() {
    if (!consent_) return {};
    auto asked = consent_->ask();
    if (!asked) return fail(asked.error().text);
    return {};
}

void DesktopListener::stop() {
    MutexLock binding(binding_mutex_);
    stop_locked();
}

void DesktopListener::stop_locked() {
    // Unbinds before taking mutex_, so a handler already in deliver() can finish while the service
    // lets go.
    if (shortcuts_) shortcuts_->unbind();
    MutexLock lock(mutex_);
    running_ = false;
    hotkey_.clear();
    trigger_.clear();
    hold_.reset();
}

Started DesktopListener::ensure(const std::string& hotkey) {
    bool bound = false;
    {
        // The block releases mutex_ before start(), which takes it again. An unchanged hotkey
        // keeps its binding, but the consent is checked anew.
        MutexLock lock(mutex_);
        bound = running_ && hotkey_ == hotkey;
    }
    return bound ? check_trust() : start(hotkey);
}

Result<CapturedKey> DesktopListener::capture_next_key() {
    return fail("This desktop does not let the program read keys; the hotkey is set where the desktop binds it");
}

Route DesktopListener::route() {
    MutexLock lock(mutex_);
    if (shortcuts_) return {Route::Kind::DesktopShortcut, trigger_, {}};
    return {actions_, {}, sender_.string()};
}

Status DesktopListener::act(Signal action) {
    {
        // Released before deliver(), which locks for itself and checks running_ again, as a stop()
        // may come in between.
        MutexLock lock(mutex_);
        if (!running_) return fail("The hotkey is off: sign in and finish the set-up first");
    }
    deliver(action, "command line");
    return {};
}

void DesktopListener::deliver(Signal signal, std::string_view source) {
    // Held over the whole loop, so a Released and Pressed pair is not split by a signal from
    // another thread.
    MutexLock lock(mutex_);
    if (!running_) return;
    for (const Transition transition : hold_.on(signal)) {
        const bool pressed = transition == Transition::Pressed;
        log::info(kHotkeyLog, "Hotkey {} ({})", pressed ? "pressed" : "released", source);
        emitter_.emit(pressed ? events::Event::HotkeyPressed : events::Event::HotkeyReleased, nullptr);
    }
}

}  // namespace app_lib::hotkey
