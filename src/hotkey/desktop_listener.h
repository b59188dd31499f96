// The hotkey where the program cannot read the keys (a Wayland session): the desktop's shortcut
// service binds the combination, or the compositor's own bindings run the hotkey sender with an action
// (press, release, toggle), which the running instance hands to this listener.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/events.h"
#include "base/mutex.h"
#include "hotkey/listener.h"
#include "hotkey/service.h"
#include "platform/global_shortcuts.h"
#include "platform/key_sender.h"

namespace app_lib::hotkey {

// What reaches the held state of a desktop's hotkey: the shortcut service's activations and
// deactivations, and the command-line actions.
enum class Signal { Activated, Deactivated, Press, Release, Toggle };

// Follows whether the hotkey is held. An activation while held is the trigger's key repeat and
// changes nothing; a press while held ends the hold whose release was lost and begins a new one; a
// toggle ends a hold or begins one.
class Hold {
public:
    std::vector<Transition> on(Signal signal);
    void reset() { held_ = false; }

private:
    bool held_ = false;
};

class DesktopListener final : public Listener {
public:
    // `shortcuts` is null where the desktop has no shortcut service: then only the hotkey actions
    // that `sender` (the hotkey sender's path) hands over drive the hotkey, run by what `actions`
    // names: the compositor's bindings or a custom shortcut. `on_lost` runs on the service's thread
    // when it ended the binding. `consent` is the desktop's consent to the paste keys, the trust here;
    // null where the desktop asks none.
    DesktopListener(platform::GlobalShortcuts* shortcuts, std::filesystem::path sender, events::Emitter& emitter,
                    std::function<void(const std::string& reason)> on_lost = {},
                    Route::Kind actions = Route::Kind::CompositorBindings, platform::KeyConsent* consent = nullptr);
    ~DesktopListener() override;
    DesktopListener(const DesktopListener&) = delete;
    DesktopListener& operator=(const DesktopListener&) = delete;

    Started start(const std::string& hotkey) override EXCLUDES(binding_mutex_, mutex_);
    void stop() override EXCLUDES(binding_mutex_, mutex_);
    Started update(const std::string& hotkey) override { return start(hotkey); }
    Started ensure(const std::string& hotkey) override EXCLUDES(binding_mutex_, mutex_);
    // Fails at once: the keys of other windows never reach this program.
    Result<CapturedKey> capture_next_key() override;
    // The routes need no trust of their own: the paste keys' consent is the trust. Without it the
    // hotkey still runs, and start() and ensure() send hotkey-status "accessibility_required" and
    // fail as NotTrusted.
    bool trusted() override { return !consent_ || consent_->granted(); }
    Status request_trust() override;
    Route route() override EXCLUDES(mutex_);

    // A command-line action from any thread; refused while the hotkey is off.
    Status act(Signal action) EXCLUDES(mutex_);

private:
    void deliver(Signal signal, std::string_view source) EXCLUDES(mutex_);
    Started bind(const std::string& hotkey) EXCLUDES(binding_mutex_, mutex_);
    void stop_locked() REQUIRES(binding_mutex_) EXCLUDES(mutex_);
    Started check_trust() EXCLUDES(binding_mutex_, mutex_);

    platform::GlobalShortcuts* shortcuts_;
    std::filesystem::path sender_;
    events::Emitter& emitter_;
    std::function<void(const std::string&)> on_lost_;
    Route::Kind actions_;
    platform::KeyConsent* consent_;

    Mutex binding_mutex_ ACQUIRED_BEFORE(mutex_);  // held while the binding changes
    Mutex mutex_;                                  // held while a signal is announced
    bool running_ GUARDED_BY(mutex_) = false;
    std::string hotkey_ GUARDED_BY(mutex_);
    std::string trigger_ GUARDED_BY(mutex_);
    Hold hold_ GUARDED_BY(mutex_);
};

}  // namespace app_lib::hotkey
