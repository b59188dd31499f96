// Random bytes from the kernel's generator, and the texts made from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace app_lib::random {

// Fills `bytes` from getrandom(2), falling back on std::random_device when it fails.
void fill(std::span<std::uint8_t> bytes);

// `count` random bytes as lower-case hexadecimal (2 x count digits).
std::string hex(std::size_t count);

// A version-4 UUID in its lower-case hyphenated form.
std::string uuid_v4();

}  // namespace app_lib::random
