#include "commands/recording.h"

#include <cmath>
#include <utility>

#include "commands/answers.h"
#include "base/log.h"
#include "base/resources.h"
#include "base/rfc3339.h"
#include "commands/indic.h"
#include "commands/model.h"
#include "dictation/inject.h"
#include "dictation/pipeline.h"
#include "dictation/text_rules.h"
#include "dictation/transcribe.h"
#include "llm/llm.h"
#include "commands/auth.h"
#include "commands/context.h"
#include "commands/hotkey.h"
#include "store/history.h"

namespace app_lib::commands {
namespace {

// How long a stop waits for the launch's model load.
constexpr std::chrono::seconds model_load_wait{60};

// Keeps the capture's callbacks from appending any more.
void deactivate(dictation::audio::Capture& capture) {
    if (capture.active) capture.active->store(false);
}

void set_idle(Context& ctx) {
    ctx.state->with([](auto& s) { s.recording_state = store::state::RecordingState::Idle; });
}

struct Snapshot {
    std::shared_ptr<dictation::transcribe::SherpaRecognizer> recognizer;
    bool smart_formatting = false;
    std::vector<store::state::DictionaryEntry> dictionary;
    std::vector<store::state::SnippetEntry> snippets;
    bool ai_cleanup = false;
    std::optional<std::uint16_t> llm_port;
    std::string tone_mode;
    std::string language;
};

Snapshot take_snapshot(Context& ctx) {
    store::state::Lock s(*ctx.state);
    return {s->recognizer, s->settings.smart_formatting, s->dictionary,       s->snippets, s->settings.ai_cleanup,
            s->llm_port,   s->settings.tone_mode,        s->settings.language};
}

Result<std::string> transcribe_gujarati(Context& ctx, const std::vector<float>& samples) {
    log::info(kCommandsLog, "Starting Gujarati transcription via IndicConformer...");
    auto port = warm_indic_server(ctx);
    if (!port) return fail(port.error());
    auto text = ctx.indic.transcribe(*port, samples);
    if (!text) {
        log::error(kCommandsLog, "Gujarati transcription failed: {}", text.error().text);
        const bool not_ready = text.error().code == indic::TranscribeError::NotReady;
        return fail(std::string(not_ready ? indic::not_ready_word : answers::transcription_failed));
    }
    log::info(kCommandsLog, "Gujarati raw result: {} characters", text->size());
    return std::move(*text);
}

// The polish the settings ask for: none for Gujarati or with cleanup off.
dictation::pipeline::Polished polish(Context& ctx, std::string raw, const Snapshot& snap) {
    dictation::pipeline::PolishRequest request{
        snap.llm_port, snap.tone_mode,
        [&ctx](std::uint16_t port, const std::string& text, const std::string& tone_mode) {
            return ctx.polisher.polish(port, text, tone_mode);
        }};
    if (snap.language == "gujarati" || !snap.ai_cleanup) request.port.reset();
    return dictation::pipeline::polish(std::move(raw), request,
                                       [&ctx] { ctx.events.emit(events::Event::RecordingState, "polishing"); });
}

dictation::inject::Services insertion_services(Context& ctx) {
    platform::Platform& p = ctx.platform;
    dictation::inject::Services services{*p.clipboard, *p.keys, ctx.wait,
                                         [&ctx](std::chrono::milliseconds delay, std::function<void()> task) {
                                             ctx.timers.after(delay, std::move(task));
                                         },
                                         ctx.restores};
    if (ctx.state->with([](const store::state::AppState& s) { return s.settings.paste_with_ctrl_shift_v; })) {
        services.unnamed_window_paste = dictation::inject::PasteShortcut::ControlShiftV;
    }
    return services;
}

// Types the text from this (command) thread; the clipboard's own thread answers the focused
// program's requests for the text.
tl::expected<void, dictation::inject::InjectFailure> insert_text(Context& ctx, const std::string& text) {
    return dictation::inject::inject_text(insertion_services(ctx), text);
}

// While the user speaks, the clipboard's content is read for the restore after the paste.
void remember_clipboard(Context& ctx) {
    auto spawned = dictation::inject::remember_content(
        insertion_services(ctx), [&ctx](std::function<void()> read) { return ctx.tasks.run(std::move(read)); });
    if (!spawned) log::warn(kCommandsLog, "Failed to read the clipboard ahead of the paste: {}", spawned.error());
}

// Whether the start that took `generation` still owns the dictation: no stop, cancel, lock or
// newer start came since.
bool owns_dictation(const store::state::AppState& s, std::uint64_t generation) {
    return s.recording_state == store::state::RecordingState::Recording && s.recording_generation == generation;
}

// The answer of a start whose dictation a stop, cancel or lock ended meanwhile: that command
// answered for it, so the start only passes on a sign-in refusal.
Status overtaken(const store::state::AppState& s) {
    if (auto denied = auth_error_for_state(s.auth)) return fail(*denied);
    return {};
}

// Whether a dictation in this language needs the speech model and none is loaded.
bool needs_speech_model(const store::state::AppState& s) { return s.settings.language != "gujarati" && !s.recognizer; }

// A dictation that started while the launch loaded the model recognises once the load has ended.
void await_launch_model_load(Context& ctx) {
    bool needed = false;
    {
        store::state::Lock s(*ctx.state);
        needed = needs_speech_model(*s);
    }
    if (needed) wait_for_model_load(ctx, model_load_wait);
}

// Fails with `answer` after setting the recording state back to idle.
tl::unexpected<std::string> fail_idle(Context& ctx, std::string answer) {
    set_idle(ctx);
    return fail(std::move(answer));
}

// The capture's stream, its resampler and its error, taken out of it under its lock: the stream's
// end waits for the audio callback, so it is dropped after the lock.
struct EndedCapture {
    std::unique_ptr<platform::InputStream> stream;
    dictation::audio::ResamplerState resampler;
    std::shared_ptr<dictation::audio::StreamError> error;
};

EndedCapture take_capture(RecordingObjects& rec) {
    return rec.capture.with([](dictation::audio::Capture& capture) {
        deactivate(capture);
        return EndedCapture{std::move(capture.stream), std::exchange(capture.resampler, {}), capture.error};
    });
}

}  // namespace

bool stop_capture(RecordingObjects& rec) {
    EndedCapture ended = take_capture(rec);
    ended.stream.reset();
    ended.resampler.flush(*rec.buffer);
    const std::optional<std::string> stream_error = ended.error ? ended.error->text() : std::nullopt;
    if (!stream_error) return false;
    log::error(kCommandsLog, "Audio stream error: {}", *stream_error);
    log::warn(kCommandsLog, "Audio stream reported an error during recording — device may have disconnected");
    return true;
}

std::vector<float> take_samples(dictation::audio::RecordingBuffer& buffer) { return buffer.take(); }

void end_capture(RecordingObjects& recording) {
    take_capture(recording).stream.reset();
    recording.buffer->clear();
}

Status start_recording(Context& ctx) {
    RecordingObjects& rec = *ctx.recording;
    std::string device;
    std::uint64_t generation = 0;
    {
        const MutexLock turn(rec.capture_turn);
        store::state::Lock s(*ctx.state);
        if (auto denied = auth_error_for_state(s->auth)) return fail(*denied);
        if (s->recording_state != store::state::RecordingState::Idle || s->mic_test) return fail("Already recording");
        // While the launch still loads the model the microphone opens at once; the stop waits for the load.
        if (needs_speech_model(*s) && wait_for_model_load(ctx, std::chrono::milliseconds(0))) {
            return fail(answers::model_not_loaded);
        }
        rec.capture.with(deactivate);
        rec.buffer->clear();
        rec.start_time.with([](auto& t) { t = std::chrono::steady_clock::now(); });
        device = s->settings.input_device;
        generation = ++s->recording_generation;
        s->recording_state = store::state::RecordingState::Recording;
    }
    // Inactive until this start knows it still owns the dictation: an overtaken start's stream
    // must not append to the buffer that a cancel clears or a newer start fills.
    auto capture = dictation::audio::start_capture(*ctx.platform.audio, device, rec.buffer, ctx.events, false);
    if (!capture) {
        const bool missing = capture.error().code == dictation::audio::CaptureError::NoDevice;
        store::state::Lock s(*ctx.state);
        if (owns_dictation(*s, generation)) s->recording_state = store::state::RecordingState::Idle;
        return fail(missing ? answers::mic_not_found : answers::mic_permission);
    }
    {
        store::state::Lock s(*ctx.state);
        // A stop, cancel or lock that came while the device opened has ended this dictation: the
        // stream closes when `capture` goes.
        if (!owns_dictation(*s, generation)) {
            return overtaken(*s);
        }
        capture->active->store(true, std::memory_order_release);
        rec.capture.with([&](dictation::audio::Capture& stored) { stored = std::move(*capture); });
    }
    remember_clipboard(ctx);
    ctx.timers.after(recording_limit, [&ctx, generation] {
        {
            store::state::Lock s(*ctx.state);
            if (!owns_dictation(*s, generation)) return;
        }
        log::warn(kCommandsLog, "Recording auto-stopped after 10 minutes");
        ctx.events.emit(events::Event::HotkeyReleased, nullptr);
    });
    return {};
}

namespace {

// Idle, then the capture ended, in one turn: a start still opening the device sees Idle and drops
// its stream, and no new start begins before the capture has ended (a start checks the state in
// that turn). The stream's end waits for its callback, so it comes after the state lock.
void end_dictation(Context& ctx) {
    const MutexLock turn(ctx.recording->capture_turn);
    ctx.state->with([](auto& s) { s.recording_state = store::state::RecordingState::Idle; });
    end_capture(*ctx.recording);
}

}  // namespace

Status cancel_recording(Context& ctx) {
    end_dictation(ctx);
    return {};
}

namespace {

// What a stop took from the capture.
struct Taken {
    std::vector<float> samples;
    float audio_seconds = 0;
};

// Ends the capture and takes its samples. Processing (or idle, when refused) comes before the
// capture stops, so a start still opening the device drops its stream.
Result<Taken> take_recording(Context& ctx) {
    RecordingObjects& rec = *ctx.recording;
    std::optional<std::string> denied;
    {
        store::state::Lock s(*ctx.state);
        denied = auth_error_for_state(s->auth);
        s->recording_state = denied ? store::state::RecordingState::Idle : store::state::RecordingState::Processing;
    }
    if (denied) {
        // The refused stop must not leave the microphone running.
        end_capture(rec);
        return fail(*denied);
    }
    std::optional<double> wall_seconds = rec.start_time.with([](auto& t) -> std::optional<double> {
        if (!t) return std::nullopt;
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - *t;
        t.reset();
        return elapsed.count();
    });
    const bool stream_error = stop_capture(rec);
    ctx.wait(std::chrono::milliseconds(50));
    ctx.events.emit(events::Event::RecordingState, "processing");

    Taken taken{take_samples(*rec.buffer)};
    const std::size_t count = taken.samples.size();
    taken.audio_seconds = static_cast<float>(count) / static_cast<float>(dictation::audio::target_rate);
    log::info(kCommandsLog, "Audio buffer: {} samples ({:.1f}s)", count, taken.audio_seconds);
    if (count == 0) {
        log::error(kCommandsLog, "Audio buffer is empty!");
        return fail_idle(ctx, answers::transcription_failed);
    }
    dictation::pipeline::log_rates(wall_seconds, taken.audio_seconds, count);
    const dictation::pipeline::Levels levels = dictation::pipeline::log_levels(taken.samples);
    if (levels.rms < 0.0001 && stream_error) {
        log::error(kCommandsLog, "Silent buffer with stream error — audio device likely disconnected during recording");
        return fail_idle(ctx, answers::mic_disconnected);
    }
    if (count < dictation::audio::target_rate)
        log::warn(kCommandsLog, "Audio too short (<1s), may produce poor results");
    return taken;
}

// The text of the samples: the Gujarati engine's, or the speech model's after the text stage.
Result<std::string> recognise_text(Context& ctx, std::vector<float> samples, const Snapshot& snap) {
    if (snap.language == "gujarati") return transcribe_gujarati(ctx, samples);
    if (!snap.recognizer) return fail(answers::model_not_loaded);
    auto text = dictation::pipeline::recognise(*snap.recognizer, std::move(samples),
                                               {snap.smart_formatting, snap.dictionary, snap.snippets});
    if (text) return std::move(*text);
    const bool threw = text.error().code == dictation::pipeline::RecogniseError::Threw;
    return fail(threw ? text.error().text : answers::transcription_failed);
}

// The page's code for why the text was not typed.
const char* answer_for(dictation::inject::InjectError error) {
    switch (error) {
        case dictation::inject::InjectError::NotTrusted: return answers::accessibility_denied;
        case dictation::inject::InjectError::Unsupported: return answers::paste_unsupported;
        case dictation::inject::InjectError::Failed: break;
    }
    return answers::injection_failed;
}

// Types the text, then keeps it in the history and answers with it.
Result<store::state::TranscriptionResult> deliver_and_record(Context& ctx,
                                                             const dictation::pipeline::Polished& final_text,
                                                             std::uint64_t duration_ms, float audio_seconds) {
    const std::uint64_t words = llm::word_count(final_text.text);
    if (auto inserted = insert_text(ctx, final_text.text); !inserted) {
        set_idle(ctx);
        log::error(kCommandsLog, "Injection failed: {}", inserted.error().text);
        if (inserted.error().code == dictation::inject::InjectError::NotTrusted) note_paste_untrusted(ctx);
        return fail(answer_for(inserted.error().code));
    }
    const auto speech_ms = static_cast<std::uint64_t>(audio_seconds * 1000.0f);
    store::state::TranscriptionEntry entry{final_text.text, rfc3339::format_utc(std::chrono::system_clock::now()),
                                           words,           duration_ms,
                                           speech_ms,       final_text.cleaned_up};
    store::history::History dropped;  // freed after the locks
    {
        MutexLock changing(ctx.stores->history);
        store::state::Lock s(*ctx.state);
        dropped = store::history::append_entry(s->history, entry);
        // Written after the saves asked for before it; the answer does not wait. A failed save is
        // not the dictation's: the text is typed.
        ctx.history_writer->save(s->history, [](const Status& saved) {
            if (!saved) log::warn(kCommandsLog, "The dictation's history entry was not saved: {}", saved.error());
        });
        s->recording_state = store::state::RecordingState::Idle;
        ctx.events.emit(events::Event::HistoryUpdated, store::state::to_json(*s->history.back()));
        log::info(kCommandsLog, "Transcription complete: {} chunk(s), {:.1f}s audio, {}ms total",
                  static_cast<int>(std::ceil(audio_seconds / 15.0f)), audio_seconds, duration_ms);
    }
    return store::state::TranscriptionResult{entry.text, words, duration_ms, entry.was_cleaned_up};
}

Result<store::state::TranscriptionResult> stop_and_transcribe(Context& ctx) {
    const auto stopped_at = std::chrono::steady_clock::now();
    auto taken = take_recording(ctx);
    if (!taken) return fail(taken.error());
    await_launch_model_load(ctx);
    const Snapshot snap = take_snapshot(ctx);
    auto raw = recognise_text(ctx, std::move(taken->samples), snap);
    if (!raw) return fail_idle(ctx, raw.error());

    dictation::pipeline::Polished final_text = polish(ctx, std::move(*raw), snap);
    const auto duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped_at).count());
    // Nothing to type or keep.
    if (final_text.text.empty()) return fail_idle(ctx, answers::transcription_failed);
    return deliver_and_record(ctx, final_text, duration_ms, taken->audio_seconds);
}

}  // namespace

namespace {

// A dictation's work (the windows' frames, the clipboard's copies, the recognizer's buffers) leaves
// freed memory that the heaps keep resident; it is handed back once the dictation has settled, so that
// memory does not climb over many dictations.
constexpr std::chrono::milliseconds heap_settle{2000};

void release_heap_when_settled(Context& ctx) {
    ctx.timers.after(heap_settle, [] { process::release_free_heap(); });
}

}  // namespace

Result<store::state::TranscriptionResult> stop_recording(Context& ctx) {
    try {
        auto result = stop_and_transcribe(ctx);
        release_heap_when_settled(ctx);
        return result;
    } catch (...) {
        // A failed stop leaves no dictation behind.
        end_dictation(ctx);
        throw;
    }
}

void prepare_text_stage(Context& ctx) {
    auto spawned = ctx.tasks.run([state = ctx.state] {
        std::vector<store::state::DictionaryEntry> dictionary;
        std::vector<store::state::SnippetEntry> snippets;
        {
            store::state::Lock s(*state);
            dictionary = s->dictionary;
            snippets = s->snippets;
        }
        dictation::text_rules::prepare(dictionary, snippets);
    });
    // The patterns are then compiled by the first dictation instead.
    if (!spawned) log::warn(kCommandsLog, "Failed to prepare the text stage: {}", spawned.error());
}

void prepare_insertion(Context& ctx) {
    auto spawned = ctx.tasks.run([&ctx] {
        if (auto ready = ctx.platform.keys->prepare(); !ready)
            log::warn(kCommandsLog, "Keys cannot be sent yet: {}", ready.error());
    });
    if (!spawned) log::warn(kCommandsLog, "Failed to prepare the paste: {}", spawned.error());
}

std::vector<store::state::AudioDevice> get_audio_devices(Context& ctx) {
    return dictation::audio::list_devices(*ctx.platform.audio);
}

float get_input_level(Context& ctx) {
    return dictation::audio::input_level(ctx.recording->buffer->last(dictation::audio::target_rate / 10));
}

Result<std::string> test_microphone(Context& ctx) {
    RecordingObjects& rec = *ctx.recording;
    std::string device;
    {
        store::state::Lock s(*ctx.state);
        if (auto denied = auth_error_for_state(s->auth)) return fail(*denied);
        // The test and a dictation would share the stream and buffer.
        if (s->recording_state != store::state::RecordingState::Idle || s->mic_test) return fail("Already recording");
        s->mic_test = true;
        device = s->settings.input_device;
    }
    struct EndTest {
        Context& ctx;
        ~EndTest() {
            ctx.state->with([](auto& s) { s.mic_test = false; });
        }
    } end_test{ctx};
    rec.buffer->clear();
    auto capture = dictation::audio::start_capture(*ctx.platform.audio, device, rec.buffer, ctx.events);
    if (!capture) return fail(capture.error().text);
    // Only the stream is stored: the flags and resampler stay with the test.
    rec.capture.with([&](dictation::audio::Capture& stored) { stored.stream = std::move(capture->stream); });
    ctx.wait(std::chrono::seconds(3));
    capture->active->store(false);
    rec.capture.with([](dictation::audio::Capture& stored) { return std::move(stored.stream); }).reset();
    ctx.wait(std::chrono::milliseconds(50));
    return dictation::audio::encode_wav(rec.buffer->take(), dictation::audio::target_rate);
}

bool request_mic_permission(Context& ctx) {
    platform::AudioBackend& backend = *ctx.platform.audio;
    auto device = backend.default_input_device();
    return device && backend.default_input_config(*device).has_value();
}

// Blocks the command's thread until the chime has played. The page does not wait for the answer,
// so a chime that cannot play is logged here.
Status play_completion_sound(Context& ctx) {
    Status played;
    try {
        played = ctx.platform.audio->play_wav(dictation::audio::completion_chime());
    } catch (const std::exception& e) {
        played = fail(std::string("Task error: ") + e.what());
    }
    if (!played) log::warn(kCommandsLog, "The completion chime did not play: {}", played.error());
    return played;
}

}  // namespace app_lib::commands

namespace app_lib::commands {

void register_recording_commands(dispatch::Table& table) {
    table.add("start_recording", &start_recording);
    table.add("stop_recording", &stop_recording);
    table.add("cancel_recording", &cancel_recording);
    table.add("get_audio_devices", &get_audio_devices);
    table.add("get_input_level", &get_input_level);
    table.add("test_microphone", [](Context& ctx) -> Result<std::vector<std::uint8_t>> {
        auto wav = test_microphone(ctx);
        if (!wav) return fail(wav.error());
        return std::vector<std::uint8_t>(wav->begin(), wav->end());
    });
    table.add("request_mic_permission", &request_mic_permission);
    table.add("play_completion_sound", &play_completion_sound);
}

}  // namespace app_lib::commands
