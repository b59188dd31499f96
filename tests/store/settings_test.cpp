/*
 * Runs the loads and saves of the settings, snippets, dictionary and auth stores, and in one table
 * also the history, against real files in a private data directory. Most tests put bytes in a
 * store's place, call its load, and then judge the returned value, the log text and the copies
 * found under a `.damaged-` name. In the recovery tests the load comes before the save, since it
 * is the load that moves an unusable file out of the way. Further tests cover file modes, size
 * limits, error texts, and the rewriting of old model names, hotkeys and blank device ids.
 */
#include "store/settings.h"

#include <chrono>
#include <functional>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/build_settings.h"
#include "store/history.h"
#include "support/data_dir_fixture.h"
#include "support/file_modes.h"

namespace app_lib::store::settings {
namespace {

namespace fs = std::filesystem;
using state::AuthState;
using state::AuthStatus;
using state::DictionaryEntry;
using state::Settings;
using state::SnippetEntry;

// The fixed 4 is the UUID version and [89ab] its variant bits. Only lower-case hex matches, so an
// id in capitals would fail.
const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// Keeps the permission bits alone, so that results compare with plain values such as 0600. A
// failed stat does not stop the test: `info` is zeroed, so the caller then gets 0.
unsigned mode_of(const fs::path& p) {
    struct stat info {};
    EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
    return info.st_mode & 0777;
}

class SettingsStoreTest : public testing::DataDirTest {
protected:
    // Writes a settings.json from the defaults with some members replaced.
    void write_settings(const json::Json& changes) {
        // Starting from the full defaults leaves no member missing, so a load reacts to the
        // changed members and not to an incomplete file.
        json::Json doc = state::to_json(Settings::defaults());
        for (const auto& [key, value] : changes.items()) doc[key] = value;
        write_file("settings.json", json::to_pretty(doc));
    }
};

// The new device id is random, so its form is all that can be checked. Callers use this wherever
// auth.json gave the load nothing to keep.
void expect_locked_with_new_device(const AuthState& auth) {
    EXPECT_EQ(auth.status, AuthStatus::Locked);
    EXPECT_EQ(auth.entitlement_status, "inactive");
    EXPECT_TRUE(std::regex_match(auth.device_id, uuid_v4)) << auth.device_id;
}

// The fixture makes the data directory only in write_file, so here it does not exist. A missing
// file is no damage: nothing is logged, and the last check shows that even the new device id is
// not written to disk.
TEST_F(SettingsStoreTest, WithoutADataDirectoryEveryLoadFallsBackSilently) {
    EXPECT_EQ(load_settings(), Settings::defaults());
    EXPECT_EQ(load_snippets(), default_snippets());
    EXPECT_TRUE(load_dictionary().empty());
    expect_locked_with_new_device(load_auth_state());
    EXPECT_EQ(log_text(), "");
    EXPECT_FALSE(fs::exists(data_dir()));
}

TEST_F(SettingsStoreTest, DamagedFilesFallBackWithAWarningAndAreSetAsideBeforeTheNextSave) {
    // Three kinds of damage: valid JSON with a number where text belongs, JSON that breaks off,
    // and an object that lacks members. Each must end in the same fallback and the same kind of
    // copy.
    const std::pair<std::string, std::string> damaged[] = {
        {"snippets.json", "[{\"trigger\": 1, \"expansion\": \"x\"}]"},
        {"dictionary.json", "{\"from\": "},
        {"auth.json", "{\"status\": \"Locked\"}"},
    };
    for (const auto& [name, bytes] : damaged) write_file(name, bytes);
    write_file("settings.json", "");  // zero bytes: nothing to keep, it stays

    EXPECT_EQ(load_settings(), Settings::defaults());
    EXPECT_EQ(load_snippets(), default_snippets());
    EXPECT_TRUE(load_dictionary().empty());
    expect_locked_with_new_device(load_auth_state());

    // The warnings are searched for by their beginnings only, because a detail that varies with
    // the damage follows the colon. The empty settings.json is warned about too, although it is
    // not moved.
    const std::string log = log_text();
    for (const char* warning : {"[app_lib::settings][WARN] Corrupted settings JSON, using defaults: ",
                                "[app_lib::settings][WARN] Corrupted snippets JSON, resetting: ",
                                "[app_lib::settings][WARN] Corrupted dictionary JSON, resetting: ",
                                "[app_lib::settings][WARN] Corrupted auth JSON, resetting: "}) {
        EXPECT_NE(log.find(warning), std::string::npos) << warning << "\n" << log;
    }
    for (const auto& [name, bytes] : damaged) {
        const auto copies = damaged_copies(name);
        // This one must stop the test on failure, as copies[0] is read right after it.
        ASSERT_EQ(copies.size(), 1u) << name;
        EXPECT_EQ(read_file(copies[0]), bytes) << name;
        // write_file leaves the mode to the umask, so 0600 has to come from the store when it sets
        // the file aside.
        EXPECT_EQ(mode_of(copies[0]), 0600u) << name;
        // The inner replace escapes the dots of the name, turning auth.json into auth\.json. A
        // full match looks like auth.json.damaged-20260101T000000.000000000Z; the fixed width of
        // the time makes order by name equal order by age, which damaged_copies() needs for
        // "oldest first".
        EXPECT_TRUE(std::regex_match(
            copies[0].filename().string(),
            std::regex(std::regex_replace(name, std::regex("\\."), "\\.") + "\\.damaged-\\d{8}T\\d{6}\\.\\d{9}Z")))
            << copies[0];
        EXPECT_NE(log.find("[app_lib::settings][WARN] Moved the damaged " + (data_dir() / name).string() +
                           " aside as " + copies[0].string()),
                  std::string::npos)
            << log;
    }
    EXPECT_EQ(read_file(data_dir() / "settings.json"), "");
    EXPECT_TRUE(damaged_copies("settings.json").empty());
}

TEST_F(SettingsStoreTest, OneBadByteSetsTheWholeDictionaryAsideAndTheNextSaveKeepsIt) {
    std::string stored = "[";
    // Entry 0 gets no separator and the others start with a comma, which gives a valid array from
    // w0/W0 to w39/W39.
    for (int i = 0; i < 40; ++i) stored += fmt::format("{}{{\"from\": \"w{}\", \"to\": \"W{}\"}}", i ? ", " : "", i, i);
    stored += "]";
    // The search finds the "from" of entry 17, as its "to" has a capital W. In UTF-8, E9 opens a
    // three-byte character, but the digit 1 follows, so the text is invalid while its length stays
    // the same.
    stored[stored.find("w17")] = '\xE9';  // one byte that is not UTF-8
    write_file("dictionary.json", stored);

    // The 39 intact entries are not returned either: a partial list, once saved, would pass for
    // the whole dictionary.
    EXPECT_TRUE(load_dictionary().empty());
    ASSERT_TRUE(save_dictionary({{"teh", "the"}}));
    EXPECT_EQ(load_dictionary(), (std::vector<DictionaryEntry>{{"teh", "the"}}));
    const auto copies = damaged_copies("dictionary.json");
    ASSERT_EQ(copies.size(), 1u);
    // The comparison is byte for byte, so the copy must hold the bad byte too and not a repaired
    // text.
    EXPECT_EQ(read_file(copies[0]), stored);
    EXPECT_NE(log_text().find("[app_lib::settings][WARN] Moved the damaged"), std::string::npos) << log_text();
}

TEST_F(SettingsStoreTest, OnlyTheNewestDamagedCopiesAreKept) {
    // Each load moves its file away, so each round writes a new one. Five rounds make five copies,
    // of which 0 and 1 are dropped; sorted oldest first, copies[0] is "damaged 2" and copies[2] is
    // "damaged 4".
    for (int i = 0; i < 5; ++i) {
        write_file("snippets.json", fmt::format("damaged {}", i));
        EXPECT_EQ(load_snippets(), default_snippets());
    }
    const auto copies = damaged_copies("snippets.json");
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(read_file(copies[0]), "damaged 2");
    EXPECT_EQ(read_file(copies[2]), "damaged 4");
}

TEST_F(SettingsStoreTest, AnOversizedStoreIsSetAsideUnread) {
    write_file("settings.json", "");
    fs::resize_file(data_dir() / "settings.json", std::uintmax_t{512} << 20);  // sparse: no disk used
    // The time limit stands in for "unread": reading 512 MiB into memory and parsing it would be
    // expected to take longer. The steady clock keeps a change of the system time out of the
    // measurement.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(load_settings(), Settings::defaults());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    // The load itself moves the file, with no save needed. Unlike the zero-byte file above, this
    // one has a size and is therefore kept as a copy.
    EXPECT_FALSE(fs::exists(data_dir() / "settings.json"));
    ASSERT_EQ(damaged_copies("settings.json").size(), 1u);
    EXPECT_EQ(fs::file_size(damaged_copies("settings.json")[0]), std::uintmax_t{512} << 20);
}

// Each store with what a user's file holds, a check that the load gave the fallback, and a save.
struct StoreCase {
    std::string name;
    // Valid content for the store, so that only the file's mode, and not damage, can make the load
    // fall back.
    std::string bytes;
    // Must be false if `bytes` were read, otherwise the check would prove nothing.
    std::function<bool()> loads_fallback;
    // Writes a value other than the one in `bytes`, so that a new file can be told from the old
    // one.
    std::function<Status()> save;
};

// Keep settings.json first: the test of a store that cannot be moved takes element 0. `mine` has
// to differ from the defaults, or its load would look like a fallback even after a successful
// read.
std::vector<StoreCase> every_store() {
    Settings mine = Settings::defaults();
    mine.hotkey = "F5";
    mine.input_device = "USB microphone";
    return {
        {"settings.json", json::to_pretty(state::to_json(mine)), [] { return load_settings() == Settings::defaults(); },
         [] { return save_settings(Settings::defaults()); }},
        {"snippets.json", "[{\"trigger\": \"sig\", \"expansion\": \"mine\"}]",
         [] { return load_snippets() == default_snippets(); }, [] { return save_snippets({}); }},
        {"dictionary.json", "[{\"from\": \"teh\", \"to\": \"the\"}]", [] { return load_dictionary().empty(); },
         [] { return save_dictionary({}); }},
        {"auth.json", json::to_pretty(state::to_json(AuthState::locked("0b8d0d6a-8f4e-4c4c-9a55-2f0f3a8b2c11"))),
         [] { return load_auth_state().device_id != "0b8d0d6a-8f4e-4c4c-9a55-2f0f3a8b2c11"; },
         [] { return save_auth_state(AuthState::locked("d")); }},
        {"history.json", "[{\"text\": \"mine\", \"timestamp\": \"2026-01-01T00:00:00+00:00\", \"wordCount\": 1}]",
         [] { return history::load_history().empty(); }, [] { return history::save_history({}); }},
    };
}

// Mode 0 blocks the open, although the content is valid. The load has to move the file aside by
// name, and the save then finds the place free.
TEST_F(SettingsStoreTest, AStoreThatCannotBeOpenedIsSetAsideAndTheNextSaveKeepsIt) {
    for (const auto& store : every_store()) {
        SCOPED_TRACE(store.name);
        const fs::path file = data_dir() / store.name;
        write_file(store.name, store.bytes);
        ::chmod(file.c_str(), 0);
        {
            // Root would read past mode 0, so the hold must span both the load and the save. It
            // ends with the block, before the results are read back.
            testing::FileModesHold modes;
            // False when the capabilities could not be read or lowered; the load might then
            // succeed and the rest would test nothing.
            ASSERT_TRUE(modes.held());
            EXPECT_TRUE(store.loads_fallback());
            ASSERT_TRUE(store.save());
        }
        const auto copies = damaged_copies(store.name);
        ASSERT_EQ(copies.size(), 1u);
        // Readable again because the copy has mode 0600 where the original had 0.
        EXPECT_EQ(read_file(copies[0]), store.bytes);
        EXPECT_EQ(mode_of(copies[0]), 0600u);
        EXPECT_NE(read_file(file), store.bytes);
        // The history logs under its own target, the four other stores under the shared one.
        const std::string target = store.name == "history.json" ? "app_lib::history" : "app_lib::settings";
        for (const std::string& line : {"Cannot read " + file.string() + ": Permission denied\n",
                                        "Moved the unreadable " + file.string() + " aside as " + copies[0].string()}) {
            EXPECT_NE(log_text().find("[" + target + "][WARN] " + line), std::string::npos) << line << log_text();
        }
    }
}

TEST_F(SettingsStoreTest, ADirectoryOrALinkInAStoresPlaceIsSetAsideToo) {
    // The entry inside shows later that the directory was moved whole and not emptied or
    // recreated.
    fs::create_directories(data_dir() / "dictionary.json" / "inside");
    // A link to a missing target must not be taken for a missing file: the link itself is there
    // and is set aside.
    fs::create_symlink("nowhere", data_dir() / "snippets.json");
    fs::create_symlink("auth.json", data_dir() / "auth.json");  // a loop

    EXPECT_TRUE(load_dictionary().empty());
    EXPECT_EQ(load_snippets(), default_snippets());
    expect_locked_with_new_device(load_auth_state());
    ASSERT_EQ(damaged_copies("dictionary.json").size(), 1u);
    EXPECT_TRUE(fs::is_directory(damaged_copies("dictionary.json")[0] / "inside"));
    ASSERT_EQ(damaged_copies("snippets.json").size(), 1u);
    // Reading the link's target proves that the link was moved and not followed.
    EXPECT_EQ(fs::read_symlink(damaged_copies("snippets.json")[0]), "nowhere");
    EXPECT_EQ(damaged_copies("auth.json").size(), 1u);
    EXPECT_NE(
        log_text().find("Cannot read " + (data_dir() / "auth.json").string() + ": Too many levels of symbolic links\n"),
        std::string::npos)
        << log_text();
    // The loads have freed both places. Without a load first, a directory there makes the save
    // fail, as SaveFailuresNameTheStepAndTheStore shows.
    EXPECT_TRUE(save_dictionary({}));
    EXPECT_TRUE(save_snippets({}));
}

// Moving a file needs write permission on its directory. With that taken away the load can neither
// read the file nor set it aside, so the user's data must stay where it is and later saves must be
// refused.
TEST_F(SettingsStoreTest, AnUnreadableStoreThatCannotBeMovedIsKeptAndNoSaveReplacesIt) {
    const StoreCase store = every_store()[0];
    const fs::path file = data_dir() / store.name;
    write_file(store.name, store.bytes);
    ::chmod(file.c_str(), 0);
    {
        testing::FileModesHold modes;
        ASSERT_TRUE(modes.held());
        ::chmod(data_dir().c_str(), 0500);
        EXPECT_TRUE(store.loads_fallback());
        ::chmod(data_dir().c_str(), 0700);  // a save could write now
        // The directory is writable again, so the refusal comes from the store's own rule and not
        // from the file system. The error repeats why the file could not be read.
        EXPECT_EQ(store.save().error(), "Failed to write settings: " + file.string() +
                                            " is there but could not be read (Permission denied); it is kept as it is");
    }
    EXPECT_TRUE(damaged_copies(store.name).empty());
    ::chmod(file.c_str(), 0600);
    // Needs the chmod just before it, since the file still had mode 0.
    EXPECT_EQ(read_file(file), store.bytes);
    const std::string log = log_text();
    for (const std::string& line :
         {"Failed to move the unreadable " + file.string() + " aside: Permission denied\n",
          file.string() + " is kept as it is: no save replaces it while it cannot be read\n"}) {
        EXPECT_NE(log.find("[app_lib::settings][WARN] " + line), std::string::npos) << line << log;
    }
}

TEST_F(SettingsStoreTest, SavesArePrettyPrivateAndReadBack) {
    Settings settings = Settings::defaults();
    settings.language = "gujarati";
    // A negative number has to come back as it is: neither the save nor the load clamps it.
    settings.history_retention_days = -5;
    ASSERT_TRUE(save_settings(settings));
    ASSERT_TRUE(save_dictionary({{"a", "b"}}));
    // The line break and the arrow, three bytes in UTF-8, must survive the way to JSON and back.
    const std::vector<SnippetEntry> snippets{{"sig", "line one\nline two \xE2\x86\x92"}};
    ASSERT_TRUE(save_snippets(snippets));
    AuthState auth = AuthState::locked("0b8d0d6a-8f4e-4c4c-9a55-2f0f3a8b2c11");
    auth.email = "user@example.com";
    ASSERT_TRUE(save_auth_state(auth));

    // Fixes the exact layout: two spaces of indent and no line break at the end.
    EXPECT_EQ(read_file(data_dir() / "dictionary.json"), "[\n  {\n    \"from\": \"a\",\n    \"to\": \"b\"\n  }\n]");
    EXPECT_EQ(mode_of(data_dir()), 0700u);
    for (const char* name : {"settings.json", "snippets.json", "dictionary.json", "auth.json"}) {
        EXPECT_EQ(mode_of(data_dir() / name), 0600u) << name;
    }
    // Four entries for four stores: a temporary file left behind by a save would raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(data_dir()), fs::directory_iterator()), 4);
    EXPECT_EQ(load_settings(), settings);
    EXPECT_EQ(load_snippets(), snippets);
    EXPECT_EQ(load_auth_state(), auth);
}

TEST_F(SettingsStoreTest, EachStoreSavesWhatItsLoadReadsAndRefusesMore) {
    const auto limit = paths::small_file_limit;
    // The helper first saves with empty padding to measure the fixed part. If that took 300 bytes
    // of a limit of 1000, it would pad with 700 and then try 701. Each pair of lambdas must write
    // and read the same text field, and an x takes one byte in JSON, so the sizes come out exact.
    expect_saves_up_to(
        "settings.json", limit,
        [](const std::string& pad) {
            Settings settings = Settings::defaults();
            settings.language = pad;
            return save_settings(settings);
        },
        [] { return load_settings().language; }, "Failed to write settings: ");
    expect_saves_up_to(
        "snippets.json", limit,
        [](const std::string& pad) {
            return save_snippets({{"trigger", pad}});
        },
        [] { return load_snippets().at(0).expansion; }, "Failed to write snippets: ");
    expect_saves_up_to(
        "dictionary.json", limit,
        [](const std::string& pad) {
            return save_dictionary({{"from", pad}});
        },
        [] { return load_dictionary().at(0).to; }, "Failed to write dictionary: ");
    // "device" has six characters, so substr(6) gives back just the padding.
    expect_saves_up_to(
        "auth.json", limit, [](const std::string& pad) { return save_auth_state(AuthState::locked("device" + pad)); },
        [] { return load_auth_state().device_id.substr(6); }, "Failed to write auth state: ");
}

TEST_F(SettingsStoreTest, SaveFailuresNameTheStepAndTheStore) {
    // No load runs first, so nothing moves these directories away and each save meets one in its
    // file's place.
    fs::create_directories(data_dir() / "settings.json");
    fs::create_directories(data_dir() / "snippets.json");
    fs::create_directories(data_dir() / "dictionary.json");
    fs::create_directories(data_dir() / "auth.json");
    EXPECT_EQ(save_settings(Settings::defaults()).error(), "Failed to write settings: Is a directory");
    EXPECT_EQ(save_snippets({}).error(), "Failed to write snippets: Is a directory");
    EXPECT_EQ(save_dictionary({}).error(), "Failed to write dictionary: Is a directory");
    EXPECT_EQ(save_auth_state(AuthState::locked("d")).error(), "Failed to write auth state: Is a directory");

    fs::remove_all(data_dir());
    // Now the data directory's own path is a regular file. The save fails one step earlier, while
    // preparing the directory, and the error has a different beginning.
    std::ofstream(data_dir()) << "a file where the directory belongs";
    EXPECT_EQ(save_settings(Settings::defaults()).error(), "Failed to create config dir: Not a directory");
}

TEST_F(SettingsStoreTest, RetiredModelNamesAreMigratedInMemoryOnly) {
    write_settings({{"model", "small"}});
    // Taken before the load, so that any rewrite by the load would show up in the comparison.
    const std::string before = read_file(data_dir() / "settings.json");
    EXPECT_EQ(load_settings().model, "parakeet-tdt-0.6b");
    EXPECT_EQ(read_file(data_dir() / "settings.json"), before);
    EXPECT_EQ(log_text(), "");
}

TEST_F(SettingsStoreTest, AMigratedHotkeyIsSavedAtOnceWithTheMigratedModel) {
    write_settings({{"model", "medium"}, {"hotkey", "CmdOrCtrl+Shift+Space"}});
    const Settings loaded = load_settings();
    EXPECT_EQ(loaded.hotkey, "MetaLeft+ShiftLeft+Space");
    EXPECT_EQ(loaded.model, "parakeet-tdt-0.6b");
    // Comparing the whole document shows that the save triggered by the hotkey carried the new
    // model name along, which a model change alone does not write.
    EXPECT_EQ(json::Json::parse(read_file(data_dir() / "settings.json")), state::to_json(loaded));
    EXPECT_NE(log_text().find("[app_lib::settings][INFO] Migrated hotkey 'CmdOrCtrl+Shift+Space' \u2192 "
                              "'MetaLeft+ShiftLeft+Space'\n"),
              std::string::npos)
        << log_text();
}

TEST(MigrateHotkeyTest, OlderModifierWordsBecomeKeyIds) {
    // Parts are trimmed and mapped one by one, and empty or repeated parts survive: "Cmd++x+"
    // gives "MetaLeft++KeyX+". Not every text is converted, though. "Option+Space" and
    // "Command+Space" stay as they are, yet Option becomes Alt in the long case that starts with
    // Cmd. A text that already holds an id such as ShiftRight is left whole, including its plain
    // Shift.
    const std::pair<std::string, std::string> cases[] = {
        {"CmdOrCtrl+Shift+Space", "MetaLeft+ShiftLeft+Space"},
        {"Ctrl+Alt+a", "ControlLeft+Alt+KeyA"},
        {"Ctrl+Alt+A", "ControlLeft+Alt+KeyA"},
        {"Cmd+1", "MetaLeft+1"},
        {"Shift + F5", "ShiftLeft+F5"},
        {"Alt+Space", "Alt+Space"},
        {"Command+Space", "Command+Space"},
        {"Option+Space", "Option+Space"},
        {"AltGr+Space", "AltGr+Space"},
        {"ShiftRight+Shift+KeyA", "ShiftRight+Shift+KeyA"},
        {"MetaLeft+ShiftLeft+Space", "MetaLeft+ShiftLeft+Space"},
        {"Cmd+Super+Meta+Control+Option+Return+Esc+Up+Down+Left+Right+Tab",
         "MetaLeft+MetaLeft+MetaLeft+ControlLeft+Alt+Enter+Escape+ArrowUp+ArrowDown+ArrowLeft+ArrowRight+Tab"},
        {"Cmd++x+", "MetaLeft++KeyX+"},
        {"Ctrl+é", "ControlLeft+é"},
        {"Ctrl+Control+Shift", "ControlLeft+ControlLeft+ShiftLeft"},
    };
    for (const auto& [old_text, new_text] : cases) EXPECT_EQ(migrate_hotkey(old_text), new_text) << old_text;
}

TEST_F(SettingsStoreTest, ABlankDeviceIdIsReplacedAndSavedAtOnce) {
    // Three spaces and not an empty string: an id of nothing but whitespace counts as blank too.
    AuthState stored = AuthState::locked("   ");
    write_file("auth.json", json::to_pretty(state::to_json(stored)));
    const AuthState loaded = load_auth_state();
    EXPECT_TRUE(std::regex_match(loaded.device_id, uuid_v4)) << loaded.device_id;
    // The file must hold the very id that was returned; otherwise the next load would find the
    // blank one and draw another.
    EXPECT_EQ(state::from_json_text<AuthState>(read_file(data_dir() / "auth.json")).value(), loaded);
}

TEST(DeviceIdTest, IsARandomVersion4Uuid) {
    const std::string a = new_device_id(), b = new_device_id();
    EXPECT_TRUE(std::regex_match(a, uuid_v4)) << a;
    // Two equal ids are practically impossible with 122 random bits, so a match means that the
    // source is not random.
    EXPECT_NE(a, b);
}

TEST(DefaultSnippetsTest, AreTheSupportAddressAndASignature) {
    // The address is taken from the build settings, so this test follows a change there, while the
    // signature is fixed text.
    EXPECT_EQ(default_snippets(), (std::vector<SnippetEntry>{{"my email address", build::support_email},
                                                             {"my signature", "Best regards,\n[Your Name]"}}));
}

}  // namespace
}  // namespace app_lib::store::settings
