// Builds small tar archives (ustar) in memory and compresses them with bzip2 or gzip, so tests
// can serve and unpack archives of their own making.
#pragma once

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib::testing {

class TarBuilder {
public:
    TarBuilder& directory(std::string_view path) { return entry(path, '5', "", "", 0755); }
    TarBuilder& file(std::string_view path, std::string_view contents, unsigned mode = 0644) {
        return entry(path, '0', contents, "", mode);
    }
    TarBuilder& symlink(std::string_view path, std::string_view target) { return entry(path, '2', "", target, 0777); }
    TarBuilder& hardlink(std::string_view path, std::string_view target) { return entry(path, '1', "", target, 0644); }
    // A file's header claiming `size` bytes (in base-256, so past the octal field's 8 GiB) with
    // none of them following: what a reader refuses from the header alone.
    TarBuilder& claimed_file(std::string_view path, std::uint64_t size) { return entry(path, '0', "", "", 0644, size); }

    // The archive with its two closing zero blocks.
    std::string tar() const { return data_ + std::string(1024, '\0'); }
    // Entries only, without the end blocks (to join archives).
    const std::string& entries() const { return data_; }

private:
    TarBuilder& entry(std::string_view path, char type, std::string_view contents, std::string_view link, unsigned mode,
                      std::optional<std::uint64_t> claimed_size = std::nullopt) {
        char header[512] = {};
        std::memcpy(header, path.data(), std::min<std::size_t>(path.size(), 100));
        std::snprintf(header + 100, 8, "%07o", mode);
        std::snprintf(header + 108, 8, "%07o", 0u);
        std::snprintf(header + 116, 8, "%07o", 0u);
        std::snprintf(header + 124, 12, "%011o", static_cast<unsigned>(contents.size()));
        if (claimed_size) {
            std::memset(header + 124, 0, 12);
            header[124] = static_cast<char>(0x80);
            for (int i = 0; i < 8; ++i) header[135 - i] = static_cast<char>((*claimed_size >> (8 * i)) & 0xFF);
        }
        std::snprintf(header + 136, 12, "%011o", 0u);
        std::memset(header + 148, ' ', 8);
        header[156] = type;
        std::memcpy(header + 157, link.data(), std::min<std::size_t>(link.size(), 100));
        std::memcpy(header + 257, "ustar", 6);
        std::memcpy(header + 263, "00", 2);
        unsigned sum = 0;
        for (unsigned char c : header) sum += c;
        std::snprintf(header + 148, 8, "%06o", sum);
        data_.append(header, 512);
        data_.append(contents);
        data_.append((512 - contents.size() % 512) % 512, '\0');
        return *this;
    }

    std::string data_;
};

inline std::string bzip2(std::string_view data) {
    std::string out(data.size() + data.size() / 100 + 600, '\0');
    unsigned length = static_cast<unsigned>(out.size());
    BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()), static_cast<unsigned>(data.size()), 9,
                             0, 0);
    out.resize(length);
    return out;
}

inline std::string gzip(std::string_view data) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace app_lib::testing
