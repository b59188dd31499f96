/*
 * Checks three routes to a SHA-256 digest, a whole string, pieces added in turn and a file on
 * disk, against one table of known values. The second test gives the file reader paths it has to
 * refuse and compares the exact error texts. In the first test a failed digest becomes a marked
 * string, so a mismatch prints the reason.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <utility>

#include "base/sha256.h"
#include "support/temp_dir.h"

namespace app_lib::sha256 {
namespace {

std::string byte_ramp(std::size_t repeats) {
    std::string out;
    for (std::size_t r = 0; r < repeats; ++r) {
        // 300 repeats give 76,800 bytes, which is past one block of 65,536 and ends inside the
        // second.
        for (int b = 0; b < 256; ++b) out += static_cast<char>(b);
    }
    return out;
}

// The digest, or its error marked as one.
std::string shown(const Result<std::string>& digest) { return digest ? *digest : "error: " + digest.error(); }

struct Case {
    const char* name;
    std::string bytes;
    const char* hex;
};

// Known digests: the empty input, a short text, and inputs longer than the file reader's 64 KiB block,
// one of them with every byte value including NUL.
const Case cases[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"200000 a", std::string(200000, 'a'), "2287d207f24a941ff3b56c04c8a25ad56b63e3023207b3bb5b4ac0c9869d74be"},
    {"byte ramp", byte_ramp(300), "f8b0585eb91f58c007a5634362c9f90d8543822c113f702523bc7b73408a9392"},
};

TEST(Sha256, WholePiecesAndFilesGiveTheKnownDigest) {
    testing::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown(hex_of(c.bytes)), c.hex);

        Digest pieces;
        // Seven does not divide SHA-256's 64-byte block, so pieces straddle block boundaries.
        // substr cuts the last piece short, and the empty input adds no piece at all.
        for (std::size_t at = 0; at < c.bytes.size(); at += 7) pieces.add(std::string_view(c.bytes).substr(at, 7));
        EXPECT_EQ(shown(pieces.hex()), c.hex);

        const auto file = dir.path() / "input.bin";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is read back.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        // The limit equals the file's size, so a file exactly at the limit has to pass.
        EXPECT_EQ(shown(of_file(file, c.bytes.size())), c.hex);
    }
}

TEST(Sha256, OnlyARegularFileWithinTheLimitIsDigested) {
    testing::TempDir dir;
    const auto fifo = dir.path() / "fifo";
    // Opening a FIFO that has no writer blocks a plain read, so a reader that did so would hang
    // here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto small = dir.path() / "small";
    std::ofstream(small) << "four";
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {dir.path() / "absent", "No such file or directory"},
        {dir.path(), "Not a regular file"},
        {"/dev/zero", "Not a regular file"},
        {fifo, "Not a regular file"},
        {small, "file is larger than 3 bytes"},
    };
    for (const auto& [file, error] : cases) {
        const auto digest = of_file(file, 3);
        ASSERT_FALSE(digest) << file;
        EXPECT_EQ(digest.error(), error) << file;
    }
}

}  // namespace
}  // namespace app_lib::sha256
