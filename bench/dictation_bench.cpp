// One dictation's stop, from stop_recording to the text in another program's text field, with the
// fixture model, 2 s of speech from a fake 48 kHz stereo device (so the resampler runs) and, on a
// private X server, the program's clipboard and paste keys. Split into recognition (the same audio
// recognised directly, alternating with the dictations), the pipeline's fixed waits (measured
// around each wait) and the rest.
// Usage: bench_dictation_bench [fixtures-dir]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QGuiApplication>
#include <QTimer>

#include "base/log.h"
#include "commands/recording.h"
#include "dictation/transcribe.h"
#include "fakes/command_context.h"
#include "fakes/fake_audio_backend.h"
#include "framework/main_thread_qt.h"
#include "platform/clipboard.h"
#include "support/fixture_model.h"
#include "support/private_x_server.h"
#include "support/temp_dir.h"
#include "support/wav_reader.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace app_lib;

constexpr int kRuns = 9;
constexpr std::uint32_t kRate = 48000;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sorts its own copy; with 9 runs the result is the element at index 4. The list must not be
// empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// 16 kHz mono speech as a 48 kHz stereo device delivers it (each sample repeated).
std::vector<float> as_48k_stereo(const std::vector<float>& speech) {
    // Six floats per sample are three frames (16 to 48 kHz) of two equal channels: 16000 samples
    // become 96000 floats, one second of 48 kHz stereo.
    std::vector<float> out;
    out.reserve(speech.size() * 6);
    for (const float x : speech) out.insert(out.end(), 6, x);
    return out;
}

// The helper program with a focused text field; notes when its field changes.
class TextField {
public:
    // Starts the helper with its standard output on a pipe, waits for its "ready" line, then gives
    // its window the focus, which the paste keys need to reach it.
    explicit TextField(const fs::path& program) {
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            // Reached when the exec fails. _exit leaves out the exit handlers and buffered output
            // that the fork copied from the parent.
            _exit(127);
        }
        // The parent's copy of the write end has to go: while it is open, the reader would not see
        // the end of the pipe when the helper ends, and the destructor's join would hang.
        close(fds[1]);
        // Must run before the wait below, since it is this thread that sets ready_.
        reader_ = std::thread([this, fd = fds[0]] { read_lines(fd); });
        wait_for([this] { return ready_; });
        const char* focus = "xdotool search --sync --name '^Bransel test field$' windowfocus --sync >/dev/null 2>&1";
        if (std::system(focus) != 0) {
            std::fprintf(stderr, "dictation_bench: the test field could not be focused\n");
        }
    }

    // The order matters: the helper's end closes the pipe's write end, that ends read_lines, and
    // then the thread can be joined.
    ~TextField() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        reader_.join();
    }

    // The count is the mark to hand to wait_change, read before the action whose change is
    // awaited.
    std::size_t changes() {
        std::lock_guard lock(mutex_);
        return changes_.size();
    }

    // When the field next changed after `seen` changes, to end with `text`.
    Clock::time_point wait_change(std::size_t seen, const std::string& text) {
        // Each run dictates the same speech, so the text alone could match the previous paste; the
        // count tells them apart. With `seen` at 3, a fourth change is needed.
        wait_for([&] { return changes_.size() > seen && changes_.back().first.ends_with(text); });
        std::lock_guard lock(mutex_);
        return changes_.back().second;
    }

private:
    // The condition is tested with the mutex held, so it may read ready_ and changes_ but must not
    // lock again. After 20 s the process ends at once, without destructors, as the reader thread
    // may still be blocked.
    template <class F>
    void wait_for(F done) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(20), done)) {
            std::fprintf(stderr, "the text field did not answer\n");
            std::_Exit(1);
        }
    }

    // Runs on the reader thread until the pipe closes. Characters gather until a newline, and an
    // unfinished last line is dropped.
    void read_lines(int fd) {
        std::string line;
        char c;
        while (read(fd, &c, 1) == 1) {
            if (c != '\n') {
                line += c;
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                if (line == "ready") ready_ = true;
                // "field:hello" is kept as "hello". The time is taken here, when the line arrives,
                // so a late wake-up of the waiting thread does not count.
                if (line.starts_with("field:")) changes_.emplace_back(line.substr(6), Clock::now());
            }
            changed_.notify_all();
            line.clear();
        }
        close(fd);
    }

    pid_t pid_ = 0;
    std::thread reader_;
    // Guards ready_ and changes_, which the reader thread writes and the bench's thread reads.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    std::vector<std::pair<std::string, Clock::time_point>> changes_;
};

// Milliseconds, one entry per run in each list. `total` runs to the text in the field, `answer` to
// the return of stop_recording.
struct Figures {
    std::vector<double> total, recognition, waits, answer;
};

int run(const fs::path& fixtures, const fs::path& helpers) {
    testing::TempDir dir;
    testing::ScopedEnv data_home("XDG_DATA_HOME", (dir.path() / "data").string());
    (void)log::init(dir.path() / "logs");
    testing::install_fixture_model(fixtures, dir.path() / "models");
    auto recognizer = dictation::transcribe::load_model(dir.path() / "models", "parakeet-tdt-0.6b", false);
    if (!recognizer) {
        std::fprintf(stderr, "load failed: %s\n", recognizer.error().c_str());
        return 1;
    }
    std::vector<float> speech = testing::read_wav_mono16(fixtures / "wav/hello16k.wav");
    // Exactly 32000 samples: shorter speech is padded with silence, longer is cut.
    speech.resize(2 * 16000, 0.0f);
    const std::vector<float> device_audio = as_48k_stereo(speech);

    store::state::AppState initial = testing::fresh_state();
    initial.auth.status = store::state::AuthStatus::Authenticated;
    initial.recognizer = *recognizer;
    testing::CommandContext host(std::move(initial));
    auto audio = std::make_shared<fakes::FakeAudioBackend>();
    audio->devices.push_back({"Mic", fakes::config(kRate, 2)});
    audio->default_index = 0;
    host.platform.audio = audio;
    host.platform.main_thread = framework::create_main_thread();
    host.platform.clipboard = platform::create_x11_clipboard();
    host.platform.keys = platform::create_key_sender_factory();
    Clock::duration waited{};
    // Adds the time really slept, not the time asked for, so the system's oversleeping counts as
    // waiting and not as the pipeline's work.
    host.ctx.wait = [&waited](std::chrono::milliseconds d) {
        const auto start = Clock::now();
        std::this_thread::sleep_for(d);
        waited += Clock::now() - start;
    };

    TextField field(helpers / "text_field");
    Figures f;
    for (int run = 0; run < kRuns; ++run) {
        // Recognises the 16 kHz speech without the capture path and drops the text; just the time
        // is wanted.
        const auto rec_start = Clock::now();
        for (const auto& w : dictation::transcribe::chunk_audio(speech, 16000, 30.0f, 1.0f)) {
            (void)dictation::transcribe::transcribe(**recognizer, w);
        }
        f.recognition.push_back(ms(Clock::now() - rec_start));

        if (!commands::start_recording(host.ctx)) return 1;
        // Steps of 960 floats, 10 ms of stereo, delivered without pauses, so 2 s of audio does not
        // take 2 s to record.
        for (std::size_t at = 0; at < device_audio.size(); at += 2 * kRate / 100) {
            const auto end = std::min(device_audio.size(), at + 2 * kRate / 100);
            audio->deliver(std::vector<float>(device_audio.begin() + static_cast<std::ptrdiff_t>(at),
                                              device_audio.begin() + static_cast<std::ptrdiff_t>(end)),
                           2);
        }
        // Read before the stop, because the text can reach the field before the command answers.
        const std::size_t seen = field.changes();
        // Cleared here so that waits during the start do not count towards the stop.
        waited = {};
        const auto start = Clock::now();
        auto result = commands::stop_recording(host.ctx);
        const auto answered = Clock::now();
        if (!result) {
            std::fprintf(stderr, "dictation failed: %s\n", result.error().c_str());
            return 1;
        }
        const auto typed = field.wait_change(seen, result->text);
        f.total.push_back(ms(typed - start));
        f.answer.push_back(ms(answered - start));
        f.waits.push_back(ms(waited));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the field's program settles
    }
    // Each median is taken on its own, so "the rest" is a difference of medians: 120 - 60 - 40
    // leaves 20 ms.
    const double total = median(f.total), recognition = median(f.recognition), waits = median(f.waits);
    std::printf(
        "stop to text in another program's field, 2 s of speech from 48 kHz stereo, X11 clipboard and keys, "
        "median of %d runs\n",
        kRuns);
    std::printf("  total          %8.2f ms (the command answered after %.2f ms)\n", total, median(f.answer));
    std::printf("  recognition    %8.2f ms (the same audio recognised directly, alternating)\n", recognition);
    std::printf("  fixed waits    %8.2f ms (measured: after the stream stops, before the clipboard read-back)\n",
                waits);
    std::printf("  the rest       %8.2f ms (target at most 30 ms)\n", total - recognition - waits);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path fixtures =
        argc > 1 ? fs::path(argv[1]) : fs::path(__FILE__).parent_path().parent_path() / "tests/fixtures";
    // From <build>/bench/<program> this gives <build>/tests/helpers, so the bench has to run from
    // its place in the build tree.
    const fs::path helpers = fs::canonical("/proc/self/exe").parent_path().parent_path() / "tests/helpers";
    testing::PrivateXServer x;
    if (!x.running()) {
        std::fprintf(stderr, "no private X server (Xvfb)\n");
        return 1;
    }
    // Set before the application is constructed, which is when Qt chooses its platform plugin.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QGuiApplication app(argc, argv);
    int code = 1;
    // The pipeline blocks on sleeps and on the text field, so it gets its own thread and leaves
    // the main thread to the Qt event loop.
    std::thread pipeline([&] {
        code = run(fixtures, helpers);
        // Queued, so the exit runs inside the event loop; a direct call made before exec() had
        // started would be lost. `code` is read after the join, when the thread can no longer
        // write it.
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    app.exec();
    pipeline.join();
    return code;
}
