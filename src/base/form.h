// The application/x-www-form-urlencoded serializer and parser of the WHATWG URL standard.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app_lib::form {

// Letters, digits and "*-._" stay, a space becomes "+", every other byte "%XX" (upper case).
std::string serialize(const std::vector<std::pair<std::string, std::string>>& pairs);

// Pairs split at "&" (empty ones skipped), "=" optional, "+" as space, percent escapes decoded,
// invalid UTF-8 replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> parse(std::string_view query);

// The first of `names` that `pairs` hold more than once, if any.
std::optional<std::string_view> repeated_name(const std::vector<std::pair<std::string, std::string>>& pairs,
                                              std::initializer_list<std::string_view> names);

}  // namespace app_lib::form
