/*
 * Drives a command dispatcher from request to reply, checking how arguments are bound, which error
 * texts come back, and how commands share a pool of threads. Handlers are registered in a table,
 * the table is moved into a dispatcher along with a context and a task runner, and the reply
 * reaches a callback as either a JSON value or an error text. Registration therefore has to be
 * finished before the dispatcher is built. Most tests block on that callback through a small
 * helper, while those about ordering and concurrency pass callbacks of their own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <vector>
#include <optional>

#include <sys/resource.h>
#include <unistd.h>

#include "base/runtime.h"

#include "commands/dispatch.h"
#include "fakes/command_context.h"

namespace app_lib::commands::dispatch {
namespace {

using namespace std::chrono_literals;
using json::Json;

// Sends one request and waits for its answer.
Answer call(Dispatcher& dispatcher, std::string_view command, Args args) {
    // The callback shares ownership of the promise, so a reply that comes after the wait below has
    // given up still finds a live promise to set.
    auto answer = std::make_shared<std::promise<Answer>>();
    auto future = answer->get_future();
    dispatcher.dispatch(command, std::move(args), [answer](Answer a) { answer->set_value(std::move(a)); });
    // The time limit turns a lost reply into an ordinary failed answer, so the test reports it
    // rather than hanging.
    if (future.wait_for(10s) != std::future_status::ready) return fail("no answer");
    return future.get();
}

Answer call(Dispatcher& dispatcher, std::string_view command, Json args) {
    return call(dispatcher, command, Args::from_json(std::string(command), std::move(args)));
}

// Each test gets a new fixture, so a test may add to the table and then move it away without
// affecting the others. A dispatcher local to the test body is destroyed before the context and
// task runner it was given.
class DispatchTest : public ::testing::Test {
protected:
    DispatchTest() {
        // The listed keys name the handler's parameters after the context, in the same order.
        table_.add("echo_entries", {"entries"},
                   [](commands::Context&, std::vector<store::state::SnippetEntry> entries) { return entries; });
        // The optional parameter is what lets `mode` be null or left out, while `text` must be a
        // string. The result keeps a missing mode as null, so a test can see what was bound.
        table_.add("text_and_mode", {"text", "mode"},
                   [](commands::Context&, const std::string& text, const std::optional<std::string>& mode) {
                       return std::vector<std::optional<std::string>>{text, mode};
                   });
        table_.add("failing", [](commands::Context&) -> Status { return fail("auth_required"); });
        // Both ends of the byte range, to show that bytes are answered as plain numbers from 0 to
        // 255.
        table_.add("bytes", [](commands::Context&) { return std::vector<std::uint8_t>{0, 255}; });
    }

    testing::CommandContext context_{testing::fresh_state()};
    Table table_;
};

TEST_F(DispatchTest, UnknownNamesAreAnsweredWithTheNotFoundText) {
    Dispatcher dispatcher(std::move(table_), context_.ctx, context_.tasks);
    // The trailing space in "failing " shows that lookup is exact: a trimmed name would find the
    // registered command. The empty name gets the same text, with nothing between its two spaces.
    for (std::string_view name : {"get_Settings", "failing ", "", "plugin:nothing"}) {
        auto answer = call(dispatcher, name, Json::object());
        ASSERT_FALSE(answer) << name;
        EXPECT_EQ(answer.error(), "Command " + std::string(name) + " not found");
    }
}

TEST_F(DispatchTest, BindingFailuresCarryTheExactTexts) {
    Dispatcher dispatcher(std::move(table_), context_.ctx, context_.tasks);
    struct Case {
        const char* command;
        Json args;
        std::string error;
    };
    // An array in place of the argument object counts as lacking the key, so its text equals that
    // of the empty object. A null is refused for `text` as a wrong type, which differs from a
    // missing key.
    const Case cases[] = {
        {"echo_entries", Json::object(),
         "invalid args `entries` for command `echo_entries`: command echo_entries missing required key entries"},
        {"echo_entries", Json::array(),
         "invalid args `entries` for command `echo_entries`: command echo_entries missing required key entries"},
        {"text_and_mode", Json{{"text", 5}},
         "invalid args `text` for command `text_and_mode`: invalid type: integer `5`, expected a string"},
        {"text_and_mode", Json{{"text", nullptr}},
         "invalid args `text` for command `text_and_mode`: invalid type: null, expected a string"},
        {"text_and_mode", Json{{"text", "a"}, {"mode", true}},
         "invalid args `mode` for command `text_and_mode`: invalid type: boolean `true`, expected a string"},
        // The first argument in binding order fails first.
        {"text_and_mode", Json{{"mode", 1.5}},
         "invalid args `text` for command `text_and_mode`: command text_and_mode missing required key text"},
    };
    for (const auto& c : cases) {
        auto answer = call(dispatcher, c.command, c.args);
        ASSERT_FALSE(answer) << c.args.dump();
        EXPECT_EQ(answer.error(), c.error);
    }
    // A bytes payload has no keys to look up, so it gets a text of its own rather than the one for
    // a missing key.
    auto bytes = call(dispatcher, "echo_entries", Args::from_bytes("echo_entries"));
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(),
              "invalid args `entries` for command `echo_entries`: command echo_entries expected a value for key "
              "entries but the IPC call used a bytes payload");
}

TEST_F(DispatchTest, ArgumentsNestedAsDeeplyAsTheReaderRefusesAreRefusedBeforeTheCommandRuns) {
    Dispatcher dispatcher(std::move(table_), context_.ctx, context_.tasks);
    // The arguments {"text": "a", "deep": [[...]]} with `levels` nested arrays under "deep".
    auto with_depth = [](std::size_t levels) {
        auto text = R"({"text":"a","deep":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
        return Args::from_json("text_and_mode", Json::parse(text));
    };
    // The enclosing object counts as a level too: 127 arrays make 128 levels and pass, 128 arrays
    // make 129 and are refused. The error names `deep`, which the command never binds, so unbound
    // keys are checked as well. The 300000 case shows that extreme depth also ends in an answer
    // rather than an exhausted stack.
    EXPECT_TRUE(call(dispatcher, "text_and_mode", with_depth(127)));
    for (std::size_t levels : {128u, 300000u}) {
        auto answer = call(dispatcher, "text_and_mode", with_depth(levels));
        ASSERT_FALSE(answer) << levels;
        EXPECT_EQ(answer.error(), "invalid args `deep` for command `text_and_mode`: recursion limit exceeded");
    }
}

// Makes creating a thread fail: the user may run no more processes (a privileged user first becomes
// "nobody", as the limit does not bind it).
void forbid_new_threads() {
    // The group has to change first, since giving up the root user also gives up the right to
    // change groups. Exit code 2 keeps a failed setup apart from the 0 and 1 that the test itself
    // uses.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) std::_Exit(2);
}

TEST_F(DispatchTest, ACommandWhoseThreadCannotStartIsAnsweredWithTheError) {
    // The block runs in a child process, so the lowered limit and changed user never reach the
    // other tests. The runner and dispatcher are built before threads are forbidden, leaving only
    // the start of the command to fail. The answer is read straight after dispatching, without
    // waiting, so the error must be delivered on the calling thread. Leaving through _Exit skips
    // destructors, and stderr is unbuffered, so the text still gets out.
    EXPECT_EXIT(
        {
            runtime::TaskRunner runner(0);
            Dispatcher dispatcher(std::move(table_), context_.ctx, runner);
            forbid_new_threads();
            std::optional<Answer> answer;
            dispatcher.dispatch("failing", Args::from_json("failing", Json::object()),
                                [&answer](Answer a) { answer = std::move(a); });
            const bool refused = answer && !*answer;
            std::fprintf(stderr, "%s\n", refused ? answer->error().c_str() : "no error answer");
            std::_Exit(refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "Command failing failed: Failed to start a background task: ");
}

TEST_F(DispatchTest, ARecordListWithAMissingFieldIsRefusedWithTheReadersText) {
    Dispatcher dispatcher(std::move(table_), context_.ctx, context_.tasks);
    auto answer = call(dispatcher, "echo_entries", Json{{"entries", Json::array({Json{{"expansion", "x"}}})}});
    ASSERT_FALSE(answer);
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // check. The reader's own text is matched only in part, below.
    EXPECT_EQ(answer.error().rfind("invalid args `entries` for command `echo_entries`: ", 0), 0u) << answer.error();
    EXPECT_NE(answer.error().find("missing field `trigger`"), std::string::npos) << answer.error();
}

// What the page's contract is checked against: the keys as bound, with their types, and the answers.
TEST_F(DispatchTest, TheTableDescribesEachCommandAsItBindsIt) {
    using Keys = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* command;
        Keys args;
        std::string answer;
    };
    // Keys are compared in binding order. An optional string becomes a union with null, and a list
    // of them needs the parentheses so that the brackets apply to the whole union. A command that
    // returns only a status answers null.
    const Case cases[] = {
        {"echo_entries", {{"entries", "SnippetEntry[]"}}, "SnippetEntry[]"},
        {"text_and_mode", {{"text", "string"}, {"mode", "string | null"}}, "(string | null)[]"},
        {"failing", {}, "null"},
        {"bytes", {}, "unsigned[]"},
    };
    for (const auto& c : cases) {
        const Signature* signature = table_.signature(c.command);
        ASSERT_NE(signature, nullptr) << c.command;
        EXPECT_EQ(signature->args, c.args) << c.command;
        EXPECT_EQ(signature->answer, c.answer) << c.command;
    }
    EXPECT_EQ(table_.signature("no_such_command"), nullptr);
    using KeyTypes = std::vector<std::pair<std::string_view, std::string>>;
    // The record is listed once, although `echo_entries` uses it both as argument and as answer.
    EXPECT_EQ(table_.records(),
              (RecordKeyTypes{{"SnippetEntry", KeyTypes{{"trigger", "string"}, {"expansion", "string"}}}}));
}

TEST_F(DispatchTest, SuccessesAndCommandErrorsPassThrough) {
    Dispatcher dispatcher(std::move(table_), context_.ctx, context_.tasks);
    // The extra key `state` is bound by no parameter and does not make the call fail.
    auto entries = call(dispatcher, "echo_entries",
                        Json{{"entries", Json::array({Json{{"trigger", "t"}, {"expansion", "e"}}})}, {"state", 1}});
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ(*entries, Json::array({Json{{"trigger", "t"}, {"expansion", "e"}}}));
    auto no_mode = call(dispatcher, "text_and_mode", Json{{"text", "hi"}, {"mode", nullptr}});
    ASSERT_TRUE(no_mode);
    EXPECT_EQ(*no_mode, (Json::array({"hi", nullptr})));
    auto failed = call(dispatcher, "failing", Json::object());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "auth_required");
    auto bytes = call(dispatcher, "bytes", Json::object());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, Json::array({0, 255}));
}

// Observers hear only their own error, each time, before the reply leaves.
TEST_F(DispatchTest, ARefusedCommandTellsTheObserversOfItsErrorBeforeItReplies) {
    std::vector<std::string> heard;
    table_.on_refused("auth_required", [&heard](commands::Context&) { heard.push_back("first"); });
    table_.on_refused("auth_required", [&heard](commands::Context&) { heard.push_back("second"); });
    table_.on_refused("session_expired", [&heard](commands::Context&) { heard.push_back("other error"); });
    Dispatcher dispatcher(std::move(table_), context_.ctx, context_.tasks);

    // Copying the list inside the reply records what had been heard by then, so an observer that
    // ran after the reply would be missing from the copy. Setting the promise afterwards makes the
    // copy visible to the test thread.
    std::vector<std::string> seen_at_reply;
    std::promise<void> replied;
    dispatcher.dispatch("failing", Args::from_json("failing", Json::object()), [&](const Answer&) {
        seen_at_reply = heard;
        replied.set_value();
    });
    ASSERT_EQ(replied.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(seen_at_reply, (std::vector<std::string>{"first", "second"}));

    // A success, a binding failure and an unknown name must each leave the observers silent.
    heard.clear();
    ASSERT_TRUE(call(dispatcher, "bytes", Json::object()));
    ASSERT_FALSE(call(dispatcher, "text_and_mode", Json::object()));  // refused with another text
    ASSERT_FALSE(call(dispatcher, "no_such_command", Json::object()));
    EXPECT_TRUE(heard.empty());
}

TEST_F(DispatchTest, CommandsRunConcurrently) {
    // The first request waits until the second has run: serialised execution would never answer it.
    auto second_ran = std::make_shared<std::promise<void>>();
    auto second_ran_future = second_ran->get_future().share();
    table_.add("first", [second_ran_future](commands::Context&) -> Result<std::string> {
        if (second_ran_future.wait_for(10s) != std::future_status::ready) return fail("second never ran");
        return "first";
    });
    // The promise can be set only once, so this command may be called once per test.
    table_.add("second", [second_ran](commands::Context&) {
        second_ran->set_value();
        return std::string("second");
    });
    Dispatcher dispatcher(std::move(table_), context_.ctx, context_.tasks);
    std::promise<Answer> first;
    dispatcher.dispatch("first", Args::from_json("first", Json::object()), [&](Answer a) { first.set_value(a); });
    EXPECT_EQ(*call(dispatcher, "second", Json::object()), Json("second"));
    auto first_answer = first.get_future().get();
    ASSERT_TRUE(first_answer) << first_answer.error();
    EXPECT_EQ(*first_answer, Json("first"));
}

// The threads of this process.
std::size_t thread_count() {
    std::size_t n = 0;
    // Linux keeps one directory here for each live thread of the process.
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST_F(DispatchTest, TenThousandConcurrentCallsStayWithinThePoolAndAllAreAnswered) {
    const std::size_t bound = runtime::TaskRunner::default_max_workers();
    // Counted before any call is made, so threads that already exist are not held against the
    // pool.
    const std::size_t threads_before = thread_count();
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t running = 0;
    std::size_t most = 0;
    std::size_t most_threads = 0;
    bool full = false;
    // Every call waits until the pool is full, so the calls are all in flight at once.
    table_.add("held", {"i"}, [&](commands::Context&, std::int64_t i) {
        std::unique_lock lock(mutex);
        most = std::max(most, ++running);
        // The call that fills the pool releases the rest and samples the thread count while the
        // others are still held.
        if (running == bound) {
            full = true;
            most_threads = thread_count();
            changed.notify_all();
        }
        // Waiting gives up the lock, which lets further calls enter and be counted. Once `full` is
        // set it stays set, so later calls pass straight through.
        changed.wait_for(lock, 10s, [&] { return full; });
        --running;
        return i;
    });
    Dispatcher dispatcher(std::move(table_), context_.ctx, context_.tasks);
    constexpr int calls = 10'000;
    std::vector<std::optional<Answer>> answers(calls);
    std::size_t answered = 0;
    for (int i = 0; i < calls; ++i) {
        // Each reply writes the slot of its own index, so a mixed-up answer shows as a wrong
        // value. Handlers and this test wait on the same condition variable for different things,
        // hence notifying all.
        dispatcher.dispatch("held", Args::from_json("held", Json{{"i", i}}), [&, i](Answer a) {
            std::lock_guard lock(mutex);
            answers[static_cast<std::size_t>(i)] = std::move(a);
            ++answered;
            changed.notify_all();
        });
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return answered == calls; })) << answered << " answered";
    }
    EXPECT_TRUE(full);
    EXPECT_EQ(most, bound);
    // An upper bound only, as some pool threads may already be in the earlier count.
    EXPECT_LE(most_threads, threads_before + bound);
    for (int i = 0; i < calls; ++i) {
        const auto& answer = answers[static_cast<std::size_t>(i)];
        // The outer optional says that a reply came, the inner answer that it succeeded.
        ASSERT_TRUE(answer && *answer) << i;
        EXPECT_EQ(**answer, Json(i));
    }
}

}  // namespace
}  // namespace app_lib::commands::dispatch
