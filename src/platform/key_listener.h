// System-wide keyboard observation: a listener thread that reports every key going down or up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace app_lib::platform {

struct KeyEvent {
    enum class Kind { Down, Up };
    Kind kind = Kind::Down;
    // Key code of the key table in base/key_codes.h.
    std::uint16_t code = 0;
};

struct KeyListenerHandlers {
    std::function<void(const KeyEvent&)> on_event;
    // The keyboard source went away (e.g. the display connection broke); no more events follow.
    std::function<void(const std::string& reason)> on_lost;
};

// One listening session. Handlers run on the listener's own thread, one call at a time, and
// never after stop() has returned. Destroying a listener stops it.
class KeyListener {
public:
    virtual ~KeyListener() = default;
    // Starts the thread `thread_name`; returns once events are being received, or why they cannot.
    // `withheld`: key codes of a combination whose keys, while it is held, reach this listener
    // only and not the focused application, as far as the platform allows (empty: none).
    virtual Status start(const std::string& thread_name, KeyListenerHandlers handlers,
                         const std::vector<std::uint16_t>& withheld) = 0;
    // Asks the thread to end and waits for it. From a handler it only asks.
    virtual void stop() = 0;
};

class KeyInput {
public:
    virtual ~KeyInput() = default;
    virtual std::unique_ptr<KeyListener> create_listener() = 0;
    // Whether this process may observe every key and synthesise keys (the accessibility trust).
    virtual bool trusted() = 0;
};

// X11: XInput 2.1+ raw key events on the root window, over a display connection of its own.
std::unique_ptr<KeyInput> create_x11_key_input();

}  // namespace app_lib::platform
