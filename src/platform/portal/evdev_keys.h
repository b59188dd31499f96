// The evdev key codes the RemoteDesktop portal's NotifyKeyboardKeycode takes for the paste keys.
#pragma once

#include <linux/input-event-codes.h>

#include "platform/key_sender.h"

namespace app_lib::platform::portal {

inline int evdev_code(SyntheticKey key) {
    switch (key) {
        case SyntheticKey::Control: return KEY_LEFTCTRL;
        case SyntheticKey::Shift: return KEY_LEFTSHIFT;
        case SyntheticKey::Insert: return KEY_INSERT;
        case SyntheticKey::V: return KEY_V;
    }
    return KEY_V;
}

}  // namespace app_lib::platform::portal
