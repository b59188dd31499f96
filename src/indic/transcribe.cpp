// The Gujarati transcription request: a private temporary WAV posted to the speech server.
#include <cerrno>
#include <algorithm>
#include <cmath>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/dirs.h"
#include "base/errno_text.h"
#include "base/files.h"
#include "base/http.h"
#include "base/unicode.h"
#include "base/unique_fd.h"
#include "dictation/audio.h"
#include "indic/indic.h"
#include "store/settings.h"

namespace app_lib::indic {

namespace {

// Both members are optional, so an answer with only one of them decodes; transcribe_gujarati()
// looks at the error first.
struct TranscribeResponse {
    std::optional<std::string> text;
    std::optional<std::string> error;
};

}  // namespace

}  // namespace app_lib::indic

namespace app_lib::json {

template <>
struct Decoder<indic::TranscribeResponse> {
    static Decoded<void> decode(Source& source, indic::TranscribeResponse& out) {
        static const Record<indic::TranscribeResponse> record{
            "TranscribeResponse",
            {optional("text", &indic::TranscribeResponse::text), optional("error", &indic::TranscribeResponse::error)}};
        return record.decode(source, out);
    }
};

}  // namespace app_lib::json

namespace app_lib::indic {

namespace {

// Limited to -1..1 (NaN as silence), so the 16-bit scale is -32767..32767.
std::vector<float> limited(const std::vector<float>& samples) {
    std::vector<float> out;
    out.reserve(samples.size());
    // NaN has to be caught before the clamp, which would pass it through because every comparison
    // with NaN is false. For example 1.5 becomes 1, -2 becomes -1, and infinity becomes 1.
    for (const float x : samples) out.push_back(std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f));
    return out;
}

// Looks for Python's two usual wordings anywhere in the text, so a whole traceback matches as well
// as a single line.
bool names_missing_module(std::string_view text) {
    return text.find("No module named") != std::string_view::npos ||
           text.find("ModuleNotFoundError") != std::string_view::npos;
}

tl::unexpected<TranscribeFailure> not_ready() {
    return tl::unexpected(TranscribeFailure{TranscribeError::NotReady, std::string(not_ready_word)});
}

tl::unexpected<TranscribeFailure> transcribe_failed(std::string text) {
    return tl::unexpected(TranscribeFailure{TranscribeError::Failed, std::move(text)});
}

// Removes the file when it goes out of scope.
class RemoveOnExit {
public:
    explicit RemoveOnExit(fs::path path) : path_(std::move(path)) {}
    ~RemoveOnExit() { remove(); }
    // Not copyable, since two guards for one path would both try to delete it.
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;
    // May be called more than once: the path is forgotten afterwards, so the destructor then does
    // nothing. A failed removal is ignored.
    void remove() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove(path_, ignored);
        release();
    }
    // Gives up the duty to delete and leaves the file on disk.
    void release() { path_.clear(); }

private:
    fs::path path_;
};

}  // namespace

// On success the caller owns the file and has to delete it; on failure after its creation the
// guard removes it, so no partial recording stays behind.
Result<fs::path> write_temp_wav(const std::vector<float>& samples) {
    const fs::path dir = temp_audio_dir();
    if (auto made = paths::ensure_private_dir(dir); !made)
        return fail("Failed to create temp audio dir: " + made.error());
    // Applied on every call, so a directory that already existed also ends up open to its owner
    // only.
    if (::chmod(dir.c_str(), 0700) != 0) return fail("Failed to create temp audio dir: " + system_reason(errno));

    // Encoding happens in memory before the file is created, so a failure here leaves nothing to
    // remove.
    auto bytes = dictation::audio::encode_wav(limited(samples), 16000);
    if (!bytes) return fail("Failed to create WAV: " + bytes.error());
    const fs::path file = dir / (store::settings::new_device_id() + ".wav");
    // O_EXCL refuses a name that already exists, even as a symbolic link, so nothing is
    // overwritten. Mode 0600 keeps the recording to the owner, and O_CLOEXEC keeps the descriptor
    // out of programs started meanwhile.
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return fail("Failed to create WAV: " + system_reason(errno));
    // Set up only after the open succeeded: had the name been taken, the guard would delete a file
    // that this call did not create.
    RemoveOnExit cleanup(file);
    if (auto written = paths::write_all(fd.get(), *bytes); !written)
        return fail("Failed to write WAV sample: " + written.error());
    // Errors can still appear while syncing or closing, so the guard is released only after this.
    if (auto closed = paths::sync_and_close(std::move(fd)); !closed)
        return fail("Failed to finalize WAV: " + closed.error());
    cleanup.release();
    return file;
}

tl::expected<std::string, TranscribeFailure> transcribe_gujarati(std::uint16_t port,
                                                                 const std::vector<float>& samples) {
    auto wav = write_temp_wav(samples);
    if (!wav) return transcribe_failed(wav.error());
    RemoveOnExit cleanup(*wav);

    json::Json body = json::Json::object();
    // The server gets the path and not the audio, so the file has to stay in place until the
    // request is over.
    body["audioPath"] = paths::path_text(*wav);
    body["decoder"] = "ctc";
    body["languageId"] = "gu";
    http::Request request;
    request.method = "POST";
    request.url = fmt::format("http://127.0.0.1:{}/transcribe", port);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = json::to_compact(body);
    request.connect_timeout = std::chrono::seconds(180);
    request.total_timeout = std::chrono::seconds(180);
    auto response = http::send(request);
    // The recording is deleted before the answer is judged, whether the request succeeded or not;
    // the guard's destructor covers the ways out before this point.
    cleanup.remove();

    if (!response) return transcribe_failed("Gujarati runtime request failed: " + response.error());
    if (response->status != 200) {
        // A missing Python module means that the runtime needs preparing, so it is reported as
        // NotReady and not as a failed transcription.
        if (names_missing_module(response->body)) return not_ready();
        return transcribe_failed("Gujarati runtime server returned " + std::string(unicode::trim(response->body)));
    }
    auto answer = json::read_text<TranscribeResponse>(response->body);
    if (!answer) return transcribe_failed("Failed to decode Gujarati runtime response: " + answer.error());
    // The server can also report an error with status 200. An error wins over any text in the same
    // answer, and gets the same missing-module test.
    if (answer->error) {
        if (names_missing_module(*answer->error)) return not_ready();
        return transcribe_failed(*answer->error);
    }
    // Absent, empty and all-blank text end alike, as a failure, so a successful result is never
    // empty.
    const std::string text(unicode::trim(answer->text.value_or("")));
    if (text.empty()) return transcribe_failed("Gujarati runtime returned no text");
    return text;
}

}  // namespace app_lib::indic
