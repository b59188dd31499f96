// Test helper: reading a whole file back.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace app_lib::testing {

// The bytes of `file`; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace app_lib::testing
