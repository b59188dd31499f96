/*
 * Draws bytes from getrandom(2) and spells them as lower-case hexadecimal. Both text makers size a
 * buffer, have fill() overwrite it and pass its bytes through append_hex(), so no state is kept
 * between calls.
 */
#include "base/random.h"

#include <array>
#include <cerrno>
#include <random>
#include <vector>

#include <sys/random.h>

namespace app_lib::random {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void append_hex(std::string& out, std::uint8_t byte) {
    out += hex_digits[byte >> 4];
    out += hex_digits[byte & 0x0F];
}

}  // namespace

void fill(std::span<std::uint8_t> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // May deliver fewer bytes than asked, so a pass requests just the part still missing.
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    // Past this point the whole span is drawn again, including the bytes already filled.
    if (filled == bytes.size()) return;
    std::random_device device;  // the kernel's generator through another door
    for (auto& b : bytes) b = static_cast<std::uint8_t>(device());
}

std::string hex(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    fill(bytes);
    std::string out;
    out.reserve(2 * count);
    for (const auto b : bytes) append_hex(out, b);
    return out;
}

std::string uuid_v4() {
    std::array<std::uint8_t, 16> bytes{};
    fill(bytes);
    // The low four bits stay random: 0xAB becomes 0x4B.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string id;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before these bytes group the digits 8-4-4-4-12.
        if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
        append_hex(id, bytes[i]);
    }
    return id;
}

}  // namespace app_lib::random
