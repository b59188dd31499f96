// What the commands control of the hotkey: the listener (start, restart, stop), the one-shot key
// capture and the accessibility trust (where the desktop asks a consent for the paste keys, that consent).
// hotkey::Service is the program's; tests use a fake.
#pragma once

#include <string>

#include "base/json.h"
#include "base/result.h"
#include "hotkey/native_listener.h"

namespace app_lib::hotkey {

struct CapturedKey {
    std::string code;
    std::string label;
    bool operator==(const CapturedKey&) const = default;
};

// How the hotkey reaches the program: its own listener reads the keys; a shortcut the desktop owns
// (with the trigger the desktop shows for it, once bound); the compositor's bindings, which run the
// hotkey actions with `sender`, the hotkey sender's path; or a custom shortcut of the desktop's
// settings (GNOME's), which runs the sender's toggle.
struct Route {
    enum class Kind { Keys, DesktopShortcut, CompositorBindings, CustomShortcut };
    Kind kind = Kind::Keys;
    std::string trigger;
    std::string sender;
    bool operator==(const Route&) const = default;
};

// The outcome of a start: a failure carries the active tap's code and text.
using Started = tl::expected<void, TapFailure>;

class Listener {
public:
    virtual ~Listener() = default;

    // Stops what runs, then listens for `hotkey`.
    virtual Started start(const std::string& hotkey) = 0;
    // Stops the listener and any key capture; returns when they have ended.
    virtual void stop() = 0;
    // stop(), then start().
    virtual Started update(const std::string& hotkey) = 0;
    // Like update(), but leaves a listener alone that already listens for the same text.
    virtual Started ensure(const std::string& hotkey) = 0;
    // Stops the listener and answers the next key pressed, or an error after a time-out.
    virtual Result<CapturedKey> capture_next_key() = 0;
    virtual bool trusted() = 0;
    // Asks the user for the trust where the platform can, and waits for the answer.
    virtual Status request_trust() = 0;
    virtual Route route() = 0;
};

}  // namespace app_lib::hotkey

namespace app_lib::json {

template <>
struct RecordOf<hotkey::CapturedKey> {
    static const Record<hotkey::CapturedKey>& table();
};

}  // namespace app_lib::json
