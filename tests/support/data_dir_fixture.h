// Fixture for store tests: a private data directory (XDG_DATA_HOME) and a log file to read back.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "base/result.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace app_lib::testing {

class DataDirTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(log::init(tmp_.path() / "logs")); }

    std::filesystem::path data_dir() const { return tmp_.path() / "data" / "com.bransel.tts"; }

    // Everything logged since SetUp.
    std::string log_text() const { return read_file(tmp_.path() / "logs" / log::file_name()); }

    static std::string read_file(const std::filesystem::path& p) { return testing::read_file(p); }

    void write_file(const std::string& name, const std::string& bytes) const {
        std::filesystem::create_directories(data_dir());
        std::ofstream(data_dir() / name, std::ios::binary) << bytes;
    }

    // The copies of `name` that a load set aside as damaged, oldest first.
    std::vector<std::filesystem::path> damaged_copies(const std::string& name) const {
        std::vector<std::filesystem::path> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(data_dir(), ec)) {
            if (e.path().filename().string().starts_with(name + ".damaged-")) out.push_back(e.path());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // A store's save against its load's `limit`: a value whose `padding` makes the file exactly `limit`
    // bytes loads back whole; one byte more is refused (the error names the size) and the file kept.
    void expect_saves_up_to(const std::string& name, std::size_t limit,
                            const std::function<Status(const std::string& padding)>& save,
                            const std::function<std::string()>& load, const std::string& write_failed) const {
        SCOPED_TRACE(name);
        ASSERT_TRUE(save(""));
        const std::filesystem::path file = data_dir() / name;
        const std::string fits(limit - std::filesystem::file_size(file), 'x');
        ASSERT_TRUE(save(fits));
        const std::string saved = read_file(file);
        EXPECT_EQ(saved.size(), limit);
        EXPECT_EQ(load(), fits);
        EXPECT_TRUE(damaged_copies(name).empty());

        auto refused = save(fits + "x");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(),
                  fmt::format("{}{} bytes, more than the {} the file may hold", write_failed, limit + 1, limit));
        EXPECT_TRUE(read_file(file) == saved);
    }

    TempDir tmp_;
    ScopedEnv data_home_{"XDG_DATA_HOME", (tmp_.path() / "data").string()};
};

}  // namespace app_lib::testing
