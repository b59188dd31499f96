// SHA-256 digests (OpenSSL's libcrypto, opened at the first digest). A digest that cannot be made
// is an error to its caller, never a text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app_lib::sha256 {

// Whether digests can be made; the error names the library and why it cannot be used.
Status available();

// A digest fed piece by piece.
class Digest {
public:
    Digest();
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void add(std::string_view bytes);
    // Lower-case hex of everything added (asked once), or why the digest could not be made.
    Result<std::string> hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Lower-case hex digest of `bytes`.
Result<std::string> hex_of(std::string_view bytes);

// Lower-case hex digest of a regular file of at most `limit` bytes; anything else (a FIFO, a
// device, a directory, a larger file) is refused without waiting on it. The error is the system's
// reason, what the file is not, or why no digest can be made.
Result<std::string> of_file(const std::filesystem::path& file, std::uintmax_t limit);

}  // namespace app_lib::sha256
