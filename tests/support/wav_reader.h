// Reads the 16-bit PCM mono WAV fixtures as float samples in [-1, 1).
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace app_lib::testing {

// Loads the whole file, walks its RIFF chunks and converts the first data chunk, without checking
// the format chunk; an unreadable file, a wrong header or no data chunk gives an empty vector.
inline std::vector<float> read_wav_mono16(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    std::vector<float> samples;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        return samples;
    }
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t size = u32(at + 4);
        if (bytes.compare(at, 4, "data") == 0) {
            // The loop condition keeps this subtraction from wrapping. A truncated file yields the
            // samples it has, and an odd last byte is dropped: 7 bytes give 3 samples.
            const std::size_t n = std::min<std::size_t>(size, bytes.size() - at - 8) / 2;
            for (std::size_t i = 0; i < n; ++i) {
                std::int16_t s;
                std::memcpy(&s, bytes.data() + at + 8 + 2 * i, 2);
                samples.push_back(static_cast<float>(s) / 32768.0f);
            }
            break;
        }
        // Chunks are padded to even length, so one of 5 bytes advances 14.
        at += 8 + size + (size & 1);
    }
    return samples;
}

}  // namespace app_lib::testing
