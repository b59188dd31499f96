/*
 * Checks how the history list is loaded, saved, trimmed and pruned, mostly against real files in
 * the fixture's data directory. Tests build plain Entries, turn them into the shared History form
 * with state::share, and compare what save_history wrote with what load_history gives back, or
 * with the raw bytes. Outcomes that have no return value, such as a damaged file set aside or a
 * failed save after pruning, are read from the log text. The HistoryListTest cases work on lists
 * in memory and need no directory.
 */
#include "store/history.h"

#include <limits>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/data_dir_fixture.h"

namespace app_lib::store::history {
namespace {

namespace chr = std::chrono;
namespace fs = std::filesystem;
using state::TranscriptionEntry;

// The timestamp comes first here but second in the struct, so the two strings are swapped on the
// way in.
TranscriptionEntry entry(std::string timestamp, std::string text = "words") {
    return {std::move(text), std::move(timestamp), 1, 100, 50, false};
}

// Each text is the entry's index, so a test can tell from the text which end of the list was cut.
Entries numbered(std::size_t count) {
    Entries list;
    for (std::size_t i = 0; i < count; ++i) list.push_back(entry("2026-01-01T00:00:00+00:00", std::to_string(i)));
    return list;
}

chr::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return chr::sys_days{chr::year{y} / chr::month{mo} / chr::day{d}} + chr::hours{h} + chr::minutes{mi} +
           chr::seconds{s};
}

using HistoryStoreTest = testing::DataDirTest;

TEST_F(HistoryStoreTest, AMissingFileLoadsEmptySilently) {
    EXPECT_TRUE(load_history().empty());
    EXPECT_EQ(log_text(), "");
}

TEST_F(HistoryStoreTest, ADamagedFileLoadsEmptyAndIsSetAsideBeforeTheNextSave) {
    // Both inputs fail to load, for different reasons: the first is well-formed JSON with a count
    // below zero, the second has a byte that is not valid UTF-8.
    const std::string refused = "[{\"text\": \"a\", \"timestamp\": \"t\", \"wordCount\": -1, \"durationMs\": 0}]";
    for (const std::string& bytes : {refused, std::string("[\"\xFF\"]")}) {
        write_file("history.json", bytes);
        EXPECT_TRUE(load_history().empty());
        // The load itself moves the file away, so the save that follows has nothing to overwrite
        // and the damaged bytes survive in the copy.
        EXPECT_FALSE(fs::exists(data_dir() / "history.json"));
        ASSERT_TRUE(save_history(state::share({entry("2026-01-01T00:00:00+00:00")})));
        const auto copies = damaged_copies("history.json");
        ASSERT_FALSE(copies.empty());
        EXPECT_EQ(read_file(copies.back()), bytes);
        EXPECT_NE(log_text().find("[app_lib::history][WARN] Moved the damaged " +
                                  (data_dir() / "history.json").string() + " aside as " + copies.back().string()),
                  std::string::npos)
            << log_text();
    }
    EXPECT_NE(log_text().find("[app_lib::history][WARN] Corrupted history JSON, resetting: "), std::string::npos)
        << log_text();
}

TEST_F(HistoryStoreTest, SaveWritesTheNewest1000PrivatelyAndLoadReadsAFileWhole) {
    const Entries list = numbered(1500);
    ASSERT_TRUE(save_history(state::share(list)));
    EXPECT_EQ(list.size(), 1500u);
    const Entries saved = load_history();
    ASSERT_EQ(saved.size(), 1000u);
    // Of texts 0 to 1499 the last 1000 stay, so the first one saved is 1500 - 1000 = 500.
    EXPECT_EQ(saved.front().text, "500");
    EXPECT_EQ(saved.back().text, "1499");
    struct stat info {};
    ASSERT_EQ(::stat(history_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The cap is applied when saving, not when loading: a file that already holds 1200 entries
    // comes back whole.
    write_file("history.json", json::to_pretty(state::to_json(numbered(1200))));
    EXPECT_EQ(load_history().size(), 1200u);
}

TEST_F(HistoryStoreTest, AThousandTenMinuteDictationsAreSavedAndLoadedBackWhole) {
    // Ten minutes spoken fast: some 2,500 words, with quotes, line breaks and letters of two bytes.
    std::string text;
    // Every fiftieth piece brings quotes and a line break, which JSON escapes to two bytes each,
    // so the file grows beyond the raw text.
    for (int i = 0; text.size() < 16'000; ++i) text += i % 50 == 49 ? "\"déjà vu\"\n" : "word ";
    Entries list;
    for (std::size_t i = 0; i < max_entries; ++i) {
        list.push_back({std::to_string(i) + text, "2026-01-01T00:00:00+00:00", 2500, 600'000, 590'000, true});
    }
    ASSERT_TRUE(save_history(state::share(list)));
    EXPECT_GT(std::filesystem::file_size(history_path()), paths::small_file_limit);
    EXPECT_EQ(load_history(), list);
    EXPECT_TRUE(damaged_copies("history.json").empty());
}

// At the real limit: what load reads is what a save may write.
TEST_F(HistoryStoreTest, SaveWritesWhatLoadReadsAndRefusesMore) {
    expect_saves_up_to(
        "history.json", file_limit,
        [](const std::string& pad) { return save_history(state::share({entry("t", pad)})); },
        [] { return load_history().at(0).text; }, "Failed to write history: ");
}

TEST_F(HistoryStoreTest, AHistoryPastItsByteLimitLeavesOutItsOldestEntriesToFit) {
    constexpr std::size_t limit = 64u << 10;
    // An entry with no text measures the fixed cost of one entry, its separator included. The
    // closing line break of a one-entry list weighs the same as the comma between two entries, so
    // the sum holds for longer lists.
    ASSERT_TRUE(save_history(state::share({entry("t", "")}), limit));
    // A list's file is 2 bytes and, per entry, this much and its text.
    const std::size_t per_entry = fs::file_size(history_path()) - 2;
    const std::string newest(1000, 'c');
    // The two newest fill the file exactly; the oldest would take it one byte past.
    const std::string second(limit - 2 - 2 * per_entry - newest.size(), 'b');
    const Entries list = {entry("t", "a"), entry("t", second), entry("t", newest)};
    ASSERT_TRUE(save_history(state::share(list), limit));
    EXPECT_EQ(fs::file_size(history_path()), limit);
    EXPECT_EQ(load_history(limit), (Entries{list[1], list[2]}));
    EXPECT_NE(log_text().find("[app_lib::history][WARN] The history would pass the 65536 bytes its file may "
                              "hold: the oldest 1 entries are left out of it"),
              std::string::npos)
        << log_text().substr(0, 300);
    EXPECT_TRUE(damaged_copies("history.json").empty());
}

TEST_F(HistoryStoreTest, SaveWritesPrettyJsonOldestFirst) {
    ASSERT_TRUE(save_history(state::share({entry("2026-01-01T00:00:00+00:00", "a")})));
    EXPECT_EQ(read_file(history_path()),
              "[\n  {\n    \"text\": \"a\",\n    \"timestamp\": \"2026-01-01T00:00:00+00:00\",\n"
              "    \"wordCount\": 1,\n    \"durationMs\": 100,\n    \"speechDurationMs\": 50,\n"
              "    \"wasCleanedUp\": false\n  }\n]");
    ASSERT_TRUE(save_history(state::share({})));
    EXPECT_EQ(read_file(history_path()), "[]");
}

TEST_F(HistoryStoreTest, SaveFailuresNameTheStep) {
    // The stream is a temporary, so the file is written and closed before save_history tries to
    // create a directory under it.
    std::ofstream(data_dir().parent_path()) << "x";  // XDG data home is a file
    EXPECT_EQ(save_history(state::share({})).error(), "Failed to create config dir: Not a directory");
}

TEST(HistoryListTest, AppendKeepsTheNewest1000) {
    History list = state::share(numbered(999));
    EXPECT_TRUE(append_entry(list, entry("t", "new-1")).empty());
    EXPECT_EQ(list.size(), 1000u);
    EXPECT_EQ(append_entry(list, entry("t", "new-2")).front()->text, "0");
    ASSERT_EQ(list.size(), 1000u);
    EXPECT_EQ(list.front()->text, "1");
    EXPECT_EQ(list.back()->text, "new-2");

    History longer = state::share(numbered(10000));
    const History dropped = append_entry(longer, entry("t", "new"));
    ASSERT_EQ(longer.size(), 1000u);
    // 10001 entries are cut to 1000 in one call: 0 to 9000 go, 9001 to 9999 stay as 999 entries,
    // and the new one is last.
    EXPECT_EQ(longer.front()->text, "9001");
    EXPECT_EQ(longer[998]->text, "9999");
    EXPECT_EQ(longer.back()->text, "new");
    EXPECT_EQ(dropped.front()->text, "0");
}

TEST(HistoryListTest, RemoveEntriesTakesEveryExactMatch) {
    History list = state::share({entry("2026-01-01T00:00:00+00:00", "a"), entry("2026-01-01T00:00:00.5+00:00", "b"),
                                 entry("2026-01-01T00:00:00+00:00", "c")});
    EXPECT_EQ(remove_entries(list, "2026-01-01T00:00:00+00:00"), 2u);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->text, "b");
    // The same instant written with Z does not match, because texts are compared and not points in
    // time.
    EXPECT_EQ(remove_entries(list, "2026-01-01T00:00:00Z"), 0u);
}

TEST_F(HistoryStoreTest, PruneWithNoRetentionChangesAndWritesNothing) {
    // Zero and negative both mean that entries are kept for good, so even one from 1990 stays.
    for (std::int64_t days : {0, -5}) {
        History list = state::share({entry("1990-01-01T00:00:00+00:00")});
        prune_history(list, days);
        EXPECT_EQ(list.size(), 1u);
    }
    EXPECT_FALSE(fs::exists(history_path()));
    EXPECT_EQ(log_text(), "");
}

TEST_F(HistoryStoreTest, PruneComparesTimestampTextsWithTheCutoff) {
    const auto whole = utc(2026, 6, 15, 12, 0, 0);  // cutoff 2026-06-08T12:00:00+00:00
    // A '.' sorts after a '+', so 12:00:00.250+00:00 comes after the cutoff 12:00:00+00:00, as it
    // does in time. The letter y sorts after the digits, so the entry with an unreadable date
    // stays.
    const Entries stored{
        entry("2026-06-01T00:00:00+00:00", "old"),
        entry("2026-06-08T12:00:00+00:00", "at cutoff second"),
        entry("2026-06-08T12:00:00.250+00:00", "same second, later"),
        entry("2026-06-10T00:00:00+00:00", "recent"),
        entry("yesterday", "letters sort last"),
    };
    History list = state::share(stored);
    prune_history(list, 7, whole);
    EXPECT_EQ(list.size(), 4u) << "an entry exactly at a whole-second cutoff is kept";

    list = state::share(stored);
    // Now the cutoff has a fraction itself, and 12:00:00+00:00 sorts before 12:00:00.120+00:00:
    // the entry at the cutoff second goes, while .250 is still later than .120.
    prune_history(list, 7, whole + chr::milliseconds{120});  // cutoff ...12:00:00.120+00:00
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->text, "same second, later");
    EXPECT_EQ(list[1]->text, "recent");
    EXPECT_EQ(list[2]->text, "letters sort last");
    EXPECT_EQ(load_history(), state::values(list)) << "the pruned list is saved";
    EXPECT_NE(log_text().find("[app_lib::history][INFO] Pruned 2 history entries older than 7 days\n"),
              std::string::npos)
        << log_text();
}

TEST_F(HistoryStoreTest, PruneThatRemovesNothingWritesNothing) {
    History list = state::share({entry("2026-06-10T00:00:00+00:00")});
    prune_history(list, 30, utc(2026, 6, 15, 0, 0, 0));
    EXPECT_FALSE(fs::exists(history_path()));
    EXPECT_EQ(log_text(), "");
}

TEST_F(HistoryStoreTest, HugeRetentionsNeitherOverflowNorRemoveRecentEntries) {
    const auto now = utc(2026, 6, 15, 0, 0, 0);
    const Entries stored{entry("0001-01-01T00:00:00+00:00"), entry("2026-01-01T00:00:00+00:00")};
    History list = state::share(stored);
    prune_history(list, 700'000, now);  // cutoff in the year 0109
    EXPECT_EQ(list.size(), 1u);
    // Cutoffs in the year 0000 and before it: nothing is older.
    for (std::int64_t days : {std::int64_t{740'000}, std::int64_t{800'000}, std::int64_t{4'000'001},
                              std::numeric_limits<std::int64_t>::max()}) {
        list = state::share(stored);
        // The largest int64 count of days cannot be turned into a duration in finer units without
        // overflow, yet the list must come through untouched.
        prune_history(list, days, now);
        EXPECT_EQ(list.size(), 2u) << days;
    }
}

TEST_F(HistoryStoreTest, APrunedListStaysPrunedWhenItsSaveFails) {
    std::ofstream(data_dir().parent_path()) << "x";  // XDG data home is a file
    History list = state::share({entry("2000-01-01T00:00:00+00:00"), entry("2026-06-14T00:00:00+00:00")});
    // The cutoff is 2026-06-14T00:00:00+00:00, exactly the second entry's timestamp, so only the
    // one from 2000 goes. The list in memory is changed although the file cannot be written.
    prune_history(list, 1, utc(2026, 6, 15, 0, 0, 0));
    EXPECT_EQ(list.size(), 1u);
    EXPECT_NE(log_text().find("[app_lib::history][WARN] Failed to save pruned history: Failed to create config "
                              "dir: Not a directory\n"),
              std::string::npos)
        << log_text();
}

}  // namespace
}  // namespace app_lib::store::history
