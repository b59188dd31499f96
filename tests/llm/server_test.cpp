#include <csignal>
#include <fstream>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "base/proc.h"
#include "helpers/stand_in.h"
#include "llm/llm.h"
#include "support/eventually.h"

namespace app_lib::llm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::chat_reply;
using testing::LlmHome;
using testing::process_ended;

// Up to 60 polls 20 ms apart, each allowed 2000 ms. The waits add up to 1.2 s (60 x 20 ms), so a
// broken start fails soon instead of after the default 30 s.
const HealthWait quick{60, 20ms, 2000ms};

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A failed search is
// recorded as a failure and gives 0, which avoids dereferencing an empty result.
std::uint16_t free_port() {
    auto port = find_free_port();
    EXPECT_TRUE(port);
    return port ? *port : 0;
}

// The directory check comes last so that it covers the path and existence calls before it: asking
// for a path must not create anything.
TEST(LlmServer, PathsLieInTheDataDirectoryAndCreateNothing) {
    LlmHome home;
    EXPECT_EQ(binary_path(), llm_dir() / "llama-server");
    EXPECT_EQ(model_path(), llm_dir() / "qwen2.5-3b-instruct-q4_k_m.gguf");
    EXPECT_EQ(pid_file_path(), llm_dir() / "llama-server.pid");
    EXPECT_EQ(llm_dir().filename(), "llm");
    EXPECT_FALSE(binary_exists());
    EXPECT_FALSE(model_exists());
    EXPECT_FALSE(fs::exists(llm_dir()));
}

TEST(LlmServer, MissingFilesFailBeforeAnythingStarts) {
    LlmHome home;
    EXPECT_EQ(start_server(free_port(), quick).error(), "llama-server binary not found");
    home.install_model();
    EXPECT_EQ(start_server(free_port(), quick).error(), "llama-server binary not found");
    fs::remove(model_path());
    home.install_server();
    EXPECT_EQ(start_server(free_port(), quick).error(), "Model not found");
    EXPECT_TRUE(home.pids().empty());
}

TEST(LlmServer, StartsWithTheFixedArgumentsWaitsForHealthPolishesInEachModeAndStops) {
    LlmHome home;
    home.install_model();
    // Replies are handed out in order, one for each chat request below, so the polish calls must
    // keep this order. The \n inside the raw strings are JSON escapes and become line breaks only
    // when the reply is parsed.
    home.install_server({{"loading_polls", 2},
                         {"replies",
                          {chat_reply(R"({"cleaned_text": "Hello^there, Sam."})"),
                           chat_reply(R"({"cleaned_text": "Hi Sam,\n\nSee you.\n\nThanks"})"),
                           chat_reply(R"({"medications": [], "advice": ["Rest"]})")}}});
    const std::uint16_t port = free_port();
    auto child = start_server(port, quick);
    ASSERT_TRUE(child) << child.error();

    // Compared as an ordered JSON array without the program name, so a flag that is added, dropped
    // or moved fails the test. The model path, port and thread count are computed; the other
    // values are fixed.
    std::vector<std::string> expected = {"--model",      model_path().string(),
                                         "--port",       std::to_string(port),
                                         "--ctx-size",   "2048",
                                         "--n-predict",  "1024",
                                         "--threads",    std::to_string(thread_count()),
                                         "--gpu-layers", "99",
                                         "--flash-attn", "on",
                                         "--batch-size", "512",
                                         "--parallel",   "1",
                                         "--log-disable"};
    EXPECT_EQ(home.args(), json(expected));
    EXPECT_EQ(home.requests("/health").size(), 3u);  // 503, 503, then ok

    // The caret in the reply comes back as a space, and in the email below each pair of line
    // breaks becomes one space.
    EXPECT_EQ(*polish(port, "hello there sam", "message"), "Hello there, Sam.");
    EXPECT_EQ(*polish(port, "hi sam see you thanks", "email"), "Hi Sam, See you. Thanks");
    // The prescription answer is re-serialized with an indent of two. nlohmann::json keeps object
    // keys sorted, so advice comes before medications although the reply had them the other way
    // round.
    EXPECT_EQ(*polish(port, "rest", "prescription"),
              "{\n  \"advice\": [\n    \"Rest\"\n  ],\n  \"medications\": []\n}");
    const auto chats = home.requests("/v1/chat/completions");
    ASSERT_EQ(chats.size(), 3u);
    EXPECT_EQ(chats[0]["body"], request_body("hello there sam", "message"));
    EXPECT_EQ(chats[1]["body"], request_body("hi sam see you thanks", "email"));
    EXPECT_EQ(chats[2]["body"], request_body("rest", "prescription"));

    // Read the pid before the stop: afterwards id() is empty and process_ended would have nothing
    // to look up.
    const auto pid = *(*child)->id();
    stop_server(**child);
    EXPECT_FALSE((*child)->id());
    // The exit status can still be read after stop_server, and it shows a death by SIGKILL, not an
    // exit of the server's own.
    EXPECT_EQ((*child)->try_wait()->signal, SIGKILL);
    EXPECT_TRUE(process_ended(pid));
}

// Readiness needs more than a running process or an answering port: a wrong status, a body that is
// not JSON and a silent process must each use up the wait and end in a kill. The "30s" in the
// message is fixed text and does not follow the shorter wait passed here.
TEST(LlmServer, AServerThatNeverBecomesHealthyIsKilledAfterThePolls) {
    struct Case {
        const char* name;
        json config;
    };
    for (const auto& c : {Case{"other status", {{"loading_polls", 0}, {"health_body", {{"status", "loading"}}}}},
                          Case{"not JSON", {{"loading_polls", 0}, {"health_body", "ok"}}},
                          Case{"never listens, ignores SIGTERM", {{"on_start", "hang"}, {"ignore_sigterm", true}}}}) {
        LlmHome home;
        home.install_model();
        home.install_server(c.config);
        const auto started = std::chrono::steady_clock::now();
        auto child = start_server(free_port(), {15, 100ms, 500ms});  // time for a loaded machine to start the stand-in
        ASSERT_FALSE(child) << c.name;
        EXPECT_EQ(child.error(), "llama-server failed to start within 30s") << c.name;
        EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms) << c.name;  // all fifteen waits
        // Asserted, not expected, because pids()[0] is read next. One pid also means that the
        // failed start was not tried again.
        ASSERT_EQ(home.pids().size(), 1u) << c.name;
        EXPECT_TRUE(process_ended(home.pids()[0])) << c.name;  // killed and reaped
    }
}

// The default 30 s wait is used on purpose: a result in under 10 s can only come from noticing the
// exit during the wait. A normal exit and a death by signal must give different messages.
TEST(LlmServer, AServerThatEndsDuringTheWaitFailsAtOnceWithItsExit) {
    for (const auto& [config, error] :
         {std::pair{json{{"on_start", "exit"}}, "llama-server exited with status 1 before it was ready"},
          std::pair{json{{"on_start", "crash"}},
                    "llama-server was killed by signal 6 (SIGABRT) before it was ready"}}) {
        LlmHome home;
        home.install_model();
        home.install_server(config);
        const auto started = std::chrono::steady_clock::now();
        auto child = start_server(free_port());  // the program's wait of 30 s
        ASSERT_FALSE(child) << error;
        EXPECT_EQ(child.error(), error);
        // A tenth of a second as a rule; the stand-in's own start takes seconds under a sanitizer.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << error;
        ASSERT_EQ(home.pids().size(), 1u) << error;
        EXPECT_TRUE(process_ended(home.pids()[0])) << error;
    }
}

// Guards against an off-by-one in the poll loop: three polls are answered as loading, so the last
// of the four must still be sent. The limit is 4 x 750 ms + 1000 ms = 4 s, which leaves room for a
// fourth poll even if it goes out at 3 s.
TEST(LlmServer, TheLastHealthPollIsSent) {
    LlmHome home;
    home.install_model();
    home.install_server({{"loading_polls", 3}});  // ready at the fourth poll
    auto child = start_server(free_port(), {4, 750ms, 1000ms});
    ASSERT_TRUE(child) << child.error();
    stop_server(**child);
}

// Each poll runs into its 2 s timeout because the answer takes 5 s. If only polls were counted,
// ten of them would take about 21 s (10 x 2.1 s); the overall limit ends the wait near 3 s, under
// the 5 s bound.
TEST(LlmServer, SlowHealthPollsCountTowardTheWaitsLimit) {
    LlmHome home;
    home.install_model();
    home.install_server({{"health_delay_ms", 5000}});
    const auto started = std::chrono::steady_clock::now();
    auto child = start_server(free_port(), {10, 100ms, 2000ms});  // a limit of 1 s + 2 s, polls of up to 2 s each
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), "llama-server failed to start within 30s");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_EQ(home.pids().size(), 1u);
    EXPECT_TRUE(process_ended(home.pids()[0]));
}

// Ready means a JSON object whose status is exactly the lowercase string "ok"; further members and
// surrounding whitespace do no harm.
TEST(LlmServer, HealthAnswersAndPidTexts) {
    EXPECT_TRUE(health_body_is_ready(R"({"status":"ok"})"));
    EXPECT_TRUE(health_body_is_ready(R"( {"status": "ok", "slots": 1} )"));
    for (const char* body :
         {R"({"status":"OK"})", R"({"status":"loading"})", R"("ok")", "ok", "", R"({"status":1})", R"(["ok"])"}) {
        EXPECT_FALSE(health_body_is_ready(body)) << body;
    }

    // Surrounding whitespace and a single leading plus are accepted. The range is that of 32
    // unsigned bits: 4294967295 parses, while 4294967296 must be refused and not wrap round to 0.
    EXPECT_EQ(parse_pid("123"), 123u);
    EXPECT_EQ(parse_pid(" 123\n"), 123u);
    EXPECT_EQ(parse_pid("+7"), 7u);
    EXPECT_EQ(parse_pid("4294967295"), 4294967295u);
    EXPECT_EQ(parse_pid("0"), 0u);
    for (const char* text : {"", " ", "abc", "-5", "4294967296", "12x", "1 2", "++1", "+"}) {
        EXPECT_FALSE(parse_pid(text)) << text;
    }
    EXPECT_GT(thread_count(), 0u);
}

// The shorter second pid shows that the file is replaced: overwriting in place would leave "7242".
TEST(LlmServer, PidFileIsWrittenWithoutNewlineAndCleared) {
    LlmHome home;
    save_server_pid(4242);  // creates the llm directory
    EXPECT_EQ(testing::read_file(pid_file_path()), "4242");
    save_server_pid(7);
    EXPECT_EQ(testing::read_file(pid_file_path()), "7");
    clear_server_pid();
    EXPECT_FALSE(fs::exists(pid_file_path()));
    clear_server_pid();  // missing: ignored
}

TEST(LlmServer, StaleCleanupWithoutAPidFileDoesNothing) {
    LlmHome home;
    kill_stale_server();
    EXPECT_FALSE(fs::exists(llm_dir()));
}

TEST(LlmServer, StaleCleanupRemovesAPidFileThatNamesNoServerOfOurs) {
    LlmHome home;
    // Also provides the llm directory. Without it the ofstream below would fail silently, and the
    // check that the file is gone would pass without testing anything.
    home.install_server();
    // Mixes texts that do not parse with numbers that do. Of the latter, 0 would mean the caller's
    // own process group to kill(), 1 is a live process that is not our server, and 999999999 lies
    // above Linux's highest pid.
    for (const char* text : {"abc", "-1", "", "4294967296", "0", "1", "999999999"}) {
        std::ofstream(pid_file_path()) << text;
        kill_stale_server();
        EXPECT_FALSE(fs::exists(pid_file_path())) << text;
    }
    std::ofstream(pid_file_path()) << "1";
    // Extends the file to 100 MiB; resize_file fills the added part with zero bytes, so the text
    // still starts with a digit.
    fs::resize_file(pid_file_path(), std::uintmax_t{100} << 20);  // no pid file of ours: not read
    kill_stale_server();
    EXPECT_FALSE(fs::exists(pid_file_path()));
}

// Our llama-server (the stand-in) serving `model` on `port`, as a server of an earlier run or of
// another program.
std::unique_ptr<process::Child> running_server(const fs::path& model, std::uint16_t port = free_port()) {
    process::SpawnOptions options;
    options.program = binary_path();
    options.args = server_arguments(model, port, 1);
    // Started directly and not through start_server, so the model path is free to choose and need
    // not exist, and no health wait takes place. Callers must wait for the process to come up
    // themselves.
    auto server = process::start_child(options);
    EXPECT_TRUE(server) << server.error();
    return server ? std::move(*server) : nullptr;
}

TEST(LlmServer, StaleServerFromAnEarlierRunIsKilled) {
    LlmHome home;
    home.install_server({{"ignore_sigterm", true}});
    auto stale = running_server(model_path());
    ASSERT_TRUE(stale);
    ASSERT_TRUE(testing::eventually([&] { return home.pids().size() == 1; }));  // its command line is set
    // The space and the newline check that the cleanup reads the pid as leniently as parse_pid
    // does.
    std::ofstream(pid_file_path()) << " " << *stale->id() << "\n";

    kill_stale_server();
    EXPECT_EQ(stale->wait().signal, SIGKILL);
    EXPECT_FALSE(fs::exists(pid_file_path()));
}

// The executable is the same as in the stale case and only the model path differs, so the cleanup
// must decide by the --model argument.
TEST(LlmServer, AnotherProgramsServerOfTheSameExecutableIsLeftAlone) {
    LlmHome home;
    home.install_server();
    const fs::path theirs = home.dir().parent_path() / "their-model.gguf";
    const std::uint16_t port = free_port();
    auto foreign = running_server(theirs, port);
    ASSERT_TRUE(foreign);
    httplib::Client client("127.0.0.1", port);
    ASSERT_TRUE(testing::eventually([&] { return static_cast<bool>(client.Get("/health")); }));
    std::ofstream(pid_file_path()) << *foreign->id();

    kill_stale_server();
    EXPECT_FALSE(fs::exists(pid_file_path()));
    // A process sent SIGKILL runs no more code of its own: answering a request made after the check
    // shows that none was sent.
    EXPECT_TRUE(client.Get("/health"));
    EXPECT_FALSE(foreign->try_wait());
}

// The argument after --model must equal our path exactly. A longer path that begins with ours, the
// path without the flag, and a flag with nothing after it do not count.
TEST(LlmServer, ServesOurModelReadsTheModelArgument) {
    const std::string ours = model_path().string();
    EXPECT_TRUE(serves_our_model({"llama-server", "--model", ours, "--port", "1"}));
    EXPECT_FALSE(serves_our_model({"llama-server", "--model", ours + ".other"}));
    EXPECT_FALSE(serves_our_model({"llama-server", ours}));
    EXPECT_FALSE(serves_our_model({"llama-server", "--model"}));
    EXPECT_FALSE(serves_our_model({}));
    // The length is given because the text holds NUL bytes and would otherwise end after "a": 2 +
    // 8 + 4 = 14 bytes. NUL is the only separator, so "b c" stays one argument.
    EXPECT_EQ(process::split_command_line(std::string("a\0--model\0b c\0", 14)),
              (std::vector<std::string>{"a", "--model", "b c"}));
}

TEST(LlmServer, AnotherProgramNamedByThePidFileIsLeftAlone) {
    LlmHome home;
    home.install_server();
    process::SpawnOptions options;
    options.program = "/usr/bin/sleep";
    // Long enough to be alive when the cleanup looks at it, short enough that the wait below ends
    // soon.
    options.args = {"0.3"};
    auto other = process::start_child(options);
    ASSERT_TRUE(other) << other.error();
    std::ofstream(pid_file_path()) << *(*other)->id();

    kill_stale_server();
    EXPECT_FALSE(fs::exists(pid_file_path()));
    const auto status = (*other)->wait();  // it ran to its own end
    EXPECT_EQ(status.code, 0);
    EXPECT_FALSE(status.signal);
}

}  // namespace
}  // namespace app_lib::llm
