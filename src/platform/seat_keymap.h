// The keys of the paste shortcuts in the keymap the compositor gives its seat's keyboard: the user's
// layout, where V may sit on another key than in a US one. For senders of raw key codes.
#pragma once

#include <cstdint>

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

// Asks the Wayland compositor (WAYLAND_DISPLAY) for its seat's keymap and finds the keys in it, each
// first in the first layout's plain level. Fails, saying why, without a seat keyboard or a key.
Result<PasteKeyCodes> read_seat_paste_key_codes();

}  // namespace app_lib::platform
