/*
 * Checks that commands that save to disk leave the state lock free during the write, and that
 * overlapping settings changes are all kept. A gate in front of the real save functions stalls a
 * command running on a second thread; the test thread waits for the write to begin, tries the
 * lock, and then opens the gate. Waiting for the beginning comes first, because a try made earlier
 * could succeed before the command has reached its write.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "account/auth.h"
#include "commands/auth.h"
#include "commands/settings.h"
#include "fakes/command_context.h"
#include "fakes/fake_secret_store.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace app_lib::commands {
namespace {

using json::Json;
using namespace std::chrono_literals;

// A disk that holds every write until released, then writes as `write` does.
class SlowDisk {
public:
    // The returned function captures this object by pointer, so the SlowDisk must outlive every
    // write made through it.
    template <class T>
    std::function<Status(const T&)> before(std::function<Status(const T&)> write) {
        return [this, write](const T& value) {
            // Later writes skip the signal: a second set_value on the same promise would throw
            // std::future_error.
            std::call_once(first_, [this] { writing_.set_value(); });
            released_.wait();
            return write(value);
        };
    }
    bool writing() { return started_.wait_for(10s) == std::future_status::ready; }
    void release() { release_.set_value(); }

private:
    std::once_flag first_;
    std::promise<void> writing_;
    // Members are initialised in declaration order, so each future has to stand below the promise
    // it is taken from.
    std::future<void> started_ = writing_.get_future();
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
};

// Whether another thread can take the state lock within `limit`; spins on try_lock, never waits on it.
bool state_lock_free(store::state::SharedState& shared, std::chrono::milliseconds limit = 2s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!shared.try_with([](const store::state::AppState&) {})) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

store::state::TranscriptionEntry saved_entry(std::string timestamp) {
    store::state::TranscriptionEntry e;
    e.text = "words";
    e.timestamp = std::move(timestamp);
    return e;
}

// Members rely on declaration order: the directory exists before the variable that points to it,
// and the context is built after both and destroyed before them. The state starts with one history
// entry, so that an emptied history is a visible change.
class Saves : public ::testing::Test {
protected:
    Saves() {
        context_.platform.secret_store = secrets_;
        ctx_.state->with(
            [&](auto& s) { s.history = store::state::share({saved_entry("2026-01-01T00:00:00.000+00:00")}); });
    }

    // Every store's writes, the history's too, wait on `disk`.
    void slow_down(SlowDisk& disk) {
        store::state::Stores& stores = *ctx_.stores;
        stores.settings.replace_write(disk.before<store::state::Settings>(store::settings::save_settings));
        stores.snippets.replace_write(
            disk.before<std::vector<store::state::SnippetEntry>>(store::settings::save_snippets));
        stores.dictionary.replace_write(
            disk.before<std::vector<store::state::DictionaryEntry>>(store::settings::save_dictionary));
        stores.auth.replace_write(disk.before<store::state::AuthState>(store::settings::save_auth_state));
        ctx_.history_writer = std::make_shared<store::history::Writer>(disk.before<store::history::History>(
            [](const auto& entries) { return store::history::save_history(entries); }));
    }

    testing::TempDir tmp_;
    testing::ScopedEnv data_{"XDG_DATA_HOME", tmp_.path().string()};
    testing::CommandContext context_{testing::fresh_state()};
    Context& ctx_ = context_.ctx;
    std::shared_ptr<fakes::FakeSecretStore> secrets_ = std::make_shared<fakes::FakeSecretStore>();
    std::filesystem::path dir_ = tmp_.path() / "com.bransel.tts";
};

TEST_F(Saves, AStoreWrittenSlowlyLeavesTheStateLockFree) {
    const account::auth::AuthApiResponse signed_in{"access",
                                                   "refresh",
                                                   {store::state::AuthStatus::Authenticated, "user-1", "a@example.com",
                                                    "device-1", "session-1", "active", "2031-01-01T00:00:00Z"}};
    // Each case gives a command, the file it must leave, the call, and the change to find in
    // memory afterwards. The cases run in order on one context: delete_history_entry meets the
    // list that clear_history has emptied and must still write, and the session is adopted after
    // logout_auth has locked the account.
    const struct {
        const char* command;
        const char* file;
        std::function<Status(Context&)> run;
        std::function<bool(const store::state::AppState&)> done;
    } cases[] = {
        {"update_settings", "settings.json",
         [](Context& c) {
             return update_settings(c, Json{{"toneMode", "email"}});
         },
         [](const store::state::AppState& s) { return s.settings.tone_mode == "email"; }},
        {"update_snippets", "snippets.json",
         [](Context& c) {
             return update_snippets(c, {{"sig", "Regards"}});
         },
         [](const store::state::AppState& s) { return s.snippets.size() == 1; }},
        {"update_dictionary", "dictionary.json",
         [](Context& c) {
             return update_dictionary(c, {{"teh", "the"}});
         },
         [](const store::state::AppState& s) { return s.dictionary.size() == 1; }},
        {"clear_history", "history.json", [](Context& c) { return clear_history(c); },
         [](const store::state::AppState& s) { return s.history.empty(); }},
        {"delete_history_entry", "history.json",
         [](Context& c) { return delete_history_entry(c, "2026-01-01T00:00:00.000+00:00"); },
         [](const store::state::AppState& s) { return s.history.empty(); }},
        {"logout_auth", "auth.json",
         [](Context& c) -> Status {
             auto out = logout_auth(c);
             if (!out) return fail(out.error());
             return {};
         },
         [](const store::state::AppState& s) { return s.auth == store::state::AuthState::locked("device-1"); }},
        {"persist_authenticated_session", "auth.json",
         [&](Context& c) -> Status {
             auto adopted = persist_authenticated_session(c, signed_in);
             if (!adopted) return fail(adopted.error());
             return {};
         },
         [](const store::state::AppState& s) { return s.auth.status == store::state::AuthStatus::Authenticated; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Each case needs a new gate, because a released one stays open and its signal cannot be
        // sent twice.
        SlowDisk disk;
        slow_down(disk);
        std::future<Status> answer = std::async(std::launch::async, [&] { return c.run(ctx_); });
        ASSERT_TRUE(disk.writing());
        // An EXPECT and not an ASSERT: leaving here would skip release(), and the destructor of a
        // std::async future waits for its task, which would still be held at the gate.
        EXPECT_TRUE(state_lock_free(*ctx_.state)) << "the state lock is held while the file is written";
        disk.release();
        const Status status = answer.get();
        ASSERT_TRUE(status) << status.error();
        EXPECT_TRUE(ctx_.state->with([&](const store::state::AppState& s) { return c.done(s); }));
        EXPECT_TRUE(std::filesystem::exists(dir_ / c.file));
    }
}

// The second change starts while the first is stalled in its write, and it must build on the first
// one's result: merged into the settings as they were before, it would store 30 days but lose the
// email tone. The outcome must be the same whether it reaches the store before or after the
// release.
TEST_F(Saves, SettingsChangedWhileOneIsWrittenAreAllKeptInOrder) {
    SlowDisk disk;
    std::vector<store::state::Settings> written;  // the settings' writes, one at a time
    ctx_.stores->settings.replace_write(
        disk.before<store::state::Settings>([&](const store::state::Settings& settings) {
            written.push_back(settings);
            return store::settings::save_settings(settings);
        }));
    std::future<Status> first = std::async(std::launch::async, [&] {
        return update_settings(ctx_, Json{{"toneMode", "email"}});
    });
    ASSERT_TRUE(disk.writing());
    std::future<Status> second = std::async(std::launch::async, [&] {
        return update_settings(ctx_, Json{{"historyRetentionDays", 30}});
    });
    disk.release();
    // Both answers are collected before `written` is read, so no task can still be appending to
    // it.
    ASSERT_TRUE(first.get());
    ASSERT_TRUE(second.get());

    const store::state::Settings now = *get_settings(ctx_);
    EXPECT_EQ(now.tone_mode, "email");
    EXPECT_EQ(now.history_retention_days, 30);
    // Two changes give two writes, neither folded into the other, and the last one written equals
    // what memory and the file hold.
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written.back(), now);
    EXPECT_EQ(store::state::from_json_text<store::state::Settings>(testing::read_file(dir_ / "settings.json")), now);
}

}  // namespace
}  // namespace app_lib::commands
