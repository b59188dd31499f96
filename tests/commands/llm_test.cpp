/*
 * Tests the commands that install, start, use and stop the local LLM server, with real child
 * processes whose behaviour a test scripts through the home's config. A test signs in, installs
 * the model and server, and starts; the result is then compared across the recorded port and
 * process in the app state, the pid file, the llm-status events and the processes themselves.
 * These have to agree after a normal stop, a failed start, a crash, two starts at once and the
 * program's exit. Signing in comes first because the commands are gated, except for the status
 * query and the automatic start.
 */
#include "commands/llm.h"

#include <csignal>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "commands/dispatch.h"
#include "fakes/command_context.h"
#include "helpers/stand_in.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace app_lib::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::chat_reply;
using testing::LlmHome;
using testing::process_ended;

const llm::HealthWait quick{100, 20ms, 2000ms};

struct LlmCommands : ::testing::Test {
    // Declared before the context, so it is built first and destroyed last: the files are still
    // there while the context is torn down.
    LlmHome home;
    testing::CommandContext c{testing::fresh_state()};

    // With no expiry given, the session passes the gate; a time in the past makes it expired. The
    // state is written directly, so this starts nothing.
    void sign_in(std::optional<std::string> expires_at = std::nullopt) {
        store::state::Lock locked(*c.state);
        locked->auth.status = store::state::AuthStatus::Authenticated;
        locked->auth.expires_at = std::move(expires_at);
    }
    // A start needs both parts: with the server alone it fails with "Model not found". The config
    // scripts the server, for instance to exit on start, to load for several polls or to give set
    // replies.
    void install(const nlohmann::json& config = nlohmann::json::object()) {
        home.install_model();
        home.install_server(config);
    }
    // Empty while no server is recorded. The status command's serverRunning follows this value, so
    // clearing or setting it by hand changes what the program believes.
    std::optional<std::uint16_t> port() {
        return c.state->with([](auto& s) { return s.llm_port; });
    }
};

TEST_F(LlmCommands, StatusNeedsNoAccountAndReadsFilesAndPort) {
    EXPECT_EQ(to_json(get_llm_status(c.ctx)).dump(),
              R"({"binaryDownloaded":false,"modelDownloaded":false,"serverRunning":false,"serverStarting":false,)"
              R"("startError":null})");
    install();
    // A port with no process behind it. The status still says serverRunning, which shows that it
    // reads the record and does not contact a server.
    c.state->with([&](auto& s) { s.llm_port = 5; });
    EXPECT_EQ(to_json(get_llm_status(c.ctx)).dump(),
              R"({"binaryDownloaded":true,"modelDownloaded":true,"serverRunning":true,"serverStarting":false,)"
              R"("startError":null})");
}

// What the llm-status events said about the start, in order: (starting, running, error).
std::vector<std::tuple<bool, bool, json::Json>> start_reports(const testing::RecordingEmitter& events) {
    std::vector<std::tuple<bool, bool, json::Json>> out;
    for (const auto& [name, payload] : events.sent()) {
        // Other events are passed over, so the counts and positions used by the tests concern
        // status reports alone.
        if (name == events::name(events::Event::LlmStatus))
            out.emplace_back(payload["serverStarting"], payload["serverRunning"], payload["startError"]);
    }
    return out;
}

TEST_F(LlmCommands, AStartIsAnnouncedWhileItRunsAndItsFailureUntilTheNextStartOrAStop) {
    sign_in();
    install({{"on_start", "exit"}});
    const llm::HealthWait brief{200, 10ms, 500ms};  // ends with the child, long before its limit
    const std::string failure = "llama-server exited with status 1 before it was ready";
    // The start gives up once the child has exited instead of polling to its limit, and its error
    // names the exit status.
    EXPECT_EQ(start_llm(c.ctx, brief).error(), failure);
    EXPECT_EQ(start_reports(c.events),
              (std::vector<std::tuple<bool, bool, json::Json>>{{true, false, nullptr}, {false, false, failure}}));
    EXPECT_EQ(get_llm_status(c.ctx).start_error, failure);

    auto_start_llm(c.ctx, brief);  // the launch's start reports the same way
    // Each start reports twice, once when it begins and once when it ends: two failed starts make
    // four reports.
    EXPECT_EQ(start_reports(c.events).size(), 4u);
    EXPECT_EQ(get_llm_status(c.ctx).start_error, failure);

    home.configure(nlohmann::json::object());
    ASSERT_TRUE(start_llm(c.ctx, quick));
    const auto reports = start_reports(c.events);
    // The last two reports belong to the successful start. The first of them already carries a
    // null error, so the old failure is dropped when a new start begins, not when it succeeds.
    EXPECT_EQ(std::vector(reports.end() - 2, reports.end()),
              (std::vector<std::tuple<bool, bool, json::Json>>{{true, false, nullptr}, {false, true, nullptr}}));
    const LlmStatus running = get_llm_status(c.ctx);
    EXPECT_FALSE(running.server_starting || running.start_error);

    // Changes the script while the old server still runs. The stop has to come next, because a
    // start with a server running does nothing and would not fail as wanted.
    home.configure({{"on_start", "exit"}});
    ASSERT_TRUE(stop_llm(c.ctx));
    EXPECT_FALSE(start_llm(c.ctx, brief));
    ASSERT_TRUE(stop_llm(c.ctx));  // a stop forgets the failure
    EXPECT_EQ(start_reports(c.events).back(), std::make_tuple(false, false, json::Json(nullptr)));
}

TEST_F(LlmCommands, AServerThatEndsIsForgottenAtOnceAnnouncedAndStartedAgain) {
    sign_in();
    install();
    ASSERT_TRUE(start_llm(c.ctx, quick));
    const auto pid = home.pids().at(0);
    // Counted before the kill, so the wait below is for one report more than this and cannot be
    // satisfied by an earlier one.
    const std::size_t announced = start_reports(c.events).size();

    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);  // a crash, or the user's kill -9
    // No command is called between the kill and this event: the program has to notice the end of
    // its child unprompted. The checks that follow do not poll, so process, port and pid file must
    // be cleared before the event is sent.
    ASSERT_TRUE(c.events.wait_for(events::name(events::Event::LlmStatus), announced + 1, 1s));
    const std::string ended = "llama-server was killed by signal 9 (SIGKILL)";
    EXPECT_EQ(start_reports(c.events).back(), std::make_tuple(false, false, json::Json(ended)));
    const LlmStatus status = get_llm_status(c.ctx);
    EXPECT_FALSE(status.server_running);
    EXPECT_EQ(status.start_error, ended);
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));  // reaped: no zombie
    EXPECT_FALSE(c.state->with([](auto& s) { return s.llm_process != nullptr; }));
    EXPECT_FALSE(fs::exists(llm::pid_file_path()));

    // If the dead server were still recorded, this start would take it for a running one and do
    // nothing.
    ASSERT_TRUE(start_llm(c.ctx, quick));  // a new one
    ASSERT_EQ(home.pids().size(), 2u);
    EXPECT_FALSE(process_ended(home.pids()[1]));
    EXPECT_TRUE(get_llm_status(c.ctx).server_running);
    EXPECT_FALSE(get_llm_status(c.ctx).start_error);
    ASSERT_TRUE(stop_llm(c.ctx));
    EXPECT_EQ(start_reports(c.events).back(), std::make_tuple(false, false, json::Json(nullptr)));
}

TEST_F(LlmCommands, GatedCommandsRefuseSignedOutAndExpiredSessions) {
    install();
    // The first round has no session at all and expects auth_required; the second signs in with an
    // expiry in the past and expects session_expired.
    for (auto expiry : {std::optional<std::string>(), std::optional<std::string>("2000-01-01T00:00:00Z")}) {
        const std::string text = expiry ? "session_expired" : "auth_required";
        if (expiry) sign_in(expiry);
        EXPECT_EQ(download_llm(c.ctx).error(), text);
        EXPECT_EQ(start_llm(c.ctx, quick).error(), text);
        EXPECT_EQ(stop_llm(c.ctx).error(), text);
        EXPECT_EQ(test_llm_cleanup(c.ctx, "x", std::nullopt).error(), text);
    }
    // The refusal comes before any work: although everything is installed, no process was launched
    // and no port recorded.
    EXPECT_TRUE(home.pids().empty());
    EXPECT_FALSE(port());
}

TEST_F(LlmCommands, StartRecordsTheServerPolishesAndStopEndsIt) {
    sign_in();
    EXPECT_EQ(test_llm_cleanup(c.ctx, "x", std::nullopt).error(), "LLM server is not running");
    home.install_server();
    EXPECT_EQ(start_llm(c.ctx, quick).error(), "Model not found");
    EXPECT_FALSE(get_llm_status(c.ctx).server_running);

    // The server's reply is itself JSON inside a chat message. The command takes out cleaned_text
    // and returns just "Hello.".
    install({{"replies", {chat_reply(R"({"cleaned_text": "Hello."})")}}});
    c.state->with([&](auto& s) { s.settings.tone_mode = "email"; });
    ASSERT_TRUE(start_llm(c.ctx, quick));
    ASSERT_TRUE(port());
    ASSERT_EQ(home.pids().size(), 1u);
    const auto pid = home.pids()[0];
    // The file holds the bare decimal number, with no line end.
    EXPECT_EQ(testing::read_file(llm::pid_file_path()), std::to_string(pid));
    EXPECT_TRUE(get_llm_status(c.ctx).server_running);

    ASSERT_TRUE(start_llm(c.ctx, quick));  // already running: nothing new
    EXPECT_EQ(home.pids().size(), 1u);

    EXPECT_EQ(*test_llm_cleanup(c.ctx, "hello", std::nullopt), "Hello.");
    // No mode was passed and the stored tone is "email", yet the request equals one built for
    // "message".
    EXPECT_EQ(home.requests("/v1/chat/completions").back()["body"], llm::request_body("hello", "message"));

    ASSERT_TRUE(stop_llm(c.ctx));
    EXPECT_TRUE(process_ended(pid));
    EXPECT_FALSE(port());
    EXPECT_FALSE(c.state->with([](auto& s) { return s.llm_process != nullptr; }));
    EXPECT_FALSE(fs::exists(llm::pid_file_path()));

    std::ofstream(llm::pid_file_path()) << "123";
    ASSERT_TRUE(stop_llm(c.ctx));  // nothing running: still clears the pid file
    EXPECT_FALSE(fs::exists(llm::pid_file_path()));
}

TEST_F(LlmCommands, OverlappingStartsLeaveExactlyOneServer) {
    sign_in();
    // Three polls of loading keep a server from being ready at once, which gives the two starts
    // time to overlap.
    install({{"loading_polls", 3}});
    std::thread other([&] { auto_start_llm(c.ctx, quick); });
    // The result is kept and asserted after the join. A failed ASSERT returns from the test, and
    // destroying a thread that is still joinable would terminate the whole program.
    const Status started = start_llm(c.ctx, quick);
    other.join();
    ASSERT_TRUE(started) << started.error();
    // Both starts did launch a process; the surplus one is ended afterwards.
    ASSERT_EQ(home.pids().size(), 2u);

    const auto recorded = *c.state->with([](auto& s) { return s.llm_process->id(); });
    EXPECT_EQ(testing::read_file(llm::pid_file_path()), std::to_string(recorded));
    // Ended must hold for exactly the pids that are not recorded. If the second pid is the
    // recorded one, the first has to be gone and the second alive; two survivors or none would
    // fail.
    for (const auto pid : home.pids()) EXPECT_EQ(process_ended(pid), pid != recorded) << pid;
    EXPECT_FALSE(get_llm_status(c.ctx).server_starting);
    ASSERT_TRUE(stop_llm(c.ctx));
    EXPECT_TRUE(process_ended(recorded));
}

// A stop that comes as soon as a start has recorded its server: the pid file does not outlive it.
TEST_F(LlmCommands, AStopRightAfterTheStartsRecordLeavesNoPidFile) {
    sign_in();
    install();
    // Whether the stop falls between the start's record and its last steps depends on timing, so
    // several rounds give the race more chances to show.
    for (int round = 0; round < 5; ++round) {
        std::thread starting([&] { EXPECT_TRUE(start_llm(c.ctx, quick)); });
        // The port appearing is the sign that the start has recorded its server. The deadline
        // keeps a start that fails from spinning here forever.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!port() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        EXPECT_TRUE(stop_llm(c.ctx));
        // The file is checked after the join, since until then the start could still write it.
        starting.join();
        EXPECT_FALSE(fs::exists(llm::pid_file_path())) << "round " << round;
    }
}

TEST_F(LlmCommands, AutoStartFailureIsOnlyLogged) {
    testing::TempDir logs;
    ASSERT_TRUE(log::init(logs.path()));
    install({{"on_start", "exit"}});
    // There is no sign-in here: the automatic start is not gated, so the failure in the log comes
    // from the server's exit and not from auth_required.
    auto_start_llm(c.ctx, quick);
    EXPECT_FALSE(port());
    EXPECT_FALSE(fs::exists(llm::pid_file_path()));
    EXPECT_NE(testing::read_file(logs.path() / log::file_name())
                  .find("[app_lib][WARN] Failed to auto-start LLM server: llama-server exited with status 1 before "
                        "it was ready"),
              std::string::npos);
}

TEST_F(LlmCommands, StartUpChecksAndCommandTable) {
    EXPECT_FALSE(llm::binary_exists() && llm::model_exists());
    install();
    EXPECT_TRUE(llm::binary_exists() && llm::model_exists());
    // Not a number, so there is no process to end, but the unusable file is still removed.
    std::ofstream(llm::pid_file_path()) << "abc";
    llm::kill_stale_server();
    EXPECT_FALSE(fs::exists(llm::pid_file_path()));

    const auto table = dispatch::build_table();
    for (const char* name : {"get_llm_status", "download_llm", "start_llm", "stop_llm", "test_llm_cleanup"}) {
        EXPECT_TRUE(table.find(name)) << name;
    }
    // The mode is given as null and the text is left out. Nobody is signed in, yet the answer
    // names the missing key: the arguments are read before the session is checked.
    const auto answer =
        (*table.find("test_llm_cleanup"))(c.ctx, dispatch::Args::from_json("test_llm_cleanup", {{"mode", nullptr}}));
    EXPECT_EQ(answer.error(),
              "invalid args `text` for command `test_llm_cleanup`: command test_llm_cleanup missing required key text");
}

// The program's exit: the recorded server is ended through the pid file, a server still starting
// through the registry of children. Runs in a copy of the test program, since the exit is final.
TEST_F(LlmCommands, ExitLeavesNoServerAlsoWhileOneIsStarting) {
    // This style runs the test program afresh for the child instead of continuing from a plain
    // fork, which matters because the code below starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code tells which step failed: 10 and 11 are starts that did not get going, 12 a
    // second start that wrongly succeeded, 13 and 14 a surviving first or second server, 15 a
    // leftover pid file. The port is cleared so that the second start does not count as already
    // running, and its huge loading_polls keeps it starting until the exit steps end it.
    EXPECT_EXIT(
        {
            // The copy's exit runs no destructor: its home goes first.
            const auto leave = [&](int code) {
                // Needed on every way out, failing ones included, because std::_Exit skips the
                // destructor that would otherwise clean up.
                fs::remove_all(home.root());
                std::_Exit(code);
            };
            sign_in();
            install();
            if (!start_llm(c.ctx, quick)) leave(10);
            const auto running = home.pids().at(0);
            c.state->with([&](auto& s) { s.llm_port.reset(); });  // let a second start begin
            home.configure({{"loading_polls", 1000000}});
            Status second;
            std::thread starting([&] { second = start_llm(c.ctx, {100000, 20ms, 2000ms}); });
            if (!testing::eventually([&] { return home.pids().size() == 2; })) leave(11);
            const auto starting_pid = home.pids().at(1);

            llm::kill_stale_server();  // the exit steps
            process::end_all_children();
            starting.join();
            if (second) leave(12);
            if (!testing::eventually([&] { return process_ended(running); })) leave(13);
            if (!process_ended(starting_pid)) leave(14);
            if (fs::exists(llm::pid_file_path())) leave(15);
            leave(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace app_lib::commands
