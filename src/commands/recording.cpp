#include "commands/recording.h"

#include <cmath>
#include <thread>
#include <utility>

#include "base/log.h"
#include "base/rfc3339.h"
#include "commands/model.h"
#include "dictation/inject.h"
#include "dictation/text_rules.h"
#include "dictation/transcribe.h"
#include "llm/llm.h"
#include "store/gate.h"
#include "store/history.h"

namespace app_lib::commands {
namespace {

constexpr const char* target = "app_lib::commands";
constexpr double rate = audio::target_rate;
// How long a stop waits for the launch's model load.
constexpr std::chrono::seconds model_load_wait{60};

template <class T, class F>
auto with(Guarded<T>& guarded, F&& f) {
    std::lock_guard lock(guarded.mutex);
    return f(guarded.value);
}

// Keeps the capture's callbacks from appending any more.
void deactivate(audio::Capture& capture) {
    if (capture.active) capture.active->store(false);
}

void set_idle(Context& ctx) { ctx.state->lock()->recording_state = state::RecordingState::Idle; }

struct Levels {
    double rms = 0;
    float peak = 0;
    std::size_t nonzero = 0;
};

Levels measure(const std::vector<float>& samples) {
    Levels out;
    out.rms = audio::rms(samples);
    for (const float x : samples) {
        out.peak = std::max(out.peak, std::fabs(x));
        out.nonzero += std::fabs(x) > 0.001f ? 1 : 0;
    }
    return out;
}

double percent(std::size_t part, std::size_t whole) {
    return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole) * 100.0;
}

struct Snapshot {
    std::shared_ptr<transcribe::SherpaRecognizer> recognizer;
    bool smart_formatting = false;
    std::vector<state::DictionaryEntry> dictionary;
    std::vector<state::SnippetEntry> snippets;
    bool ai_cleanup = false;
    std::optional<std::uint16_t> llm_port;
    std::string tone_mode;
    std::string language;
};

Snapshot take_snapshot(Context& ctx) {
    auto s = ctx.state->lock();
    return {s->recognizer, s->settings.smart_formatting, s->dictionary,       s->snippets, s->settings.ai_cleanup,
            s->llm_port,   s->settings.tone_mode,        s->settings.language};
}

// Recognition, rule cleanup, dictionary and snippets.
Result<std::string> recognise(std::vector<float> samples, const Snapshot& snap) {
    const auto windows = transcribe::chunk_audio(samples, audio::target_rate, 30.0f, 1.0f);
    log::info(target, "Starting Parakeet TDT transcription ({} chunk(s))...", windows.size());
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const Levels l = measure(windows[i]);
        log::info(target, "Chunk {}: {} samples ({:.1f}s), rms={:.6f}, peak={:.4f}, nonzero={}/{} ({:.1f}%)", i,
                  windows[i].size(), static_cast<double>(windows[i].size()) / rate, l.rms, l.peak, l.nonzero,
                  windows[i].size(), percent(l.nonzero, windows[i].size()));
        auto text = transcribe::transcribe(*snap.recognizer, windows[i]);
        if (!text) {
            log::error(target, "Transcription error on chunk {}: {}", i, text.error());
            return fail("transcription_failed");
        }
        log::info(target, "Parakeet chunk {}: {} characters", i, text->size());
        texts.push_back(std::move(*text));
    }
    const std::string joined = transcribe::merge_transcriptions(texts);
    if (joined.empty()) {
        log::warn(target, "Transcription returned empty text");
        return fail("transcription_failed");
    }
    const std::string cleaned = text_rules::apply(joined, snap.smart_formatting, snap.dictionary, snap.snippets);
    log::info(target, "After regex+dict+snips: {} characters", cleaned.size());
    return cleaned;
}

// Runs recognition on the command's thread; a failure thrown inside answers "Task failed: ...".
Result<std::string> recognise_guarded(std::vector<float> samples, const Snapshot& snap) {
    try {
        return recognise(std::move(samples), snap);
    } catch (const std::exception& e) {
        return fail(std::string("Task failed: ") + e.what());
    }
}

Result<std::string> transcribe_gujarati(Context& ctx, const std::vector<float>& samples) {
    log::info(target, "Starting Gujarati transcription via IndicConformer...");
    if (!ctx.services.warm_indic_dev_server || !ctx.services.transcribe_gujarati) {
        return fail("indic_dev_not_ready");
    }
    auto port = ctx.services.warm_indic_dev_server(ctx);
    if (!port) return fail(port.error());
    auto text = ctx.services.transcribe_gujarati(*port, samples);
    if (!text) {
        log::error(target, "Gujarati transcription failed: {}", text.error());
        return fail(text.error().find("indic_dev_not_ready") != std::string::npos ? "indic_dev_not_ready"
                                                                                  : "transcription_failed");
    }
    log::info(target, "Gujarati raw result: {} characters", text->size());
    return text;
}

struct Polished {
    std::string text;
    bool cleaned_up = false;
};

Polished polish(Context& ctx, std::string raw, const Snapshot& snap) {
    if (snap.language == "gujarati" || !snap.ai_cleanup || !snap.llm_port || !ctx.services.polish_text) {
        return {std::move(raw), false};
    }
    ctx.events.emit("recording-state", "polishing");
    log::info(target, "Running AI cleanup on text...");
    auto result = ctx.services.polish_text(*snap.llm_port, raw, snap.tone_mode);
    if (!result) {
        log::warn(target, "AI cleanup failed, using regex-only result: {}", result.error());
        return {std::move(raw), false};
    }
    log::info(target, "LLM cleanup: {} characters", result->size());
    return {std::move(*result), true};
}

Status insert_on_main_thread(Context& ctx, const std::string& text) {
    platform::Platform& p = ctx.platform;
    auto main = p.main_thread;
    inject::Services services{*p.clipboard, *p.keys, ctx.wait,
                              [&ctx, main](std::chrono::milliseconds delay, std::function<void()> task) {
                                  ctx.timers.after(delay, [main, task = std::move(task)] { main->run(task); });
                              }};
    Status result = fail("Channel failed: the main thread did not answer");
    main->run([&] { result = inject::inject_text(services, text); });
    return result;
}

void log_rates(std::optional<double> wall_seconds, float audio_seconds, std::size_t count) {
    if (!wall_seconds) return;
    const double ratio = audio_seconds / *wall_seconds;
    log::info(target, "Wall-clock: {:.1f}s, buffer: {:.1f}s, ratio: {:.2f}x (should be ~1.0)", *wall_seconds,
              audio_seconds, ratio);
    if (ratio > 1.5 || ratio < 0.5) {
        log::error(target,
                   "SAMPLE RATE MISMATCH: buffer has {:.1f}x more audio than recording time! Device may report "
                   "wrong sample rate. Effective rate: {:.0f}Hz",
                   ratio, static_cast<double>(count) / *wall_seconds);
    }
}

// Whether the start that took `generation` still owns the dictation: no stop, cancel, lock or
// newer start came since.
bool owns_dictation(const state::AppState& s, std::uint64_t generation) {
    return s.recording_state == state::RecordingState::Recording && s.recording_generation == generation;
}

// The answer of a start whose dictation a stop, cancel or lock ended meanwhile: that command
// answered for it, so the start only passes on a sign-in refusal.
Status overtaken(const state::AppState& s) {
    if (auto denied = auth_error_for_state(s.auth)) return fail(*denied);
    return {};
}

// Whether a dictation in this language needs the speech model and none is loaded.
bool needs_speech_model(const state::AppState& s) { return s.settings.language != "gujarati" && !s.recognizer; }

// A dictation that started while the launch loaded the model recognises once the load has ended.
void await_launch_model_load(Context& ctx) {
    bool needed = false;
    {
        auto s = ctx.state->lock();
        needed = needs_speech_model(*s);
    }
    if (needed) wait_for_model_load(ctx, model_load_wait);
}

// Fails with `answer` after setting the recording state back to idle.
tl::unexpected<std::string> fail_idle(Context& ctx, std::string answer) {
    set_idle(ctx);
    return fail(std::move(answer));
}

}  // namespace

bool stop_capture(RecordingObjects& rec) {
    const std::optional<std::string> stream_error = with(rec.capture, [&](audio::Capture& capture) {
        deactivate(capture);
        capture.stream.reset();
        capture.resampler.flush(*rec.buffer);
        return capture.error ? capture.error->text() : std::nullopt;
    });
    if (!stream_error) return false;
    log::error(target, "Audio stream error: {}", *stream_error);
    log::warn(target, "Audio stream reported an error during recording — device may have disconnected");
    return true;
}

std::vector<float> take_samples(audio::RecordingBuffer& buffer) { return buffer.take(); }

void end_capture(RecordingObjects& recording) {
    with(recording.capture, [](audio::Capture& capture) {
        deactivate(capture);
        capture.stream.reset();
    });
    recording.buffer->clear();
}

Status start_recording(Context& ctx) {
    RecordingObjects& rec = *ctx.recording;
    std::string device;
    std::uint64_t generation = 0;
    {
        auto s = ctx.state->lock();
        if (auto denied = auth_error_for_state(s->auth)) return fail(*denied);
        if (s->recording_state != state::RecordingState::Idle || rec.mic_test) return fail("Already recording");
        // While the launch still loads the model the microphone opens at once; the stop waits for the load.
        if (needs_speech_model(*s) && wait_for_model_load(ctx, std::chrono::milliseconds(0))) {
            return fail("model_not_loaded");
        }
        with(rec.capture, deactivate);
        rec.buffer->clear();
        with(rec.start_time, [](auto& t) { t = std::chrono::steady_clock::now(); });
        device = s->settings.input_device;
        generation = ++s->recording_generation;
        s->recording_state = state::RecordingState::Recording;
    }
    // Inactive until this start knows it still owns the dictation: an overtaken start's stream
    // must not append to the buffer that a cancel clears or a newer start fills.
    auto capture = audio::start_capture(*ctx.platform.audio, device, rec.buffer, ctx.events, false);
    if (!capture) {
        const std::string& e = capture.error();
        const bool missing =
            e.find("No default input") != std::string::npos || e.find("Device not found") != std::string::npos;
        auto s = ctx.state->lock();
        if (owns_dictation(*s, generation)) s->recording_state = state::RecordingState::Idle;
        return fail(missing ? "mic_not_found" : "mic_permission");
    }
    {
        auto s = ctx.state->lock();
        // A stop, cancel or lock that came while the device opened has ended this dictation: the
        // stream closes when `capture` goes.
        if (!owns_dictation(*s, generation)) {
            return overtaken(*s);
        }
        capture->active->store(true, std::memory_order_release);
        with(rec.capture, [&](audio::Capture& stored) { stored = std::move(*capture); });
    }
    ctx.timers.after(recording_limit, [&ctx, generation] {
        {
            auto s = ctx.state->lock();
            if (!owns_dictation(*s, generation)) return;
        }
        log::warn(target, "Recording auto-stopped after 10 minutes");
        ctx.events.emit("hotkey-released", nullptr);
    });
    return {};
}

namespace {

// Idle and the capture ended in one step under the state lock: a start still opening the device
// then sees Idle and drops its stream, and no new start begins before the capture has ended.
void end_dictation(Context& ctx) {
    auto s = ctx.state->lock();
    s->recording_state = state::RecordingState::Idle;
    end_capture(*ctx.recording);
}

}  // namespace

Status cancel_recording(Context& ctx) {
    end_dictation(ctx);
    return {};
}

namespace {

Result<state::TranscriptionResult> stop_and_transcribe(Context& ctx) {
    const auto stopped_at = std::chrono::steady_clock::now();
    RecordingObjects& rec = *ctx.recording;
    std::optional<std::string> denied;
    {
        // Processing (or idle) before the capture stops, so a start still opening the device drops its stream.
        auto s = ctx.state->lock();
        denied = auth_error_for_state(s->auth);
        s->recording_state = denied ? state::RecordingState::Idle : state::RecordingState::Processing;
    }
    if (denied) {
        // The refused stop must not leave the microphone running.
        end_capture(rec);
        return fail(*denied);
    }
    std::optional<double> wall_seconds = with(rec.start_time, [](auto& t) -> std::optional<double> {
        if (!t) return std::nullopt;
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - *t;
        t.reset();
        return elapsed.count();
    });
    const bool stream_error = stop_capture(rec);
    ctx.wait(std::chrono::milliseconds(50));
    ctx.events.emit("recording-state", "processing");

    std::vector<float> samples = take_samples(*rec.buffer);
    const std::size_t count = samples.size();
    const float audio_seconds = static_cast<float>(count) / static_cast<float>(audio::target_rate);
    const auto speech_ms = static_cast<std::uint64_t>(audio_seconds * 1000.0f);
    log::info(target, "Audio buffer: {} samples ({:.1f}s)", count, audio_seconds);
    if (count == 0) {
        log::error(target, "Audio buffer is empty!");
        return fail_idle(ctx, "transcription_failed");
    }
    log_rates(wall_seconds, audio_seconds, count);
    const Levels levels = measure(samples);
    log::info(target, "Audio level: rms={:.6f}, peak={:.4f}, nonzero={}/{} ({:.1f}%)", levels.rms, levels.peak,
              levels.nonzero, count, percent(levels.nonzero, count));
    if (levels.rms < 0.0001 && stream_error) {
        log::error(target, "Silent buffer with stream error — audio device likely disconnected during recording");
        return fail_idle(ctx, "mic_disconnected");
    }
    if (count < audio::target_rate) log::warn(target, "Audio too short (<1s), may produce poor results");

    await_launch_model_load(ctx);
    const Snapshot snap = take_snapshot(ctx);
    Result<std::string> raw = fail("model_not_loaded");
    if (snap.language == "gujarati") {
        raw = transcribe_gujarati(ctx, samples);
    } else if (snap.recognizer) {
        raw = recognise_guarded(std::move(samples), snap);
    }
    if (!raw) return fail_idle(ctx, raw.error());

    Polished final_text = polish(ctx, std::move(*raw), snap);
    const auto duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped_at).count());
    const std::uint64_t words = llm::word_count(final_text.text);
    if (final_text.text.empty()) {
        // Nothing to type or keep.
        return fail_idle(ctx, "transcription_failed");
    }

    if (auto inserted = insert_on_main_thread(ctx, final_text.text); !inserted) {
        set_idle(ctx);
        log::error(target, "Injection failed: {}", inserted.error());
        return fail(inserted.error() == "accessibility_denied" ? "accessibility_denied" : "injection_failed");
    }

    state::TranscriptionEntry entry{final_text.text, rfc3339::format_utc(std::chrono::system_clock::now()),
                                    words,           duration_ms,
                                    speech_ms,       final_text.cleaned_up};
    {
        auto s = ctx.state->lock();
        history::append_entry(s->history, entry);
        (void)history::save_history(s->history);
        s->recording_state = state::RecordingState::Idle;
        ctx.events.emit("history-updated", state::to_json(s->history.back()));
        log::info(target, "Transcription complete: {} chunk(s), {:.1f}s audio, {}ms total",
                  static_cast<int>(std::ceil(audio_seconds / 15.0f)), audio_seconds, duration_ms);
    }
    return state::TranscriptionResult{entry.text, words, duration_ms, entry.was_cleaned_up};
}

}  // namespace

Result<state::TranscriptionResult> stop_recording(Context& ctx) {
    try {
        return stop_and_transcribe(ctx);
    } catch (...) {
        // A failed stop leaves no dictation behind.
        end_dictation(ctx);
        throw;
    }
}

void prepare_text_stage(Context& ctx) {
    auto spawned = ctx.tasks.spawn([state = ctx.state] {
        std::vector<state::DictionaryEntry> dictionary;
        std::vector<state::SnippetEntry> snippets;
        {
            auto s = state->lock();
            dictionary = s->dictionary;
            snippets = s->snippets;
        }
        text_rules::prepare(dictionary, snippets);
    });
    // The patterns are then compiled by the first dictation instead.
    if (!spawned) log::warn(target, "Failed to prepare the text stage: {}", spawned.error());
}

std::vector<state::AudioDevice> get_audio_devices(Context& ctx) { return audio::list_devices(*ctx.platform.audio); }

float get_input_level(Context& ctx) { return audio::input_level(ctx.recording->buffer->last(audio::target_rate / 10)); }

Result<std::string> test_microphone(Context& ctx) {
    RecordingObjects& rec = *ctx.recording;
    std::string device;
    {
        auto s = ctx.state->lock();
        if (auto denied = auth_error_for_state(s->auth)) return fail(*denied);
        // The test and a dictation would share the stream and buffer.
        if (s->recording_state != state::RecordingState::Idle || rec.mic_test) return fail("Already recording");
        rec.mic_test = true;
        device = s->settings.input_device;
    }
    struct EndTest {
        Context& ctx;
        ~EndTest() {
            auto s = ctx.state->lock();
            ctx.recording->mic_test = false;
        }
    } end_test{ctx};
    rec.buffer->clear();
    auto capture = audio::start_capture(*ctx.platform.audio, device, rec.buffer, ctx.events);
    if (!capture) return fail(capture.error());
    // Only the stream is stored: the flags and resampler stay with the test.
    with(rec.capture, [&](audio::Capture& stored) { stored.stream = std::move(capture->stream); });
    std::this_thread::sleep_for(std::chrono::seconds(3));
    capture->active->store(false);
    with(rec.capture, [](audio::Capture& stored) { stored.stream.reset(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return audio::encode_wav(rec.buffer->take(), audio::target_rate);
}

bool request_mic_permission(Context& ctx) {
    platform::AudioBackend& backend = *ctx.platform.audio;
    auto device = backend.default_input_device();
    return device && backend.default_input_config(*device).has_value();
}

// Blocks the command's thread until the chime has played.
Status play_completion_sound(Context& ctx) {
    try {
        return ctx.platform.audio->play_wav(audio::completion_chime());
    } catch (const std::exception& e) {
        return fail(std::string("Task error: ") + e.what());
    }
}

}  // namespace app_lib::commands

namespace app_lib::commands {

void register_recording_commands(dispatch::Table& table) {
    table.add("start_recording",
              [](Context& ctx, const dispatch::Args&) { return dispatch::to_answer(start_recording(ctx)); });
    table.add("stop_recording",
              [](Context& ctx, const dispatch::Args&) { return dispatch::to_answer(stop_recording(ctx)); });
    table.add("cancel_recording",
              [](Context& ctx, const dispatch::Args&) { return dispatch::to_answer(cancel_recording(ctx)); });
    table.add("get_audio_devices", [](Context& ctx, const dispatch::Args&) {
        return dispatch::Answer(state::to_json(get_audio_devices(ctx)));
    });
    table.add("get_input_level",
              [](Context& ctx, const dispatch::Args&) { return dispatch::Answer(json::number(get_input_level(ctx))); });
    table.add("test_microphone", [](Context& ctx, const dispatch::Args&) -> dispatch::Answer {
        auto wav = test_microphone(ctx);
        if (!wav) return fail(wav.error());
        json::Json bytes = json::Json::array();
        for (const char b : *wav) bytes.push_back(static_cast<unsigned char>(b));
        return bytes;
    });
    table.add("request_mic_permission", [](Context& ctx, const dispatch::Args&) {
        return dispatch::Answer(json::Json(request_mic_permission(ctx)));
    });
    table.add("play_completion_sound",
              [](Context& ctx, const dispatch::Args&) { return dispatch::to_answer(play_completion_sound(ctx)); });
}

}  // namespace app_lib::commands
