// Offline speech recognition with the sherpa-onnx library, loaded at run time from beside the
// executable: the known model, its files on disk, the recognizer, chunking and seam merging.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace app_lib::dictation::sherpa_abi {
struct OfflineRecognizer;
}

namespace app_lib::dictation::transcribe {

namespace fs = std::filesystem;

struct ModelInfo {
    std::string archive_name;
    std::string download_url;
    std::string dir_name;
    std::uint64_t size_bytes = 0;
};

// Every id gives the one known model.
ModelInfo model_info(std::string_view model_id);
std::uint64_t model_size_bytes(std::string_view model_id);

// `models_dir` is the data directory's "models" directory.
fs::path sherpa_dir(const fs::path& models_dir);
fs::path model_dir(const fs::path& models_dir, std::string_view model_id);
// Installed means "tokens.txt" is in the model directory.
bool model_exists(const fs::path& models_dir, std::string_view model_id);

// First entry (listing order) whose lower-cased name contains `keyword` and ends in ".onnx", other
// than AppleDouble files ("._NAME").
std::optional<fs::path> find_model_file(const fs::path& dir, std::string_view keyword);

// Half the logical processors, clamped to 2..6; 4 when the count is unknown (nullopt or 0).
int recognizer_threads(std::optional<unsigned> logical_processors);

struct SherpaApi;

// Owns one library recognizer; always held through std::shared_ptr and destroyed with the
// last reference. Decodes of separate streams may run on several threads at once.
class SherpaRecognizer {
public:
    SherpaRecognizer(const SherpaApi& api, const sherpa_abi::OfflineRecognizer* handle);
    ~SherpaRecognizer();
    SherpaRecognizer(const SherpaRecognizer&) = delete;
    SherpaRecognizer& operator=(const SherpaRecognizer&) = delete;

    const SherpaApi& api() const { return api_; }
    const sherpa_abi::OfflineRecognizer* handle() const { return handle_; }

private:
    const SherpaApi& api_;
    const sherpa_abi::OfflineRecognizer* handle_;
};

// Name of the program, beside the library, that first builds a recognizer from a model in a
// process of its own: the library ends the process on some model files it cannot use.
inline constexpr const char* model_check_program = "bransel-model-check";

struct LoadOptions {
    // Directory holding libsherpa-onnx-c-api.so and the model check program; empty means
    // paths::helper_dir().
    fs::path library_dir;
    // Makes the library print the configuration it read to stderr.
    bool debug = false;
    // Before the first load of a set of model files, build the recognizer once in the model
    // check program; only the model check program itself turns this off.
    bool check_in_child = true;
    // File remembering the sets of model files that passed the check, so later runs skip it until a
    // file changes; empty: remembered for this run only.
    fs::path check_record;
    // Model files up to this size are also identified by a digest of their bytes in that record;
    // larger ones (the encoder, hundreds of megabytes) by their inode, times and size only.
    std::uintmax_t digest_limit = 64u << 20;
};

Result<std::shared_ptr<SherpaRecognizer>> load_model(const fs::path& models_dir, std::string_view model_id,
                                                     bool beam_search, const LoadOptions& options = {});
// load_model for a model directory given directly.
Result<std::shared_ptr<SherpaRecognizer>> load_model_dir(const fs::path& dir, bool beam_search,
                                                         const LoadOptions& options = {});

// Recognises 16 kHz mono samples; the text is trimmed and may be empty.
Result<std::string> transcribe(const SherpaRecognizer& recognizer, std::span<const float> samples);

std::vector<std::vector<float>> chunk_audio(std::span<const float> samples, std::uint32_t sample_rate,
                                            float chunk_seconds, float overlap_seconds);

// Joins chunk texts, dropping the words repeated across each seam (up to 8).
std::string merge_transcriptions(const std::vector<std::string>& texts);

}  // namespace app_lib::dictation::transcribe
