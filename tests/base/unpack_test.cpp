/*
 * Builds small tar archives in memory, compresses them, and checks what the unpacker leaves on
 * disk. Entries pass through a rule that picks their place, land in a staging directory, and are
 * then moved into the target, with an optional check in between. The tests cover paths and links
 * that lead outside, damaged data, limits on size and count, and the clean-up of staging after
 * success and failure.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "base/unpack.h"
#include "support/files.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"

namespace app_lib::unpack {
namespace {

namespace fs = std::filesystem;
using testing::TarBuilder;
using testing::TempDir;

void write_file(const fs::path& file, std::string_view bytes) {
    // The stream is a temporary, so the bytes are flushed and the file closed before the unpacker
    // opens it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

using testing::read_file;

// Every entry kept where it is stored.
std::optional<fs::path> keep_all(const Entry& e) { return fs::path(e.path); }

class Unpack : public ::testing::Test {
protected:
    // Overwrites the archive file and unpacks it with the request's default bounds. It does not
    // clear staging, so a test that unpacks twice removes the directory itself.
    Status unpack(std::string_view compressed, Compression compression = Compression::Bzip2, FileRule rule = keep_all) {
        write_file(archive_, compressed);
        UnpackRequest request;
        request.archive_file = archive_;
        request.compression = compression;
        request.staging_dir = staging_;
        request.rule = std::move(rule);
        return unpack_archive(request);
    }

    // Has to stay above the two paths, whose initialisers read it.
    TempDir tmp_;
    fs::path archive_ = tmp_.path() / "a.tar.x";
    // Neither "out" nor "staging" exists at the start, so unpacking has to create both levels.
    fs::path staging_ = tmp_.path() / "out" / "staging";
};

TEST_F(Unpack, BzipAndGzipArchivesUnpackDirectoriesAndFiles) {
    TarBuilder tar;
    // The last name starts with "./" and its "sub" directory has no entry of its own, so the
    // unpacker has to normalise the path and create the parent.
    tar.directory("model/").file("model/tokens.txt", "a 0\n").file("./model/sub/big.bin", std::string(300000, 'x'));
    for (const auto& [compressed, kind] : {std::pair{testing::bzip2(tar.tar()), Compression::Bzip2},
                                           std::pair{testing::gzip(tar.tar()), Compression::Gzip}}) {
        // Without this the gzip pass could succeed on files left by the bzip2 pass.
        fs::remove_all(staging_);
        ASSERT_TRUE(unpack(compressed, kind));
        EXPECT_EQ(read_file(staging_ / "model/tokens.txt"), "a 0\n");
        EXPECT_EQ(read_file(staging_ / "model/sub/big.bin"), std::string(300000, 'x'));
    }
}

TEST_F(Unpack, ConcatenatedStreamsAreReadInTurn) {
    TarBuilder first, second;
    first.file("one.txt", "1");
    second.file("two.txt", "2");
    // A reader that stopped at the end of the first compressed stream would miss two.txt.
    ASSERT_TRUE(unpack(testing::bzip2(first.entries()) + testing::bzip2(second.tar())));
    EXPECT_EQ(read_file(staging_ / "one.txt"), "1");
    EXPECT_EQ(read_file(staging_ / "two.txt"), "2");
    fs::remove_all(staging_);
    ASSERT_TRUE(unpack(testing::gzip(first.entries()) + testing::gzip(second.tar()), Compression::Gzip));
    EXPECT_EQ(read_file(staging_ / "two.txt"), "2");
}

TEST_F(Unpack, PathsLeavingTheStagingDirectoryAreRefusedAndTheRestUnpacks) {
    TarBuilder tar;
    // Link targets count from the link's own directory. "../../kept.txt" stays inside from lib/sub
    // but leaves from lib. "here" points at its own directory, so "here/.." reads as staging but
    // resolves to its parent. Likewise here/sub/up would land at sub/up, where two steps up lead
    // outside; that is why "sub/up" is among the absent names below.
    tar.file("../escaped.txt", "no")
        .file("a/../../escaped2.txt", "no")
        .file("/tmp-absolute.txt", "no")
        .symlink("up", "../..")
        .symlink("abs", "/etc")
        .symlink("ok-link", "kept.txt")
        .symlink("lib/x.so", "../lib/x.so.0")
        .symlink("lib/sub/top", "../../kept.txt")
        .symlink("lib/out", "../../kept.txt")
        .symlink("lib/around", "../lib/../../kept.txt")
        .symlink("here", ".")
        .symlink("here-parent", "here/..")
        .symlink("here/sub/up", "../../kept.txt")
        .hardlink("hard", "kept.txt")
        .file("kept.txt", "yes");
    // A refused entry is skipped and does not fail the archive. kept.txt comes last, so its
    // presence shows that unpacking went on past the refusals.
    ASSERT_TRUE(unpack(testing::bzip2(tar.tar())));
    EXPECT_EQ(read_file(staging_ / "kept.txt"), "yes");
    EXPECT_EQ(fs::read_symlink(staging_ / "ok-link"), "kept.txt");
    // Links with ".." that stay inside are kept as they are.
    EXPECT_EQ(fs::read_symlink(staging_ / "lib/x.so"), "../lib/x.so.0");
    EXPECT_EQ(fs::read_symlink(staging_ / "lib/sub/top"), "../../kept.txt");
    // ".." that another link could carry outside is refused.
    for (const char* absent : {"up", "abs", "hard", "lib/out", "lib/around", "here-parent", "sub/up"}) {
        // symlink_status looks at the link itself. A plain exists would follow it and report a
        // dangling link as absent, hiding one that was wrongly created.
        EXPECT_FALSE(fs::exists(fs::symlink_status(staging_ / absent))) << absent;
    }
    // Nothing anywhere else in the temporary tree but the archive and the staging directory.
    std::vector<fs::path> outside;
    for (const auto& e : fs::recursive_directory_iterator(tmp_.path())) {
        // Paths that begin with the staging path are inside it; its parent "out" is allowed
        // because unpacking creates it.
        if (e.path() != archive_ && e.path() != staging_.parent_path() &&
            e.path().string().rfind(staging_.string(), 0) != 0) {
            outside.push_back(e.path());
        }
    }
    EXPECT_THAT(outside, ::testing::IsEmpty());
    EXPECT_FALSE(fs::exists("/tmp-absolute.txt"));
}

TEST_F(Unpack, TheRuleChoosesWhatIsKeptAndWhere) {
    TarBuilder tar;
    tar.directory("top/").file("top/bin/tool", "#!", 0755).file("top/readme", "r").symlink("top/lib.so", "lib.so.1");
    // Returning nullopt drops an entry, and a path gives its new place: top/bin/tool becomes tool,
    // directly under staging.
    const auto flat = [](const Entry& e) -> std::optional<fs::path> {
        if (e.type == EntryType::Directory || e.path.ends_with("readme")) return std::nullopt;
        return fs::path(e.path).filename();
    };
    ASSERT_TRUE(unpack(testing::bzip2(tar.tar()), Compression::Bzip2, flat));
    EXPECT_EQ(read_file(staging_ / "tool"), "#!");
    // The rule moves the link, but its stored target stays as it was.
    EXPECT_EQ(fs::read_symlink(staging_ / "lib.so"), "lib.so.1");
    EXPECT_FALSE(fs::exists(staging_ / "readme"));
    EXPECT_FALSE(fs::exists(staging_ / "top"));
    // A rule handing back a path that leaves the staging directory is refused too.
    fs::remove_all(staging_);
    ASSERT_TRUE(unpack(testing::bzip2(tar.tar()), Compression::Bzip2,
                       [](const Entry&) { return std::optional<fs::path>("../x"); }));
    EXPECT_FALSE(fs::exists(staging_.parent_path() / "x"));
}

TEST_F(Unpack, DamagedArchivesFailWithTheirReason) {
    // Noise hardly compresses, so a.bin fills nearly the whole archive, and damage or a cut at the
    // middle falls inside it and not in b.txt.
    std::string noise(2'000'000, '\0');
    std::uint32_t x = 1;
    // The multiplication wraps at 32 bits and the top byte is taken. From x = 1 the first step
    // gives 1015568748, whose top byte is 60. The fixed start makes the bytes the same on every
    // run.
    for (char& c : noise) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    TarBuilder tar;
    tar.file("a.bin", noise).file("b.txt", "b");
    const std::string good = testing::bzip2(tar.tar());
    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 0x55;

    // The values are matched to the request's fields by position, so reordering those fields would
    // break this line.
    auto missing = UnpackRequest{tmp_.path() / "missing.tar.bz2", Compression::Bzip2, staging_, keep_all};
    EXPECT_EQ(unpack_archive(missing).error(), "Failed to open archive: No such file or directory");

    // Damage inside an entry names that entry. Input that fails before the first header is read
    // can only be reported as a failure to read the tar.
    const std::pair<std::string, std::string> cases[] = {
        {flipped, "Failed to extract a.bin: bzip2 data error"},
        {good.substr(0, good.size() / 2), "Failed to extract a.bin: unexpected end of compressed data"},
        {"not compressed at all", "Failed to read tar: bzip2 data error"},
    };
    for (const auto& [bytes, error] : cases) {
        auto result = unpack(bytes);
        ASSERT_FALSE(result) << error;
        EXPECT_THAT(result.error(), ::testing::HasSubstr(error));
    }
}

TEST(UnpackMove, EntriesReplaceTheirNamesakesAndStagingGoes) {
    TempDir tmp;
    const fs::path staging = tmp.path() / ".staging", target = tmp.path() / "target";
    fs::create_directories(staging / "model");
    fs::create_directories(target / "model");
    write_file(staging / "model/new.txt", "new");
    write_file(target / "model/old.txt", "old");
    write_file(target / "other.txt", "other");
    ASSERT_TRUE(move_into_place(staging, target));
    EXPECT_EQ(read_file(target / "model/new.txt"), "new");
    EXPECT_FALSE(fs::exists(target / "model/old.txt"));
    EXPECT_EQ(read_file(target / "other.txt"), "other");
    EXPECT_FALSE(fs::exists(staging));
    // The replaced directory must not survive under this name either.
    EXPECT_FALSE(fs::exists(target / ".model.old"));
}

TEST_F(Unpack, IntoPlaceClearsOldStagingAndLeavesNoneWhenTheCheckRefuses) {
    TarBuilder tar;
    tar.file("model/tokens.txt", "new");
    write_file(archive_, testing::bzip2(tar.tar()));
    const fs::path target = tmp_.path() / "target";
    fs::create_directories(target / "model");
    write_file(target / "model/tokens.txt", "old");
    // If old staging were not cleared, this directory would show up in the names the check
    // collects.
    fs::create_directories(staging_ / "leftover");
    // The compression is not set here, so the bzip2 archive written above relies on the request's
    // default.
    UnpackRequest request;
    request.archive_file = archive_;
    request.staging_dir = staging_;
    request.rule = keep_all;

    std::vector<std::string> seen;
    // The check runs once the archive is unpacked but before anything moves, so its refusal leaves
    // the target as it was. Its error comes back unchanged.
    const auto refuse = [&](const fs::path& staging) -> Status {
        for (const auto& entry : fs::directory_iterator(staging)) seen.push_back(entry.path().filename().string());
        return fail("not complete");
    };
    EXPECT_EQ(unpack_into_place(request, target, refuse).error(), "not complete");
    EXPECT_EQ(seen, std::vector<std::string>{"model"});
    EXPECT_FALSE(fs::exists(staging_));
    EXPECT_EQ(read_file(target / "model/tokens.txt"), "old");

    // The same request works again after the refusal, this time without a check.
    ASSERT_TRUE(unpack_into_place(request, target));
    EXPECT_EQ(read_file(target / "model/tokens.txt"), "new");
    EXPECT_FALSE(fs::exists(staging_));
}

TEST_F(Unpack, AnArchivePastItsBoundsFailsAndLeavesNothingBehind) {
    struct Case {
        std::string name;
        std::string archive;
        Compression compression;
        std::uint64_t max_bytes;
        std::size_t max_entries;
        std::string error;  // empty: it unpacks
    };
    // Takes the builder by value, so at_the_bound can serve two cases.
    const auto bzip2_of = [](TarBuilder tar) { return testing::bzip2(tar.tar()); };
    TarBuilder at_the_bound, many, at_the_real_count, claiming;
    // One directory and two files make 3 entries, and 600 + 400 make 1000 bytes. Both bounds are
    // inclusive: 1000 passes and 999 fails by a single byte.
    at_the_bound.directory("model/")
        .file("model/a.bin", std::string(600, 'a'))
        .file("model/b.bin", std::string(400, 'b'));
    for (int i = 0; i < 10; ++i) many.file("model/f" + std::to_string(i), "x");
    // The loop includes its end value, so it adds one entry more than the limit. The entries
    // repeat one directory, so the limit counts entries and not distinct paths.
    for (std::size_t i = 0; i <= max_archive_entries; ++i) at_the_real_count.directory("model/");
    // The entry claims 2^50 bytes, about 1.1 million GB. Its case sets the byte bound to the
    // largest 64-bit value, so only the check against free space can refuse it.
    claiming.directory("model/").claimed_file("model/huge.bin", std::uint64_t{1} << 50);
    const std::vector<Case> cases = {
        {"at the size bound", bzip2_of(at_the_bound), Compression::Bzip2, 1000, 3, ""},
        {"past the size bound", bzip2_of(at_the_bound), Compression::Bzip2, 999, 3,
         "The archive unpacks to more than 999 bytes"},
        {"past the count bound", bzip2_of(many), Compression::Bzip2, 1000, 9, "The archive has more than 9 entries"},
        {"past the real count bound", testing::gzip(at_the_real_count.tar()), Compression::Gzip, max_unpacked_bytes,
         max_archive_entries, "The archive has more than 10000 entries"},
        {"past the free space", bzip2_of(claiming), Compression::Bzip2, UINT64_MAX, 3,
         "The archive unpacks to more than the "},
    };
    const fs::path target = tmp_.path() / "target";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A model directory left by the passing case would break the later checks that none
        // exists.
        fs::remove_all(target);
        write_file(archive_, c.archive);
        UnpackRequest request;
        request.archive_file = archive_;
        request.compression = c.compression;
        request.staging_dir = staging_;
        request.rule = keep_all;
        request.max_total_bytes = c.max_bytes;
        request.max_entries = c.max_entries;
        const Status done = unpack_into_place(request, target);
        // Holds for the case that succeeds as well as for those that fail.
        EXPECT_FALSE(fs::exists(staging_));
        if (c.error.empty()) {
            ASSERT_TRUE(done) << done.error();
            EXPECT_EQ(fs::file_size(target / "model/a.bin"), 600u);
            continue;
        }
        ASSERT_FALSE(done);
        // Only the start is compared, because the free space named in one message depends on the
        // machine.
        EXPECT_THAT(done.error(), ::testing::StartsWith(c.error));
        EXPECT_FALSE(fs::exists(target / "model"));
    }
}

TEST(UnpackPaths, SafeRelativePaths) {
    // A ".." component is refused even where the path would stay inside, as in "a/../b", while
    // "..b" is an ordinary name. "./" names the root itself and gives an empty path, which is not
    // a refusal.
    const std::pair<const char*, std::optional<fs::path>> cases[] = {
        {"a/b", fs::path("a/b")}, {"./a//b/", fs::path("a/b")}, {"./", fs::path()},          {"a/../b", std::nullopt},
        {"..", std::nullopt},     {"/a", std::nullopt},         {"a/..b", fs::path("a/..b")}};
    for (const auto& [path, expected] : cases) EXPECT_EQ(safe_relative_path(path), expected) << path;
}

}  // namespace
}  // namespace app_lib::unpack
