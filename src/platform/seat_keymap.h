// The keys of the paste shortcuts in the keymap the compositor gives its seat's keyboard: the user's
// layout, where V may sit on another key than in a US one. For senders of raw key codes.
#pragma once

#include <cstdint>
#include <memory>

#include "base/result.h"
#include "platform/key_sender.h"

namespace app_lib::platform {

// Evdev key codes, by synthetic key.
struct PasteKeyCodes {
    std::uint32_t control = 0, shift = 0, insert = 0, v = 0;
    std::uint32_t of(SyntheticKey key) const;
};

// The evdev codes of the US layout.
PasteKeyCodes us_paste_key_codes();

// The seat's keyboard of the Wayland compositor (WAYLAND_DISPLAY) on a connection kept open: the
// compositor sends a new keymap when the layout changes, so a read costs one round trip instead of a
// new client (KWin took 1.5 s to answer one). One caller at a time.
class SeatKeymap {
public:
    SeatKeymap();
    ~SeatKeymap();
    SeatKeymap(const SeatKeymap&) = delete;
    SeatKeymap& operator=(const SeatKeymap&) = delete;

    // The paste keys in the keymap the compositor sent last, each first in the first layout's plain
    // level. Connects at the first call and after a connection that failed. Fails, saying why,
    // without a seat keyboard or a key.
    Result<PasteKeyCodes> paste_key_codes();

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace app_lib::platform
