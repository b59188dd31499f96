/*
 * Builds a recognizer from a model directory and runs samples through it. Loading finds the files,
 * gets the library, tests the files, tries them in a child process if asked, and only then creates
 * the recognizer here; the first step that fails ends the load with its error. Each transcribe
 * call makes its own stream on the shared recognizer and takes the text out of the JSON result.
 * Exceptions from the library's calls are caught here and become ordinary failures.
 */
#include "dictation/transcribe.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "base/dirs.h"
#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "base/resources.h"
#include "base/unicode.h"
#include "dictation/model_files.h"
#include "dictation/sherpa_abi.h"
#include "dictation/speech_library.h"

namespace app_lib::dictation::transcribe {

namespace abi = sherpa_abi;

namespace {

constexpr const char* nemo_model_type = "nemo_transducer";

// A null handle and an exception both come out as nullptr, which load_model_dir reports with
// create_failed_text.
std::shared_ptr<SherpaRecognizer> create_recognizer(const SherpaApi& api, const abi::OfflineRecognizerConfig& config) {
    try {
        const abi::OfflineRecognizer* handle = api.create_recognizer(&config);
        if (handle) return std::make_shared<SherpaRecognizer>(api, handle);
    } catch (...) {
        // The library throws through its C interface on model files it cannot use.
    }
    return nullptr;
}

}  // namespace

int recognizer_threads(std::optional<unsigned> logical_processors) {
    if (!logical_processors || *logical_processors == 0) return 4;
    // 16 processors give 8, clamped to 6; 8 give 4; a single one gives 0, raised to 2.
    return static_cast<int>(std::clamp(*logical_processors / 2, 2u, 6u));
}

// ---- the recognizer ------------------------------------------------------------------------

SherpaRecognizer::SherpaRecognizer(const SherpaApi& api, const sherpa_abi::OfflineRecognizer* handle)
    : api_(api), handle_(handle) {}

// Streams are destroyed inside transcribe, so a caller that holds its shared_ptr during the call
// keeps the recognizer alive longer than the stream.
SherpaRecognizer::~SherpaRecognizer() { api_.destroy_recognizer(handle_); }

Result<std::shared_ptr<SherpaRecognizer>> load_model(const fs::path& models_dir, std::string_view model_id,
                                                     bool beam_search, const LoadOptions& options) {
    return load_model_dir(model_dir(models_dir, model_id), beam_search, options);
}

Result<std::shared_ptr<SherpaRecognizer>> load_model_dir(const fs::path& dir, bool beam_search,
                                                         const LoadOptions& options) {
    Result<ModelFiles> files = find_model_files(dir);
    if (!files) return fail(files.error());

    const int threads = recognizer_threads(process::usable_cores());
    const char* method = beam_search ? "modified_beam_search" : "greedy_search";
    log::info(kTranscribeLog, "Loading Parakeet TDT model from {} with {} threads, decoding={}", paths::path_text(dir),
              threads, method);

    const fs::path library_dir = options.library_dir.empty() ? paths::helper_dir() : options.library_dir;
    // The table lives in library_in's static map, so the reference that SherpaRecognizer keeps to
    // it does not dangle.
    Result<const SherpaApi*> api = library_in(library_dir);
    if (!api) return fail(api.error());
    if (!model_files_usable(*files)) return fail(std::string(create_failed_text));
    // Has to come before create_recognizer: when the library ends the process on a bad file, no
    // catch block here can help, and only the child is lost.
    if (options.check_in_child) {
        Status checked = check_in_child(options, library_dir, dir, *files, beam_search);
        if (!checked) return fail(checked.error());
    }

    // Named strings, because the config stores only their c_str() pointers; temporaries would be
    // gone before create_recognizer reads them.
    const std::string encoder = paths::path_text(files->encoder), decoder = paths::path_text(files->decoder),
                      joiner = paths::path_text(files->joiner), tokens = paths::path_text(files->tokens);
    abi::OfflineRecognizerConfig config;
    // Makes every member not set below zero or null, so the unused model families carry no stray
    // pointers.
    std::memset(&config, 0, sizeof config);
    config.feat_config = {16000, 80};
    config.model_config.transducer = {encoder.c_str(), decoder.c_str(), joiner.c_str()};
    config.model_config.tokens = tokens.c_str();
    config.model_config.num_threads = threads;
    config.model_config.debug = options.debug ? 1 : 0;
    config.model_config.provider = "cpu";
    // The family of the model the program downloads. Unnamed, the library reads it from the encoder's
    // metadata, building a second session of the whole encoder (hundreds of megabytes) only for that.
    config.model_config.model_type = nemo_model_type;
    config.decoding_method = method;
    // modified_beam_search gets 8 paths; the 4 is passed along with greedy_search.
    config.max_active_paths = beam_search ? 8 : 4;

    std::shared_ptr<SherpaRecognizer> recognizer = create_recognizer(**api, config);
    if (!recognizer) return fail(std::string(create_failed_text));
    return recognizer;
}

Result<std::string> transcribe(const SherpaRecognizer& recognizer, std::span<const float> samples) {
    const SherpaApi& api = recognizer.api();
    constexpr auto max_samples = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    // accept_waveform takes the count as a 32-bit signed integer, so a larger size would not
    // survive the cast below.
    if (samples.size() > max_samples) return fail("Too many samples for one recognition");
    const auto no_result = [] { return fail("No recognition result"); };

    const auto destroy_stream = [&api](const abi::OfflineStream* s) { api.destroy_stream(s); };
    // The stream starts empty and is declared outside the try block, so each return from here on,
    // including the one in the catch block, destroys it if it was created.
    std::unique_ptr<const abi::OfflineStream, decltype(destroy_stream)> stream(nullptr, destroy_stream);
    std::string text;
    try {
        stream.reset(api.create_stream(recognizer.handle()));
        if (!stream) return no_result();
        // The library gets the whole span in one call, and the rate is fixed, so the caller must
        // already have 16 kHz samples.
        api.accept_waveform(stream.get(), 16000, samples.data(), static_cast<std::int32_t>(samples.size()));
        const auto started = std::chrono::steady_clock::now();
        api.decode_stream(recognizer.handle(), stream.get());
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        log::info(kTranscribeLog, "Sherpa-onnx inference took {}ms", elapsed.count());

        const char* json = api.get_result_json(stream.get());
        if (!json) return no_result();
        // The library owns the JSON string, so the text is copied, with invalid UTF-8 replaced,
        // before the string is given back.
        text = unicode::utf8_lossy(json);
        api.destroy_result_json(json);
    } catch (...) {
        // The library throws through its C interface, e.g. on tokens missing from tokens.txt.
        return no_result();
    }
    // Text that does not parse becomes JSON null, which the object check below turns into the same
    // failure as a missing result.
    const json::Json result = json::parse_foreign(text).value_or(nullptr);
    if (!result.is_object()) return no_result();
    const auto it = result.find("text");
    if (it == result.end() || !it->is_string()) return no_result();
    // An empty "text" is a success with an empty string; only a missing or non-string one is a
    // failure.
    return std::string(unicode::trim(it->get_ref<const std::string&>()));
}

}  // namespace app_lib::dictation::transcribe
