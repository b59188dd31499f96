/*
 * Runs the settings, snippet, dictionary and history commands against a temporary data directory
 * and fakes, then compares the answers with the state, the files and the events sent. A settings
 * change is expected to be checked and saved before memory, login item and listeners learn of it,
 * so a refused or unsaved change announces nothing. Further steps depend on the change: pruning,
 * hotkey sync, warm-up and recognizer rebuild. The concurrency tests hold one step open with
 * promises and call other commands meanwhile.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "base/log.h"
#include "base/pattern.h"
#include "base/rfc3339.h"
#include "commands/recording.h"
#include "commands/settings.h"
#include "dictation/text_rules.h"
#include "dictation/transcribe.h"
#include "fakes/command_context.h"
#include "store/history.h"
#include "support/files.h"
#include "support/fixture_model.h"
#include "support/temp_dir.h"

namespace app_lib::commands {
namespace {

using json::Json;
using namespace std::chrono_literals;
using testing::read_file;

store::state::TranscriptionEntry entry(std::string timestamp) {
    store::state::TranscriptionEntry e;
    e.text = "words";
    e.timestamp = std::move(timestamp);
    e.word_count = 1;
    return e;
}

// The context is declared after the data directory variable, so it is built under that setting and
// destroyed before the setting's scope ends.
class SettingsCommands : public ::testing::Test {
protected:
    testing::TempDir tmp_;
    testing::ScopedEnv data_{"XDG_DATA_HOME", tmp_.path().string()};
    testing::CommandContext context_{testing::fresh_state()};
    Context& ctx_ = context_.ctx;
    std::filesystem::path dir_ = tmp_.path() / "com.bransel.tts";

    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (const auto& [name, payload] : context_.events.sent()) names.push_back(name);
        return names;
    }
};

// The event carries the caller's partial, unknown key included, whereas the file and memory hold
// the merged settings. Listeners therefore see which keys were sent, not the full result.
TEST_F(SettingsCommands, UpdateMergesSavesAndAnnouncesThePartialAsGiven) {
    const Json partial{{"toneMode", "email"}, {"launchAtLogin", false}, {"misspeltKey", 1}};
    ASSERT_TRUE(update_settings(ctx_, partial));
    EXPECT_EQ(get_settings(ctx_)->tone_mode, "email");
    auto stored = store::state::from_json_text<store::state::Settings>(read_file(dir_ / "settings.json"));
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*stored, *get_settings(ctx_));
    ASSERT_EQ(context_.events.sent().size(), 1u);
    EXPECT_EQ(context_.events.sent()[0], (std::pair<std::string, Json>{"settings-changed", partial}));
    EXPECT_FALSE(context_.login_item->enabled);
    EXPECT_EQ(context_.login_item->calls, 1);
}

// The three partials are sound JSON but not valid settings. One set of checks after the loop
// covers them all, as a write, event or login item call from any of them would still be visible
// there.
TEST_F(SettingsCommands, InvalidMergedSettingsChangeNothing) {
    const store::state::Settings before = *get_settings(ctx_);
    for (const Json& partial :
         {Json{{"model", nullptr}}, Json{{"launchAtLogin", "yes"}}, Json{{"whisperModel", "other"}}}) {
        auto result = update_settings(ctx_, partial);
        ASSERT_FALSE(result) << partial.dump();
        EXPECT_EQ(result.error().rfind("Invalid settings: ", 0), 0u) << result.error();
    }
    EXPECT_EQ(*get_settings(ctx_), before);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "settings.json"));
    EXPECT_TRUE(context_.events.sent().empty());
    EXPECT_EQ(context_.login_item->calls, 0);
}

// The sign is checked on the key in the partial, not on the merged result: with -5 already in
// memory a change of toneMode succeeds and keeps it, while sending -1 is refused. Zero is the
// lowest value a caller may set.
TEST_F(SettingsCommands, ANegativeRetentionIsRefusedAndOneReadFromTheFileStays) {
    const store::state::Settings before = *get_settings(ctx_);
    EXPECT_EQ(update_settings(ctx_, Json{{"historyRetentionDays", -1}}).error(),
              "Invalid settings: invalid value: integer `-1`, expected 0 or more days");
    EXPECT_EQ(*get_settings(ctx_), before);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "settings.json"));
    EXPECT_TRUE(context_.events.sent().empty());

    // A file may hold one (it keeps all); a change of another key keeps it.
    ctx_.state->with([](auto& s) { s.settings.history_retention_days = -5; });
    ASSERT_TRUE(update_settings(ctx_, Json{{"toneMode", "email"}}));
    EXPECT_EQ(get_settings(ctx_)->history_retention_days, -5);
    ASSERT_TRUE(update_settings(ctx_, Json{{"historyRetentionDays", 0}}));
    EXPECT_EQ(get_settings(ctx_)->history_retention_days, 0);
}

// Both unknown keys of one call share one line. Equal results from find and rfind mean a single
// occurrence, and the last check, on the shorter text, shows that the second call added no such
// line for other keys.
TEST_F(SettingsCommands, KeysThatAreNotSettingsAreLoggedOnceACall) {
    ASSERT_TRUE(log::init(tmp_.path() / "logs"));
    ASSERT_TRUE(update_settings(ctx_, Json{{"toneMode", "email"}, {"misspeltKey", 1}, {"other", true}}));
    // The older names that trigger their steps are no strangers.
    ASSERT_TRUE(update_settings(ctx_, Json{{"beam_search", false}, {"onboarding_complete", false}}));
    const std::string log = read_file(tmp_.path() / "logs" / log::file_name());
    const std::string line = "update_settings ignores keys that are not settings: misspeltKey, other\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
    EXPECT_EQ(log.find("ignores keys"), log.rfind("ignores keys")) << log;
}

// Scalars are described with their value, null and arrays by kind alone, so Json(1) gives "invalid
// type: integer `1`, expected an object" after the prefix.
TEST_F(SettingsCommands, APartialThatIsNotAnObjectIsRefusedAndWritesNothing) {
    const std::pair<Json, std::string> refused[] = {
        {Json(nullptr), "null"},
        {Json(1), "integer `1`"},
        {Json("x"), "string \"x\""},
        {Json::array(), "sequence"},
    };
    for (const auto& [partial, described] : refused) {
        EXPECT_EQ(update_settings(ctx_, partial).error(),
                  "Invalid settings: invalid type: " + described + ", expected an object");
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "settings.json"));
    EXPECT_TRUE(context_.events.sent().empty());
    EXPECT_EQ(context_.login_item->calls, 0);
}

// An empty object is a valid change and not a shortcut: the save, the event and the login item
// call all still happen.
TEST_F(SettingsCommands, AnEmptyPartialSavesUnchangedSettingsAndSetsTheLoginItem) {
    const store::state::Settings before = *get_settings(ctx_);
    ASSERT_TRUE(update_settings(ctx_, Json::object()));
    EXPECT_EQ(*get_settings(ctx_), before);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "settings.json"));
    EXPECT_EQ(context_.events.sent(),
              (std::vector<std::pair<std::string, Json>>{{"settings-changed", Json::object()}}));
    EXPECT_TRUE(context_.login_item->enabled);  // launchAtLogin defaults to true
}

// Zero days sets no limit, so the first change keeps both entries yet still sends history-changed.
// With 30 days the entry from 40 days ago goes and the one from an hour ago stays.
TEST_F(SettingsCommands, RetentionPrunesAboveZeroAndAlwaysSendsHistoryChanged) {
    const auto now = std::chrono::system_clock::now();
    {
        // The enclosing block ends this lock before update_settings runs, which needs the same
        // state.
        store::state::Lock locked(*ctx_.state);
        locked->history = store::state::share(
            {entry(app_lib::rfc3339::format_utc(now - 24h * 40)), entry(app_lib::rfc3339::format_utc(now - 1h))});
    }
    ASSERT_TRUE(update_settings(ctx_, Json{{"historyRetentionDays", 0}}));
    EXPECT_EQ(get_history(ctx_)->size(), 2u);
    ASSERT_TRUE(update_settings(ctx_, Json{{"historyRetentionDays", 30}}));
    EXPECT_EQ(get_history(ctx_)->size(), 1u);
    EXPECT_EQ(event_names(),
              (std::vector<std::string>{"settings-changed", "history-changed", "settings-changed", "history-changed"}));
}

// A window that reads the history when it hears of the new retention reads it pruned.
TEST_F(SettingsCommands, TheHistoryIsPrunedBeforeTheSettingsChangeIsSent) {
    const auto now = std::chrono::system_clock::now();
    {
        store::state::Lock locked(*ctx_.state);
        locked->history =
            store::state::share({entry(rfc3339::format_utc(now - 24h * 40)), entry(rfc3339::format_utc(now - 1h))});
    }
    std::optional<std::size_t> saved_at_the_event;
    // history-changed is passed over, since a second reading would replace the one taken at
    // settings-changed. The flush comes before the load so that a list still queued in the writer
    // reaches the file.
    context_.events.on_emit = [&](std::string_view event) {
        if (event != "settings-changed") return;
        ctx_.history_writer->flush();
        saved_at_the_event = store::history::load_history().size();
    };
    ASSERT_TRUE(update_settings(ctx_, Json{{"historyRetentionDays", 30}}));
    EXPECT_EQ(saved_at_the_event, 1u);
}

// Seven days are put straight into the state, so the entry from eight days ago is already too old.
// It must survive a change of toneMode, with no history file written and no history-changed event.
TEST_F(SettingsCommands, OnlyAChangeOfTheRetentionPrunes) {
    const auto now = std::chrono::system_clock::now();
    {
        store::state::Lock locked(*ctx_.state);
        locked->settings.history_retention_days = 7;
        locked->history =
            store::state::share({entry(rfc3339::format_utc(now - 24h * 8)), entry(rfc3339::format_utc(now))});
    }
    ASSERT_TRUE(update_settings(ctx_, Json{{"toneMode", "email"}}));
    ctx_.history_writer->flush();
    EXPECT_EQ(get_history(ctx_)->size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "history.json"));
    EXPECT_EQ(event_names(), (std::vector<std::string>{"settings-changed"}));
}

// Sending the current hotkey again syncs nothing, so its value is compared, not just its presence.
// An onboarding key in either spelling adds a sync of its own: one beside the new F5 makes two,
// and onboarding_complete makes three.
TEST_F(SettingsCommands, HotkeyResyncAndIndicWarmUpFollowTheirConditions) {
    const auto syncs = [this] { return context_.fake_hotkey.calls().size(); };
    const std::string hotkey = get_settings(ctx_)->hotkey;
    ASSERT_TRUE(update_settings(ctx_, Json{{"hotkey", hotkey}}));
    EXPECT_EQ(syncs(), 0u);
    ASSERT_TRUE(update_settings(ctx_, Json{{"hotkey", "F5"}, {"onboardingComplete", false}}));
    EXPECT_EQ(syncs(), 2u);  // the changed hotkey, then the onboarding key
    ASSERT_TRUE(update_settings(ctx_, Json{{"onboarding_complete", true}}));
    EXPECT_EQ(syncs(), 3u);
    ASSERT_TRUE(update_settings(ctx_, Json{{"onboardingComplete", true}}));
    EXPECT_TRUE(context_.fake_indic.wait_for_ready_check(10s));
}

// The fake refuses beam search and returns an empty recognizer for greedy, so each rebuild shows
// as the pair true, false. The setting stays true after the fallback, which is why beam_search, a
// key that changes no setting, leads to a try with true again.
TEST_F(SettingsCommands, BeamSearchChangeRebuildsTheRecognizerWithGreedyFallback) {
    std::vector<bool> loads;
    context_.fake_models.installed = true;
    context_.fake_models.on_load = [&](const std::string&,
                                       bool beam) -> Result<std::shared_ptr<dictation::transcribe::SherpaRecognizer>> {
        loads.push_back(beam);
        if (beam) return fail("beam search unavailable");
        return nullptr;
    };
    ASSERT_TRUE(update_settings(ctx_, Json{{"beamSearch", true}}));
    EXPECT_EQ(loads, (std::vector<bool>{true, false}));
    EXPECT_TRUE(get_settings(ctx_)->beam_search);
    loads.clear();
    ASSERT_TRUE(update_settings(ctx_, Json{{"beam_search", false}}));  // not a settings key, still a rebuild
    EXPECT_EQ(loads, (std::vector<bool>{true, false}));
    loads.clear();
    ASSERT_TRUE(update_settings(ctx_, Json{{"toneMode", "email"}}));
    EXPECT_TRUE(loads.empty());
}

// The rebuild with beam search is held open inside its load while a second change, without beam
// search, completes. The first recognizer is then out of date and must be dropped, or it would
// stand beside a setting of false.
TEST_F(SettingsCommands, ARebuildLoadsOutsideTheLockAndTheNewestRequestWins) {
    const auto models = tmp_.path() / "models";
    testing::install_fixture_model(BRANSEL_TEST_FIXTURES, models);
    std::promise<void> loading;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread reader;
    bool others_answered = false;
    std::shared_ptr<dictation::transcribe::SherpaRecognizer> older;
    context_.fake_models.installed = true;
    context_.fake_models.on_load = [&](const std::string& model,
                                       bool beam) -> Result<std::shared_ptr<dictation::transcribe::SherpaRecognizer>> {
        auto loaded = dictation::transcribe::load_model(models, model, beam);
        // Only the beam search load goes on to the promises and the thread; the newer load runs
        // while that one waits and must not touch them.
        if (!beam) return loaded;
        // The slow load: another command answers meanwhile, and a newer rebuild comes before it ends.
        std::promise<void> answered;
        auto answer = answered.get_future();
        // The promise moves into the thread, so it stays valid even if the wait below gives up and
        // this function returns first. The lambda is mutable because set_value is not const.
        reader = std::thread([&, done = std::move(answered)]() mutable {
            (void)get_settings(ctx_);
            done.set_value();
        });
        others_answered = answer.wait_for(10s) == std::future_status::ready;
        loading.set_value();
        released.wait_for(10s);
        if (loaded) older = *loaded;
        return loaded;
    };
    auto slow = std::async(std::launch::async, [&] { return update_settings(ctx_, Json{{"beamSearch", true}}); });
    loading.get_future().wait();
    EXPECT_TRUE(others_answered);
    ASSERT_TRUE(update_settings(ctx_, Json{{"beamSearch", false}}));
    // Holding this pointer keeps the newer recognizer alive, so the later comparison is one of
    // identity and cannot match a reused address.
    const auto newer = context_.state->with([](auto& s) { return s.recognizer; });
    ASSERT_TRUE(newer);
    release.set_value();
    ASSERT_TRUE(slow.get());
    reader.join();
    ASSERT_TRUE(older);
    EXPECT_EQ(context_.state->with([](auto& s) { return s.recognizer; }), newer);
    EXPECT_EQ(older.use_count(), 1);  // dropped, not swapped in
    EXPECT_FALSE(get_settings(ctx_)->beam_search);
}

// How many patterns a dictation with these lists still compiles itself.
std::size_t compiled_by_dictation(const std::vector<store::state::DictionaryEntry>& dictionary,
                                  const std::vector<store::state::SnippetEntry>& snippets) {
    const std::size_t before = pattern::cached_compiles();
    (void)dictation::text_rules::apply("warmword and warm trigger and freshword and fresh trigger", true, dictionary,
                                       snippets);
    return pattern::cached_compiles() - before;
}

// The launch context is gone before the first count, so the compiled patterns must outlive the
// context that prepared them. Each shutdown() stands before a count so that the background work is
// over when the dictation looks for its patterns.
TEST_F(SettingsCommands, TheTextStageIsCompiledInTheBackgroundForTheCurrentLists) {
    const std::vector<store::state::DictionaryEntry> dictionary{{"warmword", "Warm"}};
    const std::vector<store::state::SnippetEntry> snippets{{"warm trigger", "warm expansion"}};
    {
        testing::CommandContext launch{testing::fresh_state()};
        launch.state->with([&](auto& s) { s.dictionary = dictionary; });
        launch.state->with([&](auto& s) { s.snippets = snippets; });
        prepare_text_stage(launch.ctx);
        launch.tasks.shutdown();
    }
    EXPECT_EQ(compiled_by_dictation(dictionary, snippets), 0u);

    // After a change, the new list is the one ready.
    context_.state->with([&](auto& s) { s.snippets = snippets; });
    const std::vector<store::state::DictionaryEntry> new_dictionary{{"freshword", "Fresh"}};
    const std::vector<store::state::SnippetEntry> new_snippets{{"fresh trigger", "fresh expansion"}};
    ASSERT_TRUE(update_dictionary(ctx_, new_dictionary));
    ASSERT_TRUE(update_snippets(ctx_, new_snippets));
    context_.tasks.shutdown();
    EXPECT_EQ(compiled_by_dictation(new_dictionary, new_snippets), 0u);
    EXPECT_GT(compiled_by_dictation({{"coldword", "Cold"}}, new_snippets), 0u);  // the count sees a compile
}

// A plain file takes the path of the data directory, so every save fails with the same message.
// Commands must therefore save first and change memory after, which the unchanged settings, lists
// and history entry show.
TEST_F(SettingsCommands, AFailedSaveKeepsNothingInMemoryAndStopsThere) {
    const store::state::Settings settings = *get_settings(ctx_);
    const auto snippets = *get_snippets(ctx_);
    const auto dictionary = *get_dictionary(ctx_);
    ctx_.state->with([&](auto& s) { s.history = store::state::share({entry("2026-01-01T00:00:00.000+00:00")}); });
    // The temporary stream closes at the end of this statement, so the file is in place before the
    // first command.
    std::ofstream(tmp_.path() / "com.bransel.tts") << "a file where the data directory belongs";
    const std::string not_a_dir = "Failed to create config dir: Not a directory";

    EXPECT_EQ(update_settings(ctx_, Json{{"toneMode", "email"}}).error(), not_a_dir);
    EXPECT_EQ(update_snippets(ctx_, {store::state::SnippetEntry{"a", "b"}}).error(), not_a_dir);
    EXPECT_EQ(update_dictionary(ctx_, {store::state::DictionaryEntry{"a", "b"}}).error(), not_a_dir);
    EXPECT_EQ(clear_history(ctx_).error(), not_a_dir);
    EXPECT_EQ(delete_history_entry(ctx_, "2026-01-01T00:00:00.000+00:00").error(), not_a_dir);

    EXPECT_EQ(*get_settings(ctx_), settings);
    EXPECT_EQ(*get_snippets(ctx_), snippets);
    EXPECT_EQ(*get_dictionary(ctx_), dictionary);
    EXPECT_EQ(get_history(ctx_)->size(), 1u);
    EXPECT_TRUE(context_.events.sent().empty());
    EXPECT_EQ(context_.login_item->calls, 0);
}

// The limits are inclusive: 101 snippets are refused and 100 stored, 501 words refused and 500
// stored. Equal or empty entries are neither merged nor dropped, and unlike settings the lists
// send no event.
TEST_F(SettingsCommands, ListsAreStoredWholeWithinTheirLimits) {
    std::vector<store::state::SnippetEntry> snippets(101, store::state::SnippetEntry{"", ""});
    auto refused = update_snippets(ctx_, snippets);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Snippets cannot exceed 100 entries");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "snippets.json"));
    snippets.pop_back();
    ASSERT_TRUE(update_snippets(ctx_, snippets));
    EXPECT_EQ(*get_snippets(ctx_), snippets);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "snippets.json"));

    std::vector<store::state::DictionaryEntry> words(501, store::state::DictionaryEntry{"a", "b"});
    auto too_many = update_dictionary(ctx_, words);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error(), "Dictionary cannot exceed 500 entries");
    words.pop_back();
    ASSERT_TRUE(update_dictionary(ctx_, words));
    EXPECT_EQ(get_dictionary(ctx_)->size(), 500u);
    EXPECT_TRUE(context_.events.sent().empty());
}

// A timestamp is no unique key: two of the three entries share one and both go. An unknown
// timestamp is no error and still rewrites the file. The file is checked without a flush, so these
// commands must finish the write before they answer.
TEST_F(SettingsCommands, DeletingRemovesEveryMatchAndAlwaysRewritesTheHistory) {
    {
        store::state::Lock locked(*ctx_.state);
        locked->history =
            store::state::share({entry("2026-01-01T00:00:00.000+00:00"), entry("2026-01-02T00:00:00.000+00:00"),
                                 entry("2026-01-01T00:00:00.000+00:00")});
    }
    ASSERT_TRUE(delete_history_entry(ctx_, "2026-01-01T00:00:00.000+00:00"));
    ASSERT_EQ(get_history(ctx_)->size(), 1u);
    std::filesystem::remove(dir_ / "history.json");
    ASSERT_TRUE(delete_history_entry(ctx_, "no such entry"));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "history.json"));
    ASSERT_TRUE(clear_history(ctx_));
    EXPECT_TRUE(get_history(ctx_)->empty());
    EXPECT_EQ(read_file(dir_ / "history.json"), "[]");
}

// Pruning only hands its list to the writer, so update_settings answers while that write is held.
// The later change of toneMode does not prune and adds no write, which leaves one write of one
// entry.
TEST_F(SettingsCommands, CommandsAnswerWhileAPrunedHistoryIsWritten) {
    std::promise<void> writing, release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::size_t> written;
    ctx_.history_writer = std::make_shared<store::history::Writer>([&](const store::history::History& entries) {
        written.push_back(entries.size());
        // Only the first write signals and waits, as the promise can be set just once.
        if (written.size() == 1) {
            writing.set_value();
            released.wait();
        }
        return Status{};
    });
    const auto now = std::chrono::system_clock::now();
    ctx_.state->with([&](auto& s) {
        s.history = store::state::share({entry(rfc3339::format_utc(now - 24h * 40)), entry(rfc3339::format_utc(now))});
    });
    ASSERT_TRUE(update_settings(ctx_, Json{{"historyRetentionDays", 30}}));
    // Without this wait the commands below might run before the write has begun and prove nothing
    // about the lock.
    writing.get_future().wait();
    EXPECT_EQ(get_history(ctx_)->size(), 1u) << "the state lock is free while the pruned list is written";
    EXPECT_TRUE(update_settings(ctx_, Json{{"toneMode", "email"}}));
    // The release has to come before flush(), which would otherwise wait for the held write for
    // ever.
    release.set_value();
    ctx_.history_writer->flush();
    EXPECT_EQ(written, (std::vector<std::size_t>{1u}));
}

}  // namespace
}  // namespace app_lib::commands
