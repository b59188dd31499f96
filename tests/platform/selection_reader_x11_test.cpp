// The X selection reader against a private X server, with xclip as the other program that owns
// the clipboard.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/clipboard.h"
#include "support/eventually.h"
#include "support/private_x_server.h"
#include "support/temp_dir.h"

namespace app_lib::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string random_bytes(std::size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

class SelectionReaderX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server_.running()) GTEST_SKIP() << "needs Xvfb";
        if (std::system("command -v xclip >/dev/null") != 0) GTEST_SKIP() << "needs xclip";
    }

    // xclip takes CLIPBOARD with these bytes as `type` and serves them from the background until
    // the server ends; true once the reader sees it offered.
    bool copy(const std::string& type, const std::string& bytes) {
        const auto file = dir_.path() / "copied";
        std::ofstream(file, std::ios::binary) << bytes;
        const std::string command = "xclip -selection clipboard -t '" + type + "' -i '" + file.string() + "'";
        if (std::system(command.c_str()) != 0) return false;
        const std::string offered = type == "UTF8_STRING" ? "text/plain" : type;
        return testing::eventually([&] {
            auto types = reader_->formats(Selection::Clipboard);
            return types && std::find(types->begin(), types->end(), offered) != types->end();
        });
    }

    testing::PrivateXServer server_;
    testing::TempDir dir_;
    std::unique_ptr<SelectionReader> reader_ = create_x11_selection_reader();
};

TEST_F(SelectionReaderX11, NothingOwnedOffersNothing) {
    auto types = reader_->formats(Selection::Clipboard);
    ASSERT_TRUE(types) << types.error();
    EXPECT_TRUE(types->empty());
}

// xclip offers text as UTF8_STRING (and its aliases), which stands for text/plain.
TEST_F(SelectionReaderX11, TextIsReadAsTextPlain) {
    ASSERT_TRUE(copy("UTF8_STRING", "caf\xc3\xa9 copied"));
    auto types = reader_->formats(Selection::Clipboard);
    ASSERT_TRUE(types) << types.error();
    EXPECT_EQ(*types, std::vector<std::string>{"text/plain"});
    auto text = reader_->data(Selection::Clipboard, "text/plain", 1024);
    ASSERT_TRUE(text) << text.error().text;
    EXPECT_EQ(*text, "caf\xc3\xa9 copied");
}

// 24 MB come in chunks (ICCCM's INCR): under the limit they are read whole, past it the read ends at
// the limit, and the connection serves the next read.
TEST_F(SelectionReaderX11, ALargeImageIsReadWholeUnderTheLimitAndNoFurtherPastIt) {
    const std::string image = random_bytes(24 * 1024 * 1024);
    ASSERT_TRUE(copy("image/png", image));
    auto types = reader_->formats(Selection::Clipboard);
    ASSERT_TRUE(types) << types.error();
    EXPECT_EQ(*types, std::vector<std::string>{"image/png"});

    auto whole = reader_->data(Selection::Clipboard, "image/png", image.size());
    ASSERT_TRUE(whole) << whole.error().text;
    EXPECT_TRUE(*whole == image);

    const Clock::time_point start = Clock::now();
    auto cut = reader_->data(Selection::Clipboard, "image/png", 1024 * 1024);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().code, ReadError::TooLarge) << cut.error().text;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));

    ASSERT_TRUE(copy("UTF8_STRING", "copied next"));
    auto text = reader_->data(Selection::Clipboard, "text/plain", 1024);
    ASSERT_TRUE(text) << text.error().text;
    EXPECT_EQ(*text, "copied next");
}

}  // namespace
}  // namespace app_lib::platform
