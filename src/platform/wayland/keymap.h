// The keymap of the virtual keyboard: a complete xkb keymap (a minimal one of a few keys sends a
// Control that GTK ignores), compiled from the rules, model, layout, variant and options of the
// environment or the defaults, and the keys of the paste shortcuts in it; or a seat's keymap, read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <xkbcommon/xkbcommon.h>

#include "base/result.h"
#include "platform/key_sender.h"

namespace app_lib::platform::wayland {

struct KeymapNames {
    std::string rules, model, layout, variant, options;
    bool operator==(const KeymapNames&) const = default;
};

// From XKB_DEFAULT_RULES, _MODEL, _LAYOUT, _VARIANT and _OPTIONS as `variable` gives them (empty for
// unset), else evdev, pc105 and us; a variant counts only with the layout it belongs to.
KeymapNames keymap_names(const std::function<std::string(const char*)>& variable);

// A compiled keymap and the state of its modifiers as the keys sent change it.
class Keymap {
public:
    static Result<Keymap> compile(const KeymapNames& names);
    // A keymap in xkb's text form, as a seat's wl_keyboard hands it over.
    static Result<Keymap> parse(const std::string& text);

    // The keymap in xkb's text form, as the compositor takes it.
    const std::string& text() const { return text_; }
    // The evdev code of the key that types `key`'s symbol, first in the first layout's plain level.
    std::optional<std::uint32_t> evdev_code(SyntheticKey key) const;

    struct Modifiers {
        std::uint32_t depressed = 0, latched = 0, locked = 0, group = 0;
    };
    // The modifiers after the key `evdev_code` went down or up.
    Modifiers update(std::uint32_t evdev_code, bool down);

private:
    struct ContextFree {
        void operator()(xkb_context* context) const { xkb_context_unref(context); }
    };
    struct KeymapFree {
        void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
    };
    struct StateFree {
        void operator()(xkb_state* state) const { xkb_state_unref(state); }
    };
    Keymap() = default;
    // The state and the text of the compiled keymap.
    Result<Keymap> finish();

    std::unique_ptr<xkb_context, ContextFree> context_;
    std::unique_ptr<xkb_keymap, KeymapFree> keymap_;
    std::unique_ptr<xkb_state, StateFree> state_;
    std::string text_;
};

}  // namespace app_lib::platform::wayland
