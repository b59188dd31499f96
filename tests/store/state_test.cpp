/*
 * Checks the state that threads share: its initial values, the texts of its hotkey status, and the
 * lock that guards it. The lock is reached through a scoped Lock or through with() and try_with(),
 * which run a step on the state. The last test makes sure that saves which wait for the disk abort
 * the process when called under that lock.
 */
#include "store/state.h"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "store/history_writer.h"
#include "store/settings.h"
#include "support/data_dir_fixture.h"

namespace app_lib::store::state {
namespace {

// Each list gets one entry with its own values. Dictionary and snippets are both pairs of texts,
// so swapped arguments would still compile, but the check for "the" would fail.
AppState sample_state() {
    Settings settings;
    settings.hotkey = "MetaLeft+ShiftLeft+Space";
    AuthState auth;
    auth.device_id = "device";
    return AppState(settings, auth, {{"teh", "the"}}, {{"sig", "Regards"}},
                    {{"hello", "2026-01-01T00:00:00+00:00", 1, 10, 0, false}});
}

TEST(StateTest, NewStateHoldsTheLoadedValuesAndInitialFields) {
    const AppState s = sample_state();
    EXPECT_EQ(s.settings.hotkey, "MetaLeft+ShiftLeft+Space");
    EXPECT_EQ(s.auth.device_id, "device");
    ASSERT_EQ(s.dictionary.size(), 1u);
    EXPECT_EQ(s.dictionary[0].to, "the");
    ASSERT_EQ(s.snippets.size(), 1u);
    ASSERT_EQ(s.history.size(), 1u);
    EXPECT_EQ(s.recording_state, RecordingState::Idle);
    EXPECT_EQ(s.recording_generation, 0u);
    EXPECT_EQ(to_string(s.hotkey_status), "idle");
    EXPECT_EQ(s.llm_port, std::nullopt);
    EXPECT_EQ(s.indic_port, std::nullopt);
    EXPECT_FALSE(s.indic_starting);
    EXPECT_EQ(s.indic_message, "Gujarati runtime has not been started yet.");
    EXPECT_EQ(s.indic_error, std::nullopt);
}

TEST(StateTest, HotkeyStatusTextForms) {
    // These texts are compared exactly, so renaming one is a visible change.
    const std::pair<HotkeyStatus, std::string_view> cases[] = {
        {HotkeyStatus::Idle, "idle"},
        {HotkeyStatus::Retrying, "retrying"},
        {HotkeyStatus::Active, "active"},
        {HotkeyStatus::Failed, "failed"},
        {HotkeyStatus::AccessibilityRequired, "accessibility_required"},
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(to_string(status), text);
}

TEST(StateTest, LockSerialisesWritersFromManyThreads) {
    auto shared = std::make_shared<SharedState>(sample_state());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([shared] {
            for (int i = 0; i < 10'000; ++i) {
                // Taken anew in each round, so the threads really compete for it.
                state::Lock s(*shared);
                // Read and write are separate steps; without the lock two threads could read the
                // same number and lose a count. Four threads with 10,000 rounds each must give
                // 40,000.
                s->recording_generation = s->recording_generation + 1;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(shared->with([](auto& s) { return s.recording_generation; }), 40'000u);
}

TEST(StateTest, AStepThatThrowsLetsGoOfTheLock) {
    SharedState shared(sample_state());
    EXPECT_THROW(shared.try_with([](AppState&) { throw std::runtime_error("step failed"); }), std::runtime_error);
    // Would not succeed if the throwing step before it had kept the lock. It sets 7, the later
    // step adds 1, and the final 8 shows that both ran.
    ASSERT_TRUE(shared.try_with([](AppState& s) { s.recording_generation = 7; }));
    EXPECT_THROW(shared.with([](AppState&) { throw std::runtime_error("step failed"); }), std::runtime_error);
    EXPECT_TRUE(shared.try_with([](AppState& s) { ++s.recording_generation; }));
    EXPECT_EQ(shared.with([](auto& s) { return s.recording_generation; }), 8u);
}

using StateLockTest = testing::DataDirTest;

// The stores' calls that wait for the disk trip the lock check when the state lock is held.
TEST_F(StateLockTest, TheStoresWaitsForTheDiskTripTheCheckUnderIt) {
    // In this style the child process runs the test anew instead of continuing from a fork. The
    // lock is taken only there, so the parent's `shared` stays free for the second check.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SharedState shared(sample_state());
    EXPECT_DEATH(
        {
            Lock held(shared);
            (void)settings::save_settings(held->settings);
        },
        "check failed: a file is replaced while a lock is held");
    // The writer is built before the lock is taken, so the wait is the only call on it made under
    // the lock.
    EXPECT_DEATH(
        {
            history::Writer writer;
            Lock held(shared);
            (void)writer.save_and_wait(held->history);
        },
        "check failed: a wait for the history's save while a lock is held");
}

}  // namespace
}  // namespace app_lib::store::state
