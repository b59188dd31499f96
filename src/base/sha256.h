// SHA-256 digests (OpenSSL).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app_lib::sha256 {

// A digest fed piece by piece.
class Digest {
public:
    Digest();
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void add(std::string_view bytes);
    // Lower-case hex of everything added; empty when the digest could not be made.
    std::string hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Lower-case hex digest of `bytes`.
std::string hex_of(std::string_view bytes);

// Lower-case hex digest of the file's contents; the error is the system's reason.
Result<std::string> of_file(const std::filesystem::path& file);

}  // namespace app_lib::sha256
