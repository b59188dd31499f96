// Key codes, the text key ids made from them ("KeyA", "MetaLeft", "Space", ...) and their labels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib::key_codes {

// Key ids are named after the key code table of the keyboard tap; codes without an id
// (and every code of 127 and above) give "Unknown_" followed by the decimal code.
std::string keycode_to_id(std::uint16_t code);

// The key code whose id this is ("Unknown_" ids included); none for ids that no code gives.
std::optional<std::uint16_t> id_to_keycode(std::string_view id);

// The short label shown for a key id ("Cmd", "A", "1", "Up", ...); other ids are their own label.
std::string id_to_label(std::string_view id);

}  // namespace app_lib::key_codes
