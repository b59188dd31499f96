/*
 * Runs the Gujarati engine's commands against a small scripted server: warming it up,
 * transcribing, asking for its status, stopping it and preparing the runtime. The server reads its
 * scripted behaviour from environment variables when it starts, so a test sets them before the
 * warm-up. A warm-up yields a port, which transcription then posts to. Process, port, message and
 * error live in the shared application state, and progress goes out as events. The tests compare
 * both, because the status command builds its answer from that state.
 */
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands/indic.h"
#include "fakes/command_context.h"
#include "indic/indic.h"
#include "indic/indic_fixture.h"

namespace app_lib::indic {
namespace {

// Polled often; the stand-in is ready in well under a second, but a loaded machine may start its
// Python slowly, so the wait allows two minutes.
ServerTiming fast_timing() { return {2400, std::chrono::milliseconds(50), std::chrono::milliseconds(2000)}; }

// What the status adds to a failed start's message.
std::string log_hint() { return " Check the Gujarati runtime log (" + log_path().string() + ")."; }

TEST_F(IndicTest, TranscriptionPostsAPrivateWavAndMapsAnswers) {
    install_ready_runtime();
    const fs::path requests = tmp_.path() / "requests.jsonl";
    // Set before the warm-up, since the server process inherits its environment when it starts.
    ScopedEnv record("STAND_IN_REQUESTS", requests.string());
    testing::CommandContext context(testing::fresh_state());
    auto warmed = commands::warm_indic_server(context.ctx, fast_timing());
    ASSERT_TRUE(warmed) << warmed.error();

    const std::vector<float> samples{1.5f, -1.5f, 0.5f};
    auto text = transcribe_gujarati(*warmed, samples);
    ASSERT_TRUE(text) << text.error().text;
    EXPECT_EQ(*text, "\u0aa8\u0aae\u0ab8\u0acd\u0aa4\u0ac7");
    auto line = json::parse(read_file(requests));
    ASSERT_TRUE(line);
    // The WAV header takes 44 bytes and three samples of two bytes take 6, so the server saw a
    // file of 50 bytes while it was still there.
    EXPECT_EQ((*line)["audioSize"], 44 + 6);
    EXPECT_EQ((*line)["contentType"], "application/json");
    const auto& body = (*line)["body"];
    // Checked on the text because a lookup by key would not show the order: audioPath has to come
    // first.
    EXPECT_EQ(json::to_compact(body).find("{\"audioPath\":"), 0u);
    EXPECT_EQ(body["decoder"], "ctc");
    EXPECT_EQ(body["languageId"], "gu");
    // The audio file is gone once the answer is back, while its directory stays.
    EXPECT_TRUE(fs::is_empty(temp_audio_dir()));
    // Moves the process out of the state first, so the server is stopped after the state has been
    // let go. The temporary that owns it lives until the statement ends.
    stop_server(*context.state->with([](auto& s) { return std::move(s.indic_process); }));
}

struct Scripted {
    int status;
    std::string body;
    std::string expected;  // "=" prefix: the text; otherwise the error
    // Compared for failures alone. Rows leave it out unless the missing runtime should be told
    // apart from an ordinary failure.
    TranscribeError code = TranscribeError::Failed;
};

TEST_F(IndicTest, TranscriptionAnswersTable) {
    // Scripted answers reach a fresh stand-in each time (the server reads them at start).
    install_ready_runtime();
    // The order of the rules shows in the rows: an error field wins over a text, even when it is
    // empty, and a status other than 200 is a failure even with a good text, as 201 shows. A
    // message about a missing Python module becomes the fixed text indic_dev_not_ready, whether it
    // came with 200 or 500. Text is trimmed.
    const std::vector<Scripted> cases{
        {200, R"({"text": "  words here \n"})", "=words here"},
        {200, "{}", "Gujarati runtime returned no text"},
        {200, R"({"text": null})", "Gujarati runtime returned no text"},
        {200, R"({"text": "x", "error": "bad audio"})", "bad audio"},
        {200, R"({"text": "x", "error": "ModuleNotFoundError: torch"})", "indic_dev_not_ready",
         TranscribeError::NotReady},
        {200, R"({"error": ""})", ""},
        {500, "Traceback: No module named 'nemo'", "indic_dev_not_ready", TranscribeError::NotReady},
        {500, "", "Gujarati runtime server returned "},
        {201, R"({"text": "x"})", "Gujarati runtime server returned {\"text\": \"x\"}"},
    };
    for (const auto& c : cases) {
        ScopedEnv status_env("STAND_IN_STATUS", std::to_string(c.status));
        ScopedEnv body_env("STAND_IN_BODY", c.body);
        // A fresh state has no server in it, so the warm-up below starts one with this row's
        // variables instead of reusing the last.
        testing::CommandContext context(testing::fresh_state());
        auto port = commands::warm_indic_server(context.ctx, fast_timing());
        ASSERT_TRUE(port) << port.error();
        auto text = transcribe_gujarati(*port, {0.0f});
        if (c.expected.starts_with("=")) {
            ASSERT_TRUE(text) << c.body << ": " << text.error().text;
            EXPECT_EQ(*text, c.expected.substr(1));
        } else {
            ASSERT_FALSE(text) << c.body;
            EXPECT_EQ(text.error().text, c.expected) << c.body;
            EXPECT_EQ(text.error().code, c.code) << c.body;
        }
        EXPECT_TRUE(fs::is_empty(temp_audio_dir())) << c.body;
    }
    // Nothing is expected to listen on port 1, so the request itself fails. Just the start of the
    // message is fixed, as the rest depends on the system. The audio file must be removed on this
    // path too.
    auto refused = transcribe_gujarati(1, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text.rfind("Gujarati runtime request failed: ", 0), 0u);
    EXPECT_EQ(refused.error().code, TranscribeError::Failed);
    EXPECT_TRUE(fs::is_empty(temp_audio_dir()));
}

TEST_F(IndicTest, TemporaryWavIsPrivateAndScaled) {
    // Samples are limited to the range -1 to 1, multiplied by 32767 and cut towards zero: 1.5
    // gives 32767, and 0.5 gives 16383.5 and so 16383. Not-a-number becomes silence.
    auto wav = write_temp_wav({1.5f, -1.5f, 0.5f, -0.5f, std::nanf("")});
    ASSERT_TRUE(wav) << wav.error();
    // The name is a random version 4 UUID: the third group starts with 4 and the fourth with 8, 9,
    // a or b.
    EXPECT_TRUE(
        std::regex_match(wav->filename().string(),
                         std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.wav")));
    struct stat file_info {
    }, dir_info{};
    ASSERT_EQ(::stat(wav->c_str(), &file_info), 0);
    ASSERT_EQ(::stat(temp_audio_dir().c_str(), &dir_info), 0);
    // The mask drops the file type bits. Recordings are readable by their owner alone, and the
    // directory is closed to others as well.
    EXPECT_EQ(file_info.st_mode & 0777, 0600u);
    EXPECT_EQ(dir_info.st_mode & 0777, 0700u);
    const std::string bytes = read_file(*wav);
    ASSERT_EQ(bytes.size(), 44u + 10u);
    std::vector<std::int16_t> values(5);
    std::memcpy(values.data(), bytes.data() + 44, 10);
    EXPECT_EQ(values, (std::vector<std::int16_t>{32767, -32767, 16383, -16383, 0}));
    // No samples is not an error; the file then holds nothing but its header.
    auto empty = write_temp_wav({});
    ASSERT_TRUE(empty);
    EXPECT_EQ(fs::file_size(*empty), 44u);
}

TEST_F(IndicTest, HealthMustBeExactlyOkWithStatus200) {
    install_ready_runtime();
    // The upper-case answer must not pass for "ok", so the polling runs out although the server is
    // up and replying.
    ScopedEnv health("STAND_IN_HEALTH", R"({"status": "OK"})");
    // The first number appears in the error as "within 3s".
    const ServerTiming quick{3, std::chrono::milliseconds(200), std::chrono::milliseconds(1000)};
    testing::CommandContext context(testing::fresh_state());
    auto port = commands::warm_indic_server(context.ctx, quick);
    ASSERT_FALSE(port);
    EXPECT_EQ(port.error(), "indic_dev_not_ready: Gujarati runtime server did not become ready within 3s. Check " +
                                setup_readme_path().string());
}

std::vector<std::string> engine_states(const testing::RecordingEmitter& events) {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events.sent()) {
        if (name == "indic-dev-engine-state") {
            out.push_back(payload["status"].get<std::string>() + ": " + payload["message"].get<std::string>());
        }
    }
    return out;
}

TEST_F(IndicTest, ConcurrentWarmUpsShareOneServer) {
    install_ready_runtime();
    testing::CommandContext context(testing::fresh_state());
    // Both begin as failures, so a warm-up that never delivered would be noticed.
    Result<std::uint16_t> first = fail(""), second = fail("");
    std::thread a([&] { first = commands::warm_indic_server(context.ctx, fast_timing()); });
    std::thread b([&] { second = commands::warm_indic_server(context.ctx, fast_timing()); });
    // The results may be read only after both joins, because the threads write to them.
    a.join();
    b.join();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*first, *second);
    // One "starting" shows that one caller launched the server and the other waited for it, while
    // both report "ready". Which thread did which does not matter.
    EXPECT_EQ(engine_states(context.events),
              (std::vector<std::string>{"starting: Starting Gujarati engine...", "ready: Gujarati engine is warm.",
                                        "ready: Gujarati engine is warm."}));

    // A live server: nothing is started, "ready" once more.
    const auto pid = context.state->with([](auto& s) { return s.indic_process->id(); });
    ASSERT_TRUE(commands::warm_indic_server(context.ctx, fast_timing()));
    EXPECT_EQ(context.state->with([](auto& s) { return s.indic_process->id(); }), pid);
    // The three events from before plus one "ready" make four; a restart would have added a
    // "starting" as well.
    EXPECT_EQ(engine_states(context.events).size(), 4u);
}

TEST_F(IndicTest, StatusCommandFollowsTheServerAndAKilledOneIsForgottenAtOnceAndAnnounced) {
    install_ready_runtime();
    testing::CommandContext context(testing::fresh_state());
    RuntimeStatus idle = commands::get_indic_dev_status(context.ctx);
    EXPECT_EQ(idle.engine_status, "idle");
    EXPECT_EQ(idle.engine_message, "Gujarati runtime is downloaded and ready to start.");

    ASSERT_TRUE(commands::warm_indic_server(context.ctx, fast_timing()));
    // With the message emptied, the status command has to supply the default for a running server
    // and write it back to the state, as checked below.
    context.state->with([&](auto& s) { s.indic_message.clear(); });
    RuntimeStatus running = commands::get_indic_dev_status(context.ctx);
    EXPECT_TRUE(running.server_running);
    EXPECT_EQ(running.engine_status, "ready");
    EXPECT_EQ(running.engine_message, "Gujarati engine is warm.");
    EXPECT_EQ(context.state->with([](auto& s) { return s.indic_message; }), "Gujarati engine is warm.");

    const auto pid = *context.state->with([](auto& s) { return s.indic_process->id(); });
    // Counted before the kill, so that the wait below cannot be satisfied by an older event.
    const std::size_t announced = engine_states(context.events).size();
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    // No status call comes in between: the loss has to be noticed and announced without being
    // asked for.
    ASSERT_TRUE(context.events.wait_for("indic-dev-engine-state", announced + 1, std::chrono::seconds(1)));
    const std::string stopped = "Gujarati engine stopped: its server was killed by signal 9 (SIGKILL).";
    EXPECT_EQ(engine_states(context.events).back(), "error: " + stopped);
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));  // reaped: no zombie
    {
        // The block releases the lock before the status command below needs the state.
        store::state::Lock locked(*context.state);
        EXPECT_FALSE(locked->indic_process);
        EXPECT_FALSE(locked->indic_port);
        EXPECT_EQ(locked->indic_error, "Gujarati runtime server was killed by signal 9 (SIGKILL)");
    }
    const RuntimeStatus after = commands::get_indic_dev_status(context.ctx);
    EXPECT_FALSE(after.server_running);
    EXPECT_EQ(after.engine_status, "error");
    EXPECT_EQ(after.engine_message, stopped + log_hint());

    // The recorded error does not block a new start.
    ASSERT_TRUE(commands::warm_indic_server(context.ctx, fast_timing()));  // a new one
    EXPECT_NE(context.state->with([](auto& s) { return s.indic_process->id(); }), pid);
    EXPECT_EQ(engine_states(context.events).back(), "ready: Gujarati engine is warm.");
}

TEST_F(IndicTest, AServerThatExitsDuringItsStartFailsItAtOnceWithItsExit) {
    install_ready_runtime();
    ScopedEnv exits("STAND_IN_SERVER_EXIT", "3");
    testing::CommandContext context(testing::fresh_state());
    const auto started = std::chrono::steady_clock::now();
    // With the long default wait, finishing within 20 seconds proves that the exit itself ended
    // the start, not the polling.
    auto port = commands::warm_indic_server(context.ctx);  // the program's wait of 240 s
    ASSERT_FALSE(port);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    EXPECT_LT(took, std::chrono::seconds(20)) << took.count() << " ms";  // an interpreter's start on a loaded machine
    EXPECT_EQ(port.error(),
              "indic_dev_not_ready: Gujarati runtime server exited with status 3 before it was "
              "ready. Check " +
                  log_path().string());
    EXPECT_FALSE(context.state->with([](auto& s) { return s.indic_process != nullptr; }));
}

// No runtime is installed, so the start fails at the path check and not even a log file is
// created.
TEST_F(IndicTest, FailedStartIsRecordedAndReported) {
    testing::CommandContext context(testing::fresh_state());
    auto warmed = commands::warm_indic_server(context.ctx, fast_timing());
    ASSERT_FALSE(warmed);
    EXPECT_EQ(warmed.error(), "indic_dev_not_ready: python runtime missing at " + python_path().string());
    EXPECT_EQ(engine_states(context.events), (std::vector<std::string>{"starting: Starting Gujarati engine...",
                                                                       "error: Gujarati engine failed to start."}));
    {
        store::state::Lock locked(*context.state);
        EXPECT_FALSE(locked->indic_starting);
        EXPECT_EQ(locked->indic_error, warmed.error());
    }
    RuntimeStatus reported = commands::get_indic_dev_status(context.ctx);
    EXPECT_EQ(reported.engine_status, "error");
    EXPECT_EQ(reported.engine_message, "Gujarati engine failed to start." + log_hint());
    // The message comes first in the status; once it is empty, the stored error is shown as it is,
    // without the log hint.
    context.state->with([&](auto& s) { s.indic_message.clear(); });
    EXPECT_EQ(commands::get_indic_dev_status(context.ctx).engine_message, warmed.error());
    EXPECT_FALSE(fs::exists(log_path()));
}

TEST_F(IndicTest, StopAtExitLeavesNoServer) {
    install_ready_runtime();
    testing::CommandContext context(testing::fresh_state());
    ASSERT_TRUE(commands::warm_indic_server(context.ctx, fast_timing()));
    const auto pid = *context.state->with([](auto& s) { return s.indic_process->id(); });
    commands::stop_indic_on_exit(context.ctx);
    EXPECT_FALSE(context.state->with([](auto& s) { return s.indic_process != nullptr; }));
    // Signal 0 sends nothing and just asks whether the process exists. A dead process not yet
    // reaped would still be found, so ESRCH shows that it was also waited for.
    EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_NE(log_text().find("Gujarati runtime server stopped"), std::string::npos);
}

TEST_F(IndicTest, PrepareCommandIsGatedThenWarmsTheEngine) {
    install_ready_runtime();
    testing::CommandContext locked_out(testing::fresh_state());
    auto refused = commands::prepare_indic_dev_runtime(locked_out.ctx);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "auth_required");
    // The sign-in check comes before the work, so a refused call leaves no event behind.
    EXPECT_TRUE(locked_out.events.sent().empty());

    auto signed_in = testing::fresh_state();
    signed_in.auth.status = store::state::AuthStatus::Authenticated;
    testing::CommandContext context(std::move(signed_in));
    auto prepared = commands::prepare_indic_dev_runtime(context.ctx);
    ASSERT_TRUE(prepared) << prepared.error();
    std::vector<std::string> statuses;
    for (const auto& [name, payload] : context.events.sent()) {
        if (name == "indic-dev-prepare-status") statuses.push_back(payload.get<std::string>());
    }
    // The runtime is already prepared, so the first line comes at once. The engine's own start is
    // then reported through the same prepare event.
    EXPECT_EQ(statuses, (std::vector<std::string>{"Gujarati runtime is ready.", "Starting Gujarati engine...",
                                                  "Gujarati engine is warm."}));
    EXPECT_TRUE(context.state->with([](auto& s) { return s.indic_port; }));
}

}  // namespace
}  // namespace app_lib::indic
