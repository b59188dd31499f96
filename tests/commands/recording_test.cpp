/*
 * Runs whole dictations through the recording commands, with fakes for the microphone, clipboard,
 * keys and Gujarati engine, and checks the answer, the shared state, the events, the log and the
 * history file. The usual path is start_recording, samples pushed in through the fake audio
 * backend, then stop_recording, which transcribes, pastes and hands an entry to the history
 * writer. That writer works in the background, so a test flushes it before it reads the file.
 * Tests of overlapping commands hold one of them inside a hook on a promise while another runs, so
 * the order is forced and not left to timing.
 */
#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "commands/auth.h"
#include "commands/model.h"
#include "commands/recording.h"
#include "commands/settings.h"
#include "dictation/transcribe.h"
#include "fakes/command_context.h"
#include "fakes/fake_audio_backend.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_secret_store.h"
#include "base/process.h"
#include "llm/llm.h"
#include "store/history.h"
#include "support/data_dir_fixture.h"
#include "support/eventually.h"
#include "support/fixture_model.h"
#include "support/wav_reader.h"

namespace app_lib::commands {
namespace {

using store::state::RecordingState;

// Signed in with an active entitlement, which lets a start through. The tests that need a locked
// or expired session change these fields themselves.
store::state::AppState signed_in_state() {
    store::state::AppState s = testing::fresh_state();
    s.auth.status = store::state::AuthStatus::Authenticated;
    s.auth.entitlement_status = "active";
    return s;
}

// GoogleTest builds a new fixture for each test, so nothing carries over between tests. Within one
// test the cases of a loop share the same host and fakes, and whatever a case changes stays until
// it is set back.
class Dictation : public testing::DataDirTest {
protected:
    void SetUp() override {
        DataDirTest::SetUp();
        // One channel at 16000 Hz, the rate of the speech fixture, so the samples a test delivers
        // reach the engine in the same number: 8000 in, 8000 out.
        audio->devices.push_back({"Mic", fakes::config(16000, 1)});
        audio->default_index = 0;
        // The platform shares these objects with the fixture, so a test can set an error or a hook
        // on a fake while the commands are already using it.
        host.platform.audio = audio;
        host.platform.clipboard = clipboard;
        host.platform.keys = keys;
    }

    void load_model() {
        const auto models = tmp_.path() / "models";
        testing::install_fixture_model(BRANSEL_TEST_FIXTURES, models);
        // The last argument leaves beam search off. This is the real recognizer on the small
        // fixture model, so the tests that use it depend on the words actually spoken in the
        // recording.
        auto recognizer = dictation::transcribe::load_model(models, "parakeet-tdt-0.6b", false);
        ASSERT_TRUE(recognizer.has_value()) << recognizer.error();
        host.state->with([&](auto& s) { s.recognizer = *recognizer; });
    }

    // A live process recorded as the warm Gujarati server on `port`.
    void record_indic_server(std::uint16_t port) {
        // The process only has to stay alive for the length of a test. Transcription goes to
        // fake_indic, which is handed the port as a number, so nothing has to listen there.
        process::SpawnOptions sleeper;
        sleeper.program = "/bin/sleep";
        sleeper.args = {"60"};
        auto child = process::start_child(sleeper);
        ASSERT_TRUE(child.has_value()) << child.error();
        // Taken after the child has started, so the lock is not held while a process is launched.
        // Process and port are set under the one lock, so a reader cannot find the first without
        // the second.
        store::state::Lock locked(*host.state);
        locked->indic_process = std::move(*child);
        locked->indic_port = port;
    }

    // The next dictation in Gujarati gives `said`, after the entries the history holds.
    void say_in_gujarati(const std::string& said, store::history::Entries history = {}) {
        host.state->with([&](auto& s) {
            s.settings.language = "gujarati";
            // These entries are in memory only; the history file first sees them, or their
            // absence, with the next save.
            s.history = store::state::share(std::move(history));
        });
        record_indic_server(4321);
        // The handler copies the text because it runs in a later stop, after this helper has
        // returned.
        host.fake_indic.on_transcribe = [said](auto, auto&) { return testing::FakeIndicEngine::Transcribed(said); };
    }

    RecordingState recording_state() {
        return host.state->with([](auto& s) { return s.recording_state; });
    }

    // The events but the level meter's, which its own thread sends at any time.
    std::vector<std::pair<std::string, json::Json>> events() {
        // Works on a copy and leaves the recorded events alone. Without the filter, checks by
        // position such as events().at(0) would depend on when the meter's thread happened to run.
        auto sent = host.events.sent();
        std::erase_if(sent, [](const auto& e) { return e.first == "amplitude-data"; });
        return sent;
    }
    std::vector<std::string> event_names() {
        std::vector<std::string> out;
        for (const auto& e : events()) out.push_back(e.first);
        return out;
    }

    std::shared_ptr<fakes::FakeAudioBackend> audio = std::make_shared<fakes::FakeAudioBackend>();
    std::shared_ptr<fakes::FakeClipboard> clipboard = std::make_shared<fakes::FakeClipboard>();
    std::shared_ptr<fakes::FakeKeys> keys = std::make_shared<fakes::FakeKeys>();
    testing::CommandContext host{signed_in_state()};
    // An alias of the host's context: a history_writer or wait that a test puts here is the one
    // the commands then use.
    Context& ctx = host.ctx;
};

TEST_F(Dictation, SpeechIsRecognisedCleanedTypedAndKept) {
    load_model();
    // Something for the paste to displace. The check after the stop finds the dictated text still
    // on the clipboard, so the stop returns before this content is put back.
    clipboard->content = fakes::FakeClipboard::plain("previous");
    ASSERT_TRUE(start_recording(ctx).has_value());
    EXPECT_EQ(recording_state(), RecordingState::Recording);
    auto speech = testing::read_wav_mono16(std::string(BRANSEL_TEST_FIXTURES) + "/wav/hello16k.wav");
    ASSERT_TRUE(audio->deliver(speech, 1));

    auto result = stop_recording(ctx);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->text, "Hello world this is a test.");
    EXPECT_EQ(result->word_count, 6u);
    // The flag speaks of the language model's polishing alone. The capital and the full stop come
    // from the rules, which run without it, so the text is tidied and the flag still false.
    EXPECT_FALSE(result->was_cleaned_up);
    EXPECT_GE(result->duration_ms, 50u);
    EXPECT_EQ(clipboard->content, fakes::FakeClipboard::plain("Hello world this is a test."));
    // The last key event lets go of the modifier; otherwise the user's next key press would act as
    // a shortcut.
    EXPECT_EQ(keys->sent.back(), "release Control");
    EXPECT_EQ(recording_state(), RecordingState::Idle);
    EXPECT_EQ(audio->live_streams, 0);

    // The stop can answer before its entry is on disk, so the file is read only after the flush.
    ctx.history_writer->flush();
    const auto history = store::history::load_history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].text, "Hello world this is a test.");
    // The length of the speech follows from the sample count and not from the clock, which matters
    // here because the fake delivers it all at once. At 16000 Hz, 8000 samples would be 8000 *
    // 1000 / 16000 = 500 ms.
    EXPECT_EQ(history[0].speech_duration_ms, speech.size() * 1000 / 16000);
    // The whole list in order: a successful start announces nothing, and the first event is the
    // stop's own "processing".
    EXPECT_EQ(event_names(), (std::vector<std::string>{"recording-state", "history-updated"}));
    EXPECT_EQ(events().at(0).second, "processing");
    EXPECT_EQ(events().at(1).second["text"], "Hello world this is a test.");
    // F1: the dictated words stay out of the log.
    EXPECT_EQ(log_text().find("world this"), std::string::npos);
}

// The setting reaches the paste: a window that nothing names gets Control+Shift+V, a named one its own keys.
TEST_F(Dictation, TheSettingPicksThePasteKeysOfAWindowWithoutAName) {
    say_in_gujarati("said now");
    host.state->with([](auto& s) { s.settings.paste_with_ctrl_shift_v = true; });
    const std::vector<std::pair<platform::WindowClass, std::vector<std::string>>> cases = {
        {{"", ""}, {"press Control", "press Shift", "click V", "release Shift", "release Control"}},
        {{"gedit", "Gedit"}, {"press Control", "click V", "release Control"}},
    };
    for (const auto& [window, chord] : cases) {
        // The fake gathers key events across dictations, so the first window's chord would
        // otherwise show up in the second window's.
        keys->sent.clear();
        keys->focused = window;
        ASSERT_TRUE(start_recording(ctx).has_value());
        audio->deliver(std::vector<float>(8000, 0.2f), 1);
        ASSERT_TRUE(stop_recording(ctx).has_value());
        ASSERT_FALSE(keys->sent.empty());
        // The first recorded event is not part of the chord and is left out. The assertion before
        // this guarantees that it exists, since begin() + 1 on an empty list would be invalid.
        EXPECT_EQ(std::vector<std::string>(keys->sent.begin() + 1, keys->sent.end()), chord) << window.name;
    }
}

TEST_F(Dictation, StartRefusals) {
    struct Case {
        const char* name;
        // Changes the common starting point set in the loop into the one situation the case is
        // about.
        std::function<void(store::state::AppState&, fakes::FakeAudioBackend&)> arrange;
        std::string error;
        RecordingState after;
    };
    // The order counts, as the loop resets only some fields: a language, open_error or
    // enumerate_error set by one case stays for those after it, so the cases that need the speech
    // model come before the first "gujarati". In the first case two refusals apply, signed out and
    // Processing; the answer "auth_required" shows that the sign-in is checked first.
    const std::vector<Case> cases = {
        {"signed out", [](auto& s, auto&) { s.auth.status = store::state::AuthStatus::Locked; }, "auth_required",
         RecordingState::Processing},
        {"busy", [](auto&, auto&) {}, "Already recording", RecordingState::Processing},
        {"no model", [](auto& s, auto&) { s.recording_state = RecordingState::Idle; }, "model_not_loaded",
         RecordingState::Idle},
        {"language in capitals",
         [](auto& s, auto&) {
             // The language is matched exactly: "Gujarati" is not "gujarati", so the dictation
             // still needs the speech model and is refused for lack of it.
             s.recording_state = RecordingState::Idle;
             s.settings.language = "Gujarati";
         },
         "model_not_loaded", RecordingState::Idle},
        {"no default input",
         [](auto& s, auto& a) {
             s.recording_state = RecordingState::Idle;
             // Gujarati needs no speech model, so the start gets past that check and reaches the
             // microphone. The cases below select it for the same reason.
             s.settings.language = "gujarati";
             a.default_index = -1;
         },
         "mic_not_found", RecordingState::Idle},
        {"unknown device",
         [](auto& s, auto&) {
             s.recording_state = RecordingState::Idle;
             s.settings.language = "gujarati";
             s.settings.input_device = "USB";
         },
         "mic_not_found", RecordingState::Idle},
        {"refused stream",
         [](auto& s, auto& a) {
             s.recording_state = RecordingState::Idle;
             s.settings.language = "gujarati";
             a.open_error = "denied";
         },
         "mic_permission", RecordingState::Idle},
        // The answer follows the capture's code: these texts only read like a missing device.
        {"refused stream worded like a missing device",
         [](auto& s, auto& a) {
             s.recording_state = RecordingState::Idle;
             s.settings.language = "gujarati";
             a.open_error = "Device not found";
         },
         "mic_permission", RecordingState::Idle},
        {"failed enumeration worded like a missing default",
         [](auto& s, auto& a) {
             s.recording_state = RecordingState::Idle;
             s.settings.language = "gujarati";
             s.settings.input_device = "USB";
             a.enumerate_error = "No default input";
         },
         "mic_permission", RecordingState::Idle},
    };
    for (const auto& c : cases) {
        {
            // The block gives the lock back before start_recording, which needs the state itself,
            // is called.
            store::state::Lock s(*host.state);
            // Busy is the starting point, so a case that is to get past that check has to set
            // Idle.
            s->recording_state = RecordingState::Processing;
            s->auth.status = store::state::AuthStatus::Authenticated;
            s->settings.input_device = "default";
            audio->default_index = 0;
            c.arrange(*s, *audio);
        }
        auto started = start_recording(ctx);
        ASSERT_FALSE(started.has_value()) << c.name;
        EXPECT_EQ(started.error(), c.error) << c.name;
        // A refused start leaves the state as it found it: Processing stays Processing, so the
        // dictation already under way is not disturbed, and Idle stays Idle, so the user can try
        // again.
        EXPECT_EQ(recording_state(), c.after) << c.name;
    }
}

TEST_F(Dictation, AStartDuringTheLaunchModelLoadRecordsAtOnceAndTheStopWaitsForTheLoad) {
    const auto models = tmp_.path() / "models";
    testing::install_fixture_model(BRANSEL_TEST_FIXTURES, models);
    const auto speech = testing::read_wav_mono16(std::string(BRANSEL_TEST_FIXTURES) + "/wav/hello16k.wav");
    host.fake_models.installed = true;
    struct Case {
        bool loads;
        std::string answer;
    };
    // The failing load goes first. A successful one leaves its recognizer in the state, and the
    // failing case would then find a model and not answer "model_not_loaded".
    for (const Case& c : {Case{false, "model_not_loaded"}, Case{true, "Hello world this is a test."}}) {
        SCOPED_TRACE(c.loads ? "loads" : "fails");
        // A promise takes a single value, so each case makes its own pair: loading tells the test
        // that the load has begun, finish lets the load go on.
        std::promise<void> loading;
        std::promise<void> finish;
        // The future is shared because the hook is kept in a copyable function object, and a plain
        // future can only be moved.
        host.fake_models.on_load = [&, go = finish.get_future().share()](
                                       const std::string& model,
                                       bool beam) -> Result<std::shared_ptr<dictation::transcribe::SherpaRecognizer>> {
            loading.set_value();
            // The wait has a limit, so the load's thread comes to an end even if finish is never
            // set.
            go.wait_for(std::chrono::seconds(10));
            if (!c.loads) return fail("Encoder model file not found");
            return dictation::transcribe::load_model(models, model, beam);
        };
        ASSERT_TRUE(start_configured_model_load(ctx).has_value());
        loading.get_future().wait();
        // The microphone runs while the model still loads: what is said now is kept.
        auto started = std::async(std::launch::async, [&] { return start_recording(ctx); });
        const bool at_once = started.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        // If the start did wait for the load, the load has to be released before the assertion
        // leaves the test: the destructor of a future from std::async blocks until its task is
        // done.
        if (!at_once) finish.set_value();
        ASSERT_TRUE(at_once);
        ASSERT_TRUE(started.get().has_value());
        EXPECT_EQ(recording_state(), RecordingState::Recording);
        EXPECT_EQ(audio->live_streams, 1);
        ASSERT_TRUE(audio->deliver(speech, 1));

        // The stop may reach its wait before or after the load is released on the next line.
        // Either order must give the same answer.
        auto stopped = std::async(std::launch::async, [&] { return stop_recording(ctx); });
        finish.set_value();
        const auto answer = stopped.get();
        // One comparison covers both cases. The loader's own message does not reach the user:
        // "Encoder model file not found" turns into "model_not_loaded".
        EXPECT_EQ(answer ? answer->text : answer.error(), c.answer);
        EXPECT_EQ(recording_state(), RecordingState::Idle);
        EXPECT_EQ(audio->live_streams, 0);
        // The load must be over before the loop goes round, because its hook refers to this
        // round's promises, and the next case starts a load of its own.
        ASSERT_TRUE(wait_for_model_load(ctx, std::chrono::seconds(5)));
    }

    // A later load finds the recognizer kept: it is not announced as loaded.
    host.fake_models.on_load = [&](const std::string& model, bool beam) {
        return dictation::transcribe::load_model(models, model, beam);
    };
    // By now the loop's promises are gone, which is why the hook was replaced first by one that
    // does not refer to them.
    load_configured_model(ctx);
    const std::string log = log_text();
    const std::string loaded = "Speech model 'parakeet-tdt-0.6b' loaded";
    // Needed beside the next check: if the message were missing, find and rfind would both give
    // npos and compare equal. Together the two lines say it was logged exactly once.
    EXPECT_NE(log.find(loaded), std::string::npos);
    EXPECT_EQ(log.find(loaded), log.rfind(loaded));
}

TEST_F(Dictation, GujaratiNeedsNoSpeechModelAndItsTextIsKeptAsIs) {
    host.state->with([&](auto& s) { s.settings.language = "gujarati"; });
    host.state->with([&](auto& s) { s.llm_port = 9; });  // never polished
    std::vector<float> received;
    record_indic_server(4321);
    host.fake_indic.on_transcribe = [&](std::uint16_t port, const std::vector<float>& samples) {
        EXPECT_EQ(port, 4321);
        // Kept so that the count can be checked after the stop. Both captured variables live in
        // the test body, which outlasts the call.
        received = samples;
        // The filler word and the space before the comma are what a clean-up would be tempted to
        // change; both have to come through untouched.
        return testing::FakeIndicEngine::Transcribed("નમસ્તે um , so");
    };
    ASSERT_TRUE(start_recording(ctx).has_value());
    audio->deliver(std::vector<float>(8000, 0.2f), 1);
    auto result = stop_recording(ctx);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->text, "નમસ્તે um , so");
    EXPECT_EQ(received.size(), 8000u);
    EXPECT_EQ(event_names(),
              (std::vector<std::string>{"recording-state", "indic-dev-engine-state", "history-updated"}));
}

TEST_F(Dictation, TheStopAnswersWithoutWaitingForItsEntryToBeWritten) {
    host.state->with([&](auto& s) { s.settings.language = "gujarati"; });  // no speech model needed
    record_indic_server(4321);
    host.fake_indic.on_transcribe = [](auto, auto&) { return testing::FakeIndicEngine::Transcribed("kept"); };
    // Used once against a slow disk and once against a failing one. It uses EXPECT because ASSERT
    // returns without a value, which a lambda that returns the stop's result does not allow.
    const auto dictate = [&] {
        EXPECT_TRUE(start_recording(ctx).has_value());
        audio->deliver(std::vector<float>(8000, 0.2f), 1);
        return stop_recording(ctx);
    };
    // A disk that holds the write until the answer has come.
    std::promise<void> answered;
    ctx.history_writer = std::make_shared<store::history::Writer>(
        [written = answered.get_future().share()](const store::history::History& entries) {
            // Were the stop to wait for this write, neither could go on: the write waits for the
            // answer and the answer for the write. The ten-second limit below turns that into a
            // failed check.
            written.wait();
            return store::history::save_history(entries);
        });
    auto stopped = std::async(std::launch::async, dictate);
    const bool answered_first = stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Set before the result is checked, so that the writer and a stop that did wait for it can
    // finish in either case.
    answered.set_value();
    EXPECT_TRUE(answered_first);
    ASSERT_TRUE(stopped.get().has_value());
    ctx.history_writer->flush();
    const auto on_disk = store::history::load_history();
    ASSERT_EQ(on_disk.size(), 1u);
    EXPECT_EQ(on_disk[0].text, "kept");

    // A save that fails is logged; the dictation, typed, is answered.
    ctx.history_writer = std::make_shared<store::history::Writer>([](const store::history::History&) -> Status {
        return fail("Failed to write history: No space left on device");
    });
    const auto result = dictate();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->text, "kept");
    // Here the flush makes sure that the failing save has been tried and logged before the log is
    // read.
    ctx.history_writer->flush();
    EXPECT_NE(log_text().find("[app_lib::commands][WARN] The dictation's history entry was not saved: Failed to "
                              "write history: No space left on device"),
              std::string::npos)
        << log_text();
}

// The entry a dictation adds is the one announced, whatever the history held before.
TEST_F(Dictation, HistoryUpdatedCarriesTheNewEntry) {
    say_in_gujarati("said now", {{"said before", "2026-01-02T03:04:05.000Z", 2, 900, 800, false}});
    ASSERT_TRUE(start_recording(ctx).has_value());
    audio->deliver(std::vector<float>(8000, 0.2f), 1);
    ASSERT_TRUE(stop_recording(ctx).has_value());
    const auto sent = events();
    const auto updated = std::find_if(sent.begin(), sent.end(), [](auto& e) { return e.first == "history-updated"; });
    ASSERT_NE(updated, sent.end());
    // An announcement taken from the wrong end of the list would carry "said before".
    EXPECT_EQ(updated->second["text"], "said now");
}

// A stop whose entry comes while clear_history writes: the entry is added after the clear, in memory
// and on disk alike.
TEST_F(Dictation, AStopDuringASlowClearKeepsMemoryAndFileAlike) {
    say_in_gujarati("said now", {{"said before", "2026-01-02T03:04:05.000Z", 2, 900, 800, false}});
    std::promise<void> disk_free;
    std::shared_future<void> free = disk_free.get_future().share();
    std::atomic<int> writes{0};
    ctx.history_writer = std::make_shared<store::history::Writer>([free, &writes](const store::history::History& e) {
        // The counter is 0 for the first write only, so the clear's save waits and the
        // dictation's, which finds 1, goes straight through.
        if (writes++ == 0) free.wait();  // the clear's save, on a slow disk
        return store::history::save_history(e);
    });
    auto cleared = std::async(std::launch::async, [&] { return clear_history(ctx); });
    // Waits until the clear is inside its save. Without this the dictation could come first, and
    // its entry would rightly be cleared away.
    ASSERT_TRUE(testing::eventually([&] { return writes > 0; }));
    ASSERT_TRUE(start_recording(ctx).has_value());
    audio->deliver(std::vector<float>(8000, 0.2f), 1);
    // On a thread of its own, as this stop may be held up until the clear is done. Called directly
    // it would keep the test from ever reaching the line that frees the disk.
    auto stopped = std::async(std::launch::async, [&] { return stop_recording(ctx); });
    // Time for the stop to reach its entry; an entry added meanwhile would be announced.
    (void)host.events.wait_for("history-updated", 1, std::chrono::milliseconds(500));
    disk_free.set_value();
    ASSERT_TRUE(cleared.get().has_value());
    ASSERT_TRUE(stopped.get().has_value());
    ctx.history_writer->flush();
    const auto texts = [](const store::history::Entries& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.text);
        return out;
    };
    // The old entry is gone and the new one remains, first in memory and then in the file. An
    // entry added in the middle of the clear could end up in just one of the two.
    EXPECT_EQ(texts(store::state::values(host.state->with([](auto& s) { return s.history; }))),
              std::vector<std::string>{"said now"});
    EXPECT_EQ(texts(store::history::load_history()), std::vector<std::string>{"said now"});
}

// The clipboard is read while the user speaks: an owner that no longer answers at the paste costs
// nothing of what it held.
TEST_F(Dictation, TheClipboardIsReadAheadAtTheStart) {
    say_in_gujarati("said now");
    // An image without any text, so remembering only the clipboard's plain text would not pass.
    const fakes::FakeClipboard::Formats copied = {{"image/png", "png bytes"}};
    clipboard->copy(copied);
    ASSERT_TRUE(start_recording(ctx).has_value());
    const auto read_ahead = [&] {
        // Held for one look at a time, so the thread that reads the clipboard can take the mutex
        // between two polls.
        MutexLock taking(ctx.restores->mutex);
        return ctx.restores->remembered.has_value();
    };
    // The reading goes on in the background after the start has returned. The owner may fall
    // silent only once the content has been remembered.
    ASSERT_TRUE(testing::eventually(read_ahead));
    clipboard->formats_error = "the owner did not answer";
    audio->deliver(std::vector<float>(8000, 0.2f), 1);
    ASSERT_TRUE(stop_recording(ctx).has_value());
    MutexLock taking(ctx.restores->mutex);
    ASSERT_TRUE(ctx.restores->clipboard.has_value());
    // From the error on, the clipboard could not be read, so these formats can only come from the
    // reading made at the start.
    EXPECT_EQ(ctx.restores->clipboard->previous, copied);
}

TEST_F(Dictation, GujaratiFailures) {
    host.state->with([&](auto& s) { s.settings.language = "gujarati"; });
    using indic::TranscribeError;
    const std::vector<std::pair<indic::TranscribeFailure, std::string>> cases = {
        {{TranscribeError::NotReady, "indic_dev_not_ready"}, "indic_dev_not_ready"},
        {{TranscribeError::Failed, "Gujarati runtime request failed: timeout"}, "transcription_failed"},
        // The answer follows the engine's code, not words in its text.
        {{TranscribeError::Failed, "Gujarati runtime server returned 500: indic_dev_not_ready"},
         "transcription_failed"},
    };
    record_indic_server(1);
    for (const auto& [failure, answer] : cases) {
        // The failure is copied into the hook, which is called later. The return type is spelled
        // out because the body returns only the error wrapper, and a type deduced from that would
        // not be the result the engine gives.
        host.fake_indic.on_transcribe = [f = failure](auto, auto&) -> testing::FakeIndicEngine::Transcribed {
            return tl::unexpected(f);
        };
        ASSERT_TRUE(start_recording(ctx).has_value());
        audio->deliver(std::vector<float>(100, 0.2f), 1);
        EXPECT_EQ(stop_recording(ctx).error(), answer);
        EXPECT_EQ(recording_state(), RecordingState::Idle);
    }
    // Without a server and without a prepared runtime the warm-up's own error is the answer.
    (void)host.state->with([](auto& s) { return std::move(s.indic_process); });  // ended after the lock
    // The start still succeeds without a server; the missing engine comes to light at the stop.
    ASSERT_TRUE(start_recording(ctx).has_value());
    audio->deliver(std::vector<float>(100, 0.2f), 1);
    const auto error = stop_recording(ctx).error();
    // The answer and the error kept in the state must agree. A missing error reads as an empty
    // text here, so the next line rules out that the two agree merely because both are empty.
    EXPECT_EQ(error, host.state->with([](auto& s) { return s.indic_error.value_or(""); }));
    EXPECT_FALSE(error.empty());
    ctx.history_writer->flush();
    EXPECT_TRUE(store::history::load_history().empty());
}

TEST_F(Dictation, PolishingUsesTheServerAndFallsBackToTheRuleText) {
    load_model();
    // A port in the state is what brings the polisher in; the earlier tests with this recording
    // leave it unset and get the rule text.
    host.state->with([&](auto& s) { s.llm_port = 8080; });
    const auto speech = testing::read_wav_mono16(std::string(BRANSEL_TEST_FIXTURES) + "/wav/hello16k.wav");
    struct Case {
        Result<std::string> answer;
        std::string text;
        bool cleaned;
    };
    // The second case returns the rule text unchanged and still counts as cleaned: the flag says
    // that the polisher answered, not that it altered anything. In the third the polisher fails,
    // and the dictation succeeds with the rule text and the flag false.
    const std::vector<Case> cases = {
        {Result<std::string>("Hello, world. This is a test!"), "Hello, world. This is a test!", true},
        {Result<std::string>("Hello world this is a test."), "Hello world this is a test.", true},
        {fail("LLM returned status: 500"), "Hello world this is a test.", false},
    };
    for (const auto& c : cases) {
        host.fake_polisher.on_polish = [&](std::uint16_t port, const std::string& text, const std::string& tone) {
            EXPECT_EQ(port, 8080);
            // The polisher is given the text after the rules have run, with its capital and full
            // stop, and not the recognizer's raw words.
            EXPECT_EQ(text, "Hello world this is a test.");
            EXPECT_EQ(tone, "message");
            return c.answer;
        };
        ASSERT_TRUE(start_recording(ctx).has_value());
        audio->deliver(speech, 1);
        auto result = stop_recording(ctx);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->text, c.text);
        EXPECT_EQ(result->was_cleaned_up, c.cleaned);
    }
    auto names = event_names();
    // Three dictations with two events each. The one whose polishing fails has announced
    // "polishing" as well, since the failure is known only afterwards.
    EXPECT_EQ(std::count(names.begin(), names.end(), "recording-state"), 6);  // processing, polishing each
}

TEST_F(Dictation, StopFailures) {
    load_model();
    // Nothing recorded.
    EXPECT_EQ(stop_recording(ctx).error(), "transcription_failed");
    // A stop without a start is an error, but it must not leave the state stuck in Processing.
    EXPECT_EQ(recording_state(), RecordingState::Idle);
    EXPECT_NE(log_text().find("Audio buffer is empty!"), std::string::npos);

    // Silence: the recognizer hears nothing.
    ASSERT_TRUE(start_recording(ctx).has_value());
    // One second of zeros: there are samples, so this is not the empty buffer above, yet no words
    // come of them.
    audio->deliver(std::vector<float>(16000, 0.0f), 1);
    EXPECT_EQ(stop_recording(ctx).error(), "transcription_failed");

    // Silence with a device error.
    ASSERT_TRUE(start_recording(ctx).has_value());
    audio->deliver(std::vector<float>(16000, 0.0f), 1);
    audio->report_error("unplugged");
    EXPECT_EQ(log_text().find("unplugged"), std::string::npos);  // nothing is logged on the audio thread
    // The same silence as before gets another answer, as the device's error explains better than a
    // failed transcription why nothing was heard.
    EXPECT_EQ(stop_recording(ctx).error(), "mic_disconnected");
    EXPECT_NE(log_text().find("Audio stream reported an error during recording"), std::string::npos);
    EXPECT_EQ(recording_state(), RecordingState::Idle);
    // The device's own text reaches the log by way of the stop; before it, as checked above, the
    // log did not have it.
    EXPECT_NE(log_text().find("Audio stream error: unplugged"), std::string::npos);
}

TEST_F(Dictation, ARefusedStopEndsTheDictation) {
    host.state->with([&](auto& s) { s.settings.language = "gujarati"; });
    // A copy of the valid sign-in, put back after each case spoils it.
    const store::state::AuthState signed_in = host.state->with([](auto& s) { return s.auth; });
    struct Case {
        const char* name;
        std::function<void(store::state::AuthState&)> arrange;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"signed out", [](auto& a) { a.status = store::state::AuthStatus::Locked; }, "auth_required"},
        {"session expired", [](auto& a) { a.expires_at = "2001-02-03T04:05:06Z"; }, "session_expired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(start_recording(ctx).has_value());
        audio->deliver(std::vector<float>(1600, 0.2f), 1);
        // The sign-in is lost between the start and the stop: the start needed a valid one, and
        // the stop has to check it again.
        host.state->with([&](auto& s) { c.arrange(s.auth); });
        EXPECT_EQ(stop_recording(ctx).error(), c.error);
        EXPECT_EQ(recording_state(), RecordingState::Idle);
        // A refused stop must still close the microphone and bring the level to zero, or the
        // device would go on listening for a user who is no longer signed in.
        EXPECT_EQ(audio->live_streams, 0);
        EXPECT_EQ(get_input_level(ctx), 0.0f);
        // Signed in again, the next dictation starts.
        host.state->with([&](auto& s) { s.auth = signed_in; });
        ASSERT_TRUE(start_recording(ctx).has_value());
        // Returns the state to Idle, so the next case's start is not refused as already recording.
        ASSERT_TRUE(cancel_recording(ctx).has_value());
    }
    ctx.history_writer->flush();
    EXPECT_TRUE(store::history::load_history().empty());
}

TEST_F(Dictation, ACancelOrLockWhileTheDeviceOpensLeavesNoStream) {
    host.platform.secret_store = std::make_shared<fakes::FakeSecretStore>();
    host.state->with([&](auto& s) { s.settings.language = "gujarati"; });
    const store::state::AuthState signed_in = host.state->with([](auto& s) { return s.auth; });
    struct Case {
        const char* name;
        std::function<void()> end;
        std::optional<std::string> start_error;
    };
    // A start overtaken by a cancel answers as a success, since the user ended it on purpose. One
    // overtaken by a lock reports that a sign-in is needed.
    const std::vector<Case> cases = {
        {"cancel", [&] { ASSERT_TRUE(cancel_recording(ctx).has_value()); }, std::nullopt},
        {"lock", [&] { ASSERT_TRUE(lock_app(ctx, "test").has_value()); }, "auth_required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lock case ends the session, so each round begins by signing in again.
        host.state->with([&](auto& s) { s.auth = signed_in; });
        std::promise<void> opening;
        std::promise<void> opened;
        // Holds start_recording inside the opening of the device, on its own thread, until the
        // test has cancelled or locked.
        audio->on_open = [&, go = opened.get_future().share()] {
            opening.set_value();
            go.wait();
        };
        // The device delivers as soon as it runs, before the start sees it was overtaken.
        audio->on_start = [&] { audio->deliver(std::vector<float>(1600, 0.5f), 1); };
        auto started = std::async(std::launch::async, [&] { return start_recording(ctx); });
        opening.get_future().wait();
        // The start is still held in the device at this point, so the command under test has to
        // return without waiting for it; otherwise both would hang.
        c.end();
        opened.set_value();
        const Status answer = started.get();
        // Puts both outcomes in one form: no error becomes nullopt, which is what the cancel case
        // expects.
        EXPECT_EQ(answer.has_value() ? std::nullopt : std::optional(answer.error()), c.start_error);
        EXPECT_EQ(audio->live_streams, 0);
        EXPECT_EQ(recording_state(), RecordingState::Idle);
        // Nothing of the overtaken stream reached the shared buffer.
        EXPECT_EQ(ctx.recording->buffer->size(), 0u);
        // The hooks refer to this round's promises and must not outlive them.
        audio->on_open = nullptr;
        audio->on_start = nullptr;
    }
}

// A refusal for lack of trust also turns an active hotkey's status to accessibility_required, so that
// the page asks for the trust again.
TEST_F(Dictation, InsertionFailuresKeepNoHistory) {
    load_model();
    const auto speech = testing::read_wav_mono16(std::string(BRANSEL_TEST_FIXTURES) + "/wav/hello16k.wav");
    using store::state::HotkeyStatus;
    struct Case {
        // What the creation of the key sender fails with: a code that decides the answer, and a
        // text that does not.
        platform::SenderFailure create_error;
        std::string answer;
        HotkeyStatus status_before;
        HotkeyStatus status_after;
    };
    // Idle as after launch, whose start of the listener records no status.
    const std::vector<Case> cases = {
        {{platform::SenderError::NotTrusted, "XTest is missing"},
         "accessibility_denied",
         HotkeyStatus::Active,
         HotkeyStatus::AccessibilityRequired},
        {{platform::SenderError::NotTrusted, "no consent kept"},
         "accessibility_denied",
         HotkeyStatus::Idle,
         HotkeyStatus::AccessibilityRequired},
        {{platform::SenderError::Unavailable, "display closed"},
         "injection_failed",
         HotkeyStatus::Active,
         HotkeyStatus::Active},
        {{platform::SenderError::Unavailable, "accessibility permission: not trusted"},
         "injection_failed",
         HotkeyStatus::Active,
         HotkeyStatus::Active},
        {{platform::SenderError::Unsupported, "no Clipboard portal"},
         "paste_unsupported",
         HotkeyStatus::Active,
         HotkeyStatus::Active},
    };
    for (const auto& c : cases) {
        // Strikes only at the paste, so the start and the transcription before it succeed.
        keys->create_error = c.create_error;
        host.state->with([&c](auto& s) { s.hotkey_status = c.status_before; });
        ASSERT_TRUE(start_recording(ctx).has_value());
        audio->deliver(speech, 1);
        // The code alone decides: "accessibility permission: not trusted" under Unavailable gives
        // "injection_failed" and leaves the hotkey Active, while "XTest is missing" under
        // NotTrusted gives "accessibility_denied".
        EXPECT_EQ(stop_recording(ctx).error(), c.answer);
        EXPECT_EQ(recording_state(), RecordingState::Idle);
        EXPECT_EQ(host.state->with([](auto& s) { return s.hotkey_status; }), c.status_after) << c.answer;
    }
    // Checked once after the loop, as an entry from any of the cases would still be there. Words
    // that could not be inserted are not kept.
    EXPECT_TRUE(host.state->with([](auto& s) { return s.history.empty(); }));
}

TEST_F(Dictation, CancelDropsTheCaptureAndAllowsANewStart) {
    host.state->with([&](auto& s) { s.settings.language = "gujarati"; });
    ASSERT_TRUE(start_recording(ctx).has_value());
    audio->deliver(std::vector<float>(100, 0.3f), 1);
    EXPECT_GT(get_input_level(ctx), 0.0f);
    ASSERT_TRUE(cancel_recording(ctx).has_value());
    EXPECT_EQ(recording_state(), RecordingState::Idle);
    EXPECT_EQ(audio->live_streams, 0);
    // Without a reset on cancel the page's meter would stay at the last level heard.
    EXPECT_EQ(get_input_level(ctx), 0.0f);
    ASSERT_TRUE(start_recording(ctx).has_value());
    // Two starts with a cancel between them give 2: a new start gets a new number.
    EXPECT_EQ(host.state->with([](auto& s) { return s.recording_generation; }), 2u);
    ASSERT_TRUE(cancel_recording(ctx).has_value());
    ASSERT_TRUE(cancel_recording(ctx).has_value());  // nothing running: still fine
}

TEST_F(Dictation, NoStartBeginsBetweenACancelsIdleAndTheEndOfItsCapture) {
    host.state->with([&](auto& s) { s.settings.language = "gujarati"; });
    ASSERT_TRUE(start_recording(ctx).has_value());
    // A start landing as the old stream closes would find Idle and open a stream beside it: it
    // waits for the cancel's end, while the state stays open to the page's reads.
    std::atomic<bool> closing = false, opened_while_closing = false;
    std::optional<RecordingState> seen_while_closing;
    std::thread late_start;
    // Once true it stays true, so a stream opened during the close is not forgotten when a later
    // one opens properly.
    audio->on_start = [&] { opened_while_closing = opened_while_closing || closing; };
    audio->on_close = [&] {
        closing = true;
        // Not joined inside the hook: this start is meant to wait for the cancel, and the cancel
        // is waiting for the hook.
        late_start = std::thread([&] { EXPECT_TRUE(start_recording(ctx).has_value()); });
        // Tries the state's lock from another thread. If the cancel held it while closing the
        // stream, the read would not take place, seen_while_closing would stay empty and the check
        // for Idle below would fail.
        std::thread([&] { host.state->try_with([&](auto& s) { seen_while_closing = s.recording_state; }); }).join();
        // Gives the late start time to open its stream too early, should nothing hold it back.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        closing = false;
    };
    ASSERT_TRUE(cancel_recording(ctx).has_value());
    // Removed before the test's last cancel, whose close would otherwise launch another start.
    audio->on_close = nullptr;
    late_start.join();
    EXPECT_FALSE(opened_while_closing);
    EXPECT_EQ(seen_while_closing, RecordingState::Idle);
    EXPECT_EQ(recording_state(), RecordingState::Recording);
    EXPECT_EQ(audio->live_streams, 1);
    ASSERT_TRUE(cancel_recording(ctx).has_value());
    EXPECT_EQ(audio->live_streams, 0);
}

TEST_F(Dictation, MicrophoneCommands) {
    // The fake has one device, so the list holds one entry more than the backend reports.
    EXPECT_EQ(get_audio_devices(ctx).size(), 2u);
    EXPECT_TRUE(request_mic_permission(ctx));
    ASSERT_TRUE(play_completion_sound(ctx).has_value());
    EXPECT_EQ(audio->played.at(0).size(), 44448u);
    audio->play_error = "Sink error: no output";
    EXPECT_EQ(play_completion_sound(ctx).error(), "Sink error: no output");

    // Set directly, without a stream: the microphone test has to refuse on the state alone.
    host.state->with([&](auto& s) { s.recording_state = RecordingState::Recording; });
    EXPECT_EQ(test_microphone(ctx).error(), "Already recording");
    host.state->with([&](auto& s) { s.recording_state = RecordingState::Idle; });
    host.state->with([&](auto& s) { s.settings.input_device = "USB"; });
    EXPECT_EQ(test_microphone(ctx).error(), "Device not found: USB");
    EXPECT_EQ(start_recording(ctx).error(), "model_not_loaded");  // the failed test is over
    host.state->with([&](auto& s) { s.settings.input_device = "default"; });

    // The test's waits are the context's: its three seconds last until the checks below are done.
    std::vector<std::chrono::milliseconds> waits;
    std::promise<void> checked;
    ctx.wait = [&waits, done = checked.get_future().share()](std::chrono::milliseconds d) {
        // The wait can take seconds, and a lock held through it would block the other commands for
        // as long.
        assert_no_lock_held("a sleep while a lock is held");
        waits.push_back(d);
        // Only the long wait is held back; the short one that follows returns at once.
        if (d == std::chrono::seconds(3)) done.wait();
    };
    auto wav = std::async(std::launch::async, [&] { return test_microphone(ctx); });
    while (!audio->deliver(std::vector<float>(1600, 0.5f), 1)) std::this_thread::yield();
    // A dictation or a second test would share the running test's stream and buffer.
    EXPECT_EQ(start_recording(ctx).error(), "Already recording");
    EXPECT_EQ(test_microphone(ctx).error(), "Already recording");
    // A microphone test does not show as a recording: the state stays Idle, so the two refusals
    // above rest on something other than this field.
    EXPECT_EQ(recording_state(), RecordingState::Idle);
    checked.set_value();
    auto bytes = wav.get();
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    // Read after wav.get(), when the thread that fills the list is done with it.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(3), std::chrono::milliseconds(50)}));
    // A 44-byte WAV header and two bytes for each of the 1600 samples: 44 + 3200 = 3244.
    EXPECT_EQ(bytes->size(), 44u + 2 * 1600);
    EXPECT_EQ(get_input_level(ctx), 0.0f);
    // The missing model is the reason again and no longer "Already recording", so the finished
    // test has given the microphone back.
    EXPECT_EQ(start_recording(ctx).error(), "model_not_loaded");

    host.state->with([&](auto& s) { s.auth.status = store::state::AuthStatus::Locked; });
    EXPECT_EQ(test_microphone(ctx).error(), "auth_required");
    audio->default_index = -1;
    // Without a default input there is nothing to ask permission for, and the answer is false.
    EXPECT_FALSE(request_mic_permission(ctx));
}

// The result's word count: runs of non-white-space characters.
TEST(CountWords, RunsOfNonWhiteSpace) {
    EXPECT_EQ(llm::word_count(""), 0u);
    // Several spaces in a row make one gap, and the comma belongs to the word before it.
    EXPECT_EQ(llm::word_count("two,   words"), 2u);
    // The no-break space separates words as tabs and line breaks do, and white space at either end
    // adds none: a, b, c and d make 4.
    EXPECT_EQ(llm::word_count(" a\tb\nc\u00a0d "), 4u);
    // Vowel signs and other combining marks stay within their word, so the two Hindi words count
    // as 2 and not as a run for each letter.
    EXPECT_EQ(llm::word_count("ऑफ़िस  में"), 2u);
}

}  // namespace
}  // namespace app_lib::commands
