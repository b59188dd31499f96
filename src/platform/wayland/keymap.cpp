/*
 * Builds an xkb keymap either from rule names or from keymap text, then looks up keys and tracks
 * modifiers in it. Both factories fill a local object's context and keymap and end in the same
 * last step, which adds the modifier state and the serialised text, so a Keymap handed to a caller
 * has all four. Lookups read the immutable keymap alone, while updates change the state, so their
 * order matters. Codes cross the interface as evdev numbers and are shifted by 8 at the edge.
 */
#include "platform/wayland/keymap.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <fmt/format.h>

namespace app_lib::platform::wayland {
namespace {

// evdev numbers keys 8 below xkb's keycodes.
constexpr std::uint32_t evdev_offset = 8;

xkb_keysym_t keysym_of(SyntheticKey key) {
    switch (key) {
        case SyntheticKey::Control: return XKB_KEY_Control_L;
        case SyntheticKey::Shift: return XKB_KEY_Shift_L;
        case SyntheticKey::Insert: return XKB_KEY_Insert;
        case SyntheticKey::V: break;
    }
    // Lowercase v sits on the plain level of a usual Latin layout, so the lookup finds it without
    // Shift.
    return XKB_KEY_v;
}

bool types_at(xkb_keymap* keymap, xkb_keycode_t code, xkb_layout_index_t layout, xkb_level_index_t level,
              xkb_keysym_t wanted) {
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap, code, layout, level, &syms);
    // A level may hold several symbols or none; with a count of 0 the loop is skipped and `syms`
    // is never read.
    for (int i = 0; i < count; ++i) {
        if (syms[i] == wanted) return true;
    }
    return false;
}

}  // namespace

KeymapNames keymap_names(const std::function<std::string(const char*)>& variable) {
    auto or_default = [&](const char* name, const char* fallback) {
        std::string value = variable(name);
        return value.empty() ? std::string(fallback) : value;
    };
    KeymapNames names{or_default("XKB_DEFAULT_RULES", "evdev"), or_default("XKB_DEFAULT_MODEL", "pc105"),
                      variable("XKB_DEFAULT_LAYOUT"), "", variable("XKB_DEFAULT_OPTIONS")};
    if (names.layout.empty()) {
        names.layout = "us";
    } else {
        // Read only here, so a variant set without a layout is dropped and not applied to "us".
        names.variant = variable("XKB_DEFAULT_VARIANT");
    }
    return names;
}

Result<Keymap> Keymap::compile(const KeymapNames& names) {
    Keymap keymap;
    // The flag keeps libxkbcommon from reading the XKB_DEFAULT_* variables itself; the names
    // passed in decide.
    keymap.context_.reset(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!keymap.context_) return fail("Cannot start libxkbcommon.");
    // Holds bare pointers into `names`, which must outlive the compile call below.
    const xkb_rule_names rule_names{names.rules.c_str(), names.model.c_str(), names.layout.c_str(),
                                    names.variant.c_str(), names.options.c_str()};
    keymap.keymap_.reset(xkb_keymap_new_from_names(keymap.context_.get(), &rule_names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap.keymap_) {
        return fail(
            fmt::format("Cannot compile the keymap of layout \"{}\" (variant \"{}\", model \"{}\", rules \"{}\").",
                        names.layout, names.variant, names.model, names.rules));
    }
    return keymap.finish();
}

Result<Keymap> Keymap::parse(const std::string& text) {
    Keymap keymap;
    keymap.context_.reset(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!keymap.context_) return fail("Cannot start libxkbcommon.");
    keymap.keymap_.reset(xkb_keymap_new_from_string(keymap.context_.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                    XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap.keymap_) return fail("Cannot read the seat's keymap.");
    return keymap.finish();
}

Result<Keymap> Keymap::finish() {
    Keymap& keymap = *this;
    keymap.state_.reset(xkb_state_new(keymap.keymap_.get()));
    char* text = xkb_keymap_get_as_string(keymap.keymap_.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!keymap.state_ || text == nullptr) return fail("Cannot write the keymap out.");
    keymap.text_ = text;
    // libxkbcommon allocates the string with malloc and leaves it to the caller, hence free and
    // not delete.
    std::free(text);
    // The unique_ptr members make Keymap move-only, and this is a reference to *this, so the move
    // must be explicit; the object finish() was called on is left empty.
    return std::move(keymap);
}

std::optional<std::uint32_t> Keymap::evdev_code(SyntheticKey key) const {
    xkb_keymap* keymap = keymap_.get();
    const xkb_keysym_t wanted = keysym_of(key);
    // Starting at 8 or above keeps the subtraction below from wrapping around: xkb code 37 gives
    // evdev 29, but code 5 would give a huge number.
    const xkb_keycode_t first = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap), evdev_offset);
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
    // The first layout's plain level first, then any layout and level.
    for (xkb_keycode_t code = first; code <= last; ++code) {
        if (types_at(keymap, code, 0, 0, wanted)) return code - evdev_offset;
    }
    // A match here may need a modifier or another layout to type the symbol, and the returned code
    // does not tell which.
    for (xkb_keycode_t code = first; code <= last; ++code) {
        for (xkb_layout_index_t layout = 0; layout < xkb_keymap_num_layouts_for_key(keymap, code); ++layout) {
            for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(keymap, code, layout); ++level) {
                if (types_at(keymap, code, layout, level, wanted)) return code - evdev_offset;
            }
        }
    }
    return std::nullopt;
}

Keymap::Modifiers Keymap::update(std::uint32_t evdev_code, bool down) {
    xkb_state* state = state_.get();
    // The state counts on matching calls: a modifier key reported down stays in the depressed mask
    // until its up is reported too.
    xkb_state_update_key(state, evdev_code + evdev_offset, down ? XKB_KEY_DOWN : XKB_KEY_UP);
    return {xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED),
            xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED),
            xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED),
            xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE)};
}

}  // namespace app_lib::platform::wayland
