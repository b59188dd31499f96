#include "dictation/transcribe.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstring>
#include <cwctype>
#include <exception>
#include <fstream>
#include <limits>
#include <locale.h>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "base/build_settings.h"
#include "base/json.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/sha256.h"
#include "base/unicode.h"
#include "dictation/sherpa_abi.h"

namespace app_lib::transcribe {

namespace abi = sherpa_abi;

struct SherpaApi {
    abi::CreateOfflineRecognizerFn create_recognizer;
    abi::DestroyOfflineRecognizerFn destroy_recognizer;
    abi::CreateOfflineStreamFn create_stream;
    abi::AcceptWaveformOfflineFn accept_waveform;
    abi::DecodeOfflineStreamFn decode_stream;
    abi::GetOfflineStreamResultAsJsonFn get_result_json;
    abi::DestroyOfflineStreamResultJsonFn destroy_result_json;
    abi::DestroyOfflineStreamFn destroy_stream;
};

namespace {

constexpr std::string_view log_target = "app_lib::transcribe";
constexpr std::string_view create_failed_text = "Failed to create sherpa-onnx recognizer \u2014 check model files";
constexpr std::size_t max_seam_words = 8;

// ---- text ----------------------------------------------------------------------------------

std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const unicode::Decoded d = unicode::decode(s, i);
        out.push_back(d.code_point);
        i += d.length;
    }
    return out;
}

locale_t unicode_locale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

char32_t lower_char(char32_t c, locale_t locale) {
    if (c < 0x80) return static_cast<char32_t>(std::tolower(static_cast<int>(c)));
    return locale ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale)) : c;
}

bool is_letter(char32_t c, locale_t locale) {
    if (c < 0x80) return std::isalpha(static_cast<int>(c)) != 0;
    return locale && iswalpha_l(static_cast<wint_t>(c), locale) != 0;
}

// Full lower-casing: the per-character mapping plus the two rules that change length or depend
// on context (dotted capital I, final sigma).
std::string to_lower_unicode(std::string_view s) {
    const std::vector<char32_t> cps = code_points(s);
    const locale_t locale = unicode_locale();
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        if (c == U'\u0130') {
            out += "i\u0307";
        } else if (c == U'\u03A3') {
            const bool final_sigma =
                i > 0 && is_letter(cps[i - 1], locale) && (i + 1 == cps.size() || !is_letter(cps[i + 1], locale));
            unicode::encode(final_sigma ? U'\u03C2' : U'\u03C3', out);
        } else {
            unicode::encode(lower_char(c, locale), out);
        }
    }
    return out;
}

bool is_ascii_punctuation(char c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

std::string normalize_word(std::string_view word) {
    std::string lower = to_lower_unicode(word);
    std::string_view v = lower;
    while (!v.empty() && is_ascii_punctuation(v.front())) v.remove_prefix(1);
    while (!v.empty() && is_ascii_punctuation(v.back())) v.remove_suffix(1);
    return std::string(v);
}

std::string ascii_lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// ---- the library ---------------------------------------------------------------------------

template <class Fn>
Status resolve(void* handle, const fs::path& file, const char* name, Fn& out) {
    void* symbol = dlsym(handle, name);
    if (!symbol) return fail(fmt::format("Speech library {} lacks {}", paths::path_text(file), name));
    out = reinterpret_cast<Fn>(symbol);
    return {};
}

Result<SherpaApi> open_library(const fs::path& file) {
    // Never closed: the runtime keeps threads and static state for the life of the process.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        return fail(fmt::format("Failed to load speech library {}: {}", paths::path_text(file), dlerror()));
    }
    abi::GetVersionStrFn version = nullptr;
    if (auto ok = resolve(handle, file, "SherpaOnnxGetVersionStr", version); !ok) {
        return fail(ok.error());
    }
    const char* found = version();
    if (!found || std::strcmp(found, abi::library_version) != 0) {
        return fail(fmt::format("Speech library {} is version {}, expected {}", paths::path_text(file),
                                found ? found : "unknown", abi::library_version));
    }
    SherpaApi api{};
    for (const Status& ok : {
             resolve(handle, file, "SherpaOnnxCreateOfflineRecognizer", api.create_recognizer),
             resolve(handle, file, "SherpaOnnxDestroyOfflineRecognizer", api.destroy_recognizer),
             resolve(handle, file, "SherpaOnnxCreateOfflineStream", api.create_stream),
             resolve(handle, file, "SherpaOnnxAcceptWaveformOffline", api.accept_waveform),
             resolve(handle, file, "SherpaOnnxDecodeOfflineStream", api.decode_stream),
             resolve(handle, file, "SherpaOnnxGetOfflineStreamResultAsJson", api.get_result_json),
             resolve(handle, file, "SherpaOnnxDestroyOfflineStreamResultJson", api.destroy_result_json),
             resolve(handle, file, "SherpaOnnxDestroyOfflineStream", api.destroy_stream),
         }) {
        if (!ok) return fail(ok.error());
    }
    return api;
}

// One loaded library per directory, kept for the life of the process.
Result<const SherpaApi*> library_in(const fs::path& dir) {
    static std::mutex mutex;
    static std::map<fs::path, SherpaApi> loaded;
    const fs::path file = dir / abi::library_file;
    std::lock_guard lock(mutex);
    if (auto it = loaded.find(file); it != loaded.end()) return &it->second;
    Result<SherpaApi> api = open_library(file);
    if (!api) return fail(api.error());
    return &loaded.emplace(file, *api).first->second;
}

// ---- model file checks ---------------------------------------------------------------------

std::optional<std::uint64_t> read_varint(std::istream& in) {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        const int c = in.get();
        if (c == EOF) return std::nullopt;
        value |= static_cast<std::uint64_t>(c & 0x7F) << shift;
        if ((c & 0x80) == 0) return value;
    }
    return std::nullopt;
}

struct ModelFiles {
    fs::path encoder, decoder, joiner, tokens;
};

// Reads a length-delimited field's bytes when it is small enough to be a metadata entry.
std::optional<std::string> read_bytes(std::istream& in, std::uint64_t length) {
    constexpr std::uint64_t max_entry = 1 << 20;
    if (length > max_entry) return std::nullopt;
    std::string bytes(length, '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(length))) return std::nullopt;
    return bytes;
}

// The key of a StringStringEntryProto (field 1).
std::string entry_key(const std::string& entry) {
    std::istringstream in(entry);
    while (in) {
        const auto tag = read_varint(in);
        if (!tag || (*tag & 7) != 2) break;
        const auto length = read_varint(in);
        if (!length) break;
        auto bytes = read_bytes(in, *length);
        if (!bytes) break;
        if ((*tag >> 3) == 1) return *bytes;
    }
    return {};
}

// An ONNX model is a protobuf ModelProto: its top-level fields must tile the file exactly and
// include the graph (field 7). Gives the keys of its metadata (field 14), or nullopt when the
// file is not such a model. The library aborts the process on files it cannot parse, so
// damaged or truncated files are refused here first.
std::optional<std::vector<std::string>> onnx_metadata_keys(const fs::path& file) {
    std::error_code ec;
    const std::uint64_t size = fs::file_size(file, ec);
    if (ec || size == 0) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::string> keys;
    bool has_graph = false;
    std::uint64_t pos = 0;
    while (pos < size) {
        const auto tag = read_varint(in);
        if (!tag || (*tag >> 3) == 0) return std::nullopt;
        const std::uint64_t field = *tag >> 3;
        std::uint64_t skip = 0;
        switch (*tag & 7) {
            case 0:
                if (!read_varint(in)) return std::nullopt;
                break;
            case 1: skip = 8; break;
            case 5: skip = 4; break;
            case 2: {
                const auto length = read_varint(in);
                if (!length) return std::nullopt;
                skip = *length;
                has_graph = has_graph || field == 7;
                if (field == 14) {
                    auto entry = read_bytes(in, *length);
                    if (!entry) return std::nullopt;
                    keys.push_back(entry_key(*entry));
                    skip = 0;
                }
                break;
            }
            default: return std::nullopt;
        }
        const auto here = static_cast<std::uint64_t>(in.tellg());
        if (!in || skip > size - here) return std::nullopt;
        in.seekg(static_cast<std::streamoff>(skip), std::ios::cur);
        pos = here + skip;
    }
    if (pos != size || !has_graph) return std::nullopt;
    return keys;
}

// The library ends the process on a tokens line other than "symbol id" or "id", and on a
// symbol given twice.
bool tokens_readable(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return false;
    std::set<std::string> symbols;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> parts;
        for (std::string part; fields >> part;) parts.push_back(part);
        if (parts.empty()) continue;
        if (parts.size() > 2) return false;
        const std::string& id = parts.back();
        std::size_t digits = id.size();
        try {
            std::stoll(id, &digits);
        } catch (...) {
            return false;
        }
        if (digits != id.size()) return false;
        if (!symbols.insert(parts.size() == 2 ? parts.front() : " ").second) return false;
    }
    return true;
}

// What the library needs to build a recognizer without ending the process: well-formed
// models, the encoder naming its model type, readable tokens.
bool model_files_usable(const ModelFiles& files) {
    const auto encoder = onnx_metadata_keys(files.encoder);
    if (!encoder || std::find(encoder->begin(), encoder->end(), "model_type") == encoder->end()) {
        return false;
    }
    return onnx_metadata_keys(files.decoder) && onnx_metadata_keys(files.joiner) && tokens_readable(files.tokens);
}

Result<ModelFiles> find_model_files(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        return fail(fmt::format("Model directory not found: {}", paths::path_text(dir)));
    }
    ModelFiles files;
    const std::pair<const char*, fs::path*> parts[] = {
        {"encoder", &files.encoder}, {"decoder", &files.decoder}, {"joiner", &files.joiner}};
    for (const auto& [keyword, out] : parts) {
        auto found = find_model_file(dir, keyword);
        if (!found) {
            std::string name = keyword;
            name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
            return fail(fmt::format("{} model file not found", name));
        }
        *out = *found;
    }
    files.tokens = dir / "tokens.txt";
    if (!fs::exists(files.tokens, ec)) return fail("tokens.txt not found");
    return files;
}

// Sets of model files remembered in the check record; older ones are forgotten.
constexpr std::size_t remembered_sets = 8;

// One file as it is now: the file a link leads to, its device and inode, size, modification and
// change time (no user tool sets the change time back), and for a small file a digest of its bytes.
std::string file_identity(const fs::path& file, std::uintmax_t digest_limit) {
    std::error_code ec;
    const fs::path resolved = fs::canonical(file, ec);
    struct stat st {};
    if (ec || ::stat(resolved.c_str(), &st) != 0) return paths::path_text(file) + "\tmissing";
    std::string digest = "-";
    if (static_cast<std::uintmax_t>(st.st_size) <= digest_limit) {
        digest = sha256::of_file(resolved).value_or("unreadable");
    }
    return fmt::format("{}\t{}\t{}:{}\t{}.{:09}\t{}.{:09}\t{}", paths::path_text(resolved), st.st_size, st.st_dev,
                       st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec, digest);
}

// The files as they are now: a changed file is checked again.
std::string identity(const ModelFiles& files, bool beam_search, std::uintmax_t digest_limit) {
    std::string key = beam_search ? "beam" : "greedy";
    for (const fs::path* file : {&files.encoder, &files.decoder, &files.joiner, &files.tokens}) {
        key += "\n" + file_identity(*file, digest_limit);
    }
    return key;
}

// The sets of model files that passed the check: kept in `record` (a JSON array of identities in
// the data directory) when one is given, else for this run. An unreadable record is empty.
class CheckedModels {
public:
    bool contains(const fs::path& record, const std::string& key) {
        std::lock_guard lock(mutex_);
        if (record.empty()) return this_run_.contains(key);
        const std::vector<std::string> remembered = read(record);
        return std::find(remembered.begin(), remembered.end(), key) != remembered.end();
    }

    void add(const fs::path& record, const std::string& key) {
        std::lock_guard lock(mutex_);
        if (record.empty()) {
            this_run_.insert(key);
            return;
        }
        std::vector<std::string> remembered = read(record);
        std::erase(remembered, key);
        remembered.push_back(key);
        if (remembered.size() > remembered_sets) {
            remembered.erase(remembered.begin(), remembered.end() - static_cast<std::ptrdiff_t>(remembered_sets));
        }
        Status saved = paths::ensure_private_dir(record.parent_path());
        if (saved) saved = paths::replace_file(record, json::to_pretty(json::Json(remembered)));
        if (!saved) log::warn(log_target, "Failed to remember the checked model files: {}", saved.error());
    }

private:
    static std::vector<std::string> read(const fs::path& record) {
        auto text = paths::read_utf8_file(record);
        if (!text) return {};
        auto parsed = json::parse(*text);
        if (!parsed || !parsed->is_array()) return {};
        std::vector<std::string> out;
        for (const auto& item : *parsed) {
            if (item.is_string()) out.push_back(item.get<std::string>());
        }
        return out;
    }

    std::mutex mutex_;
    std::set<std::string> this_run_;
};

// Builds the recognizer once in the model check program, so that a library that ends its
// process on these files ends that one. Each set of files is checked once, until one of them changes.
bool loads_in_child(const LoadOptions& options, const fs::path& library_dir, const fs::path& dir,
                    const ModelFiles& files, bool beam_search) {
    static CheckedModels checked;
    const std::string key = identity(files, beam_search, options.digest_limit);
    if (checked.contains(options.check_record, key)) return true;
    process::SpawnOptions spawn;
    spawn.program = library_dir / model_check_program;
    spawn.args = {dir.string(), beam_search ? "beam" : "greedy"};
    std::error_code ec;
    if (!fs::exists(spawn.program, ec)) {
        log::warn(log_target, "Model check program {} missing; loading without it", paths::path_text(spawn.program));
        return true;
    }
    constexpr std::chrono::minutes limit{5};
    const Result<process::Completed> ran = process::run(spawn, limit);
    if (!ran || !ran->status.success()) return false;
    checked.add(options.check_record, key);
    return true;
}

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

// ---- models --------------------------------------------------------------------------------

ModelInfo model_info(std::string_view) {
    ModelInfo info;
    info.archive_name = "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2";
    info.dir_name = "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8";
    info.download_url = std::string(build::model_download_base) + "/k2-fsa/sherpa-onnx/releases/download/asr-models/" +
                        info.archive_name;
    info.size_bytes = 487'000'000;
    return info;
}

std::uint64_t model_size_bytes(std::string_view model_id) { return model_info(model_id).size_bytes; }

fs::path sherpa_dir(const fs::path& models_dir) { return models_dir / "sherpa"; }

fs::path model_dir(const fs::path& models_dir, std::string_view model_id) {
    return sherpa_dir(models_dir) / model_info(model_id).dir_name;
}

bool model_exists(const fs::path& models_dir, std::string_view model_id) {
    std::error_code ec;
    return fs::exists(model_dir(models_dir, model_id) / "tokens.txt", ec);
}

std::optional<fs::path> find_model_file(const fs::path& dir, std::string_view keyword) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        const std::string name = ascii_lower(unicode::utf8_lossy(it->path().filename().native()));
        if (name.find(keyword) != std::string::npos && name.ends_with(".onnx")) return it->path();
    }
    return std::nullopt;
}

int recognizer_threads(std::optional<unsigned> logical_processors) {
    if (!logical_processors || *logical_processors == 0) return 4;
    return static_cast<int>(std::clamp(*logical_processors / 2, 2u, 6u));
}

// ---- the recognizer ------------------------------------------------------------------------

SherpaRecognizer::SherpaRecognizer(const SherpaApi& api, const sherpa_abi::OfflineRecognizer* handle)
    : api_(api), handle_(handle) {}

SherpaRecognizer::~SherpaRecognizer() { api_.destroy_recognizer(handle_); }

Result<std::shared_ptr<SherpaRecognizer>> load_model(const fs::path& models_dir, std::string_view model_id,
                                                     bool beam_search, const LoadOptions& options) {
    return load_model_dir(model_dir(models_dir, model_id), beam_search, options);
}

Result<std::shared_ptr<SherpaRecognizer>> load_model_dir(const fs::path& dir, bool beam_search,
                                                         const LoadOptions& options) {
    Result<ModelFiles> files = find_model_files(dir);
    if (!files) return fail(files.error());

    const unsigned processors = std::thread::hardware_concurrency();
    const int threads = recognizer_threads(processors);
    const char* method = beam_search ? "modified_beam_search" : "greedy_search";
    log::info(log_target, "Loading Parakeet TDT model from {} with {} threads, decoding={}", paths::path_text(dir),
              threads, method);

    const fs::path library_dir = options.library_dir.empty() ? paths::helper_dir() : options.library_dir;
    Result<const SherpaApi*> api = library_in(library_dir);
    if (!api) return fail(api.error());
    if (!model_files_usable(*files)) return fail(std::string(create_failed_text));
    if (options.check_in_child && !loads_in_child(options, library_dir, dir, *files, beam_search)) {
        return fail(std::string(create_failed_text));
    }

    const std::string encoder = paths::path_text(files->encoder), decoder = paths::path_text(files->decoder),
                      joiner = paths::path_text(files->joiner), tokens = paths::path_text(files->tokens);
    abi::OfflineRecognizerConfig config;
    std::memset(&config, 0, sizeof config);
    config.feat_config = {16000, 80};
    config.model_config.transducer = {encoder.c_str(), decoder.c_str(), joiner.c_str()};
    config.model_config.tokens = tokens.c_str();
    config.model_config.num_threads = threads;
    config.model_config.debug = options.debug ? 1 : 0;
    config.model_config.provider = "cpu";
    config.decoding_method = method;
    config.max_active_paths = beam_search ? 8 : 4;

    std::shared_ptr<SherpaRecognizer> recognizer = create_recognizer(**api, config);
    if (!recognizer) return fail(std::string(create_failed_text));
    return recognizer;
}

Result<std::string> transcribe(const SherpaRecognizer& recognizer, std::span<const float> samples) {
    const SherpaApi& api = recognizer.api();
    constexpr auto max_samples = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    if (samples.size() > max_samples) return fail("Too many samples for one recognition");
    const auto no_result = [] { return fail("No recognition result"); };

    const auto destroy_stream = [&api](const abi::OfflineStream* s) { api.destroy_stream(s); };
    std::unique_ptr<const abi::OfflineStream, decltype(destroy_stream)> stream(nullptr, destroy_stream);
    std::string text;
    try {
        stream.reset(api.create_stream(recognizer.handle()));
        if (!stream) return no_result();
        api.accept_waveform(stream.get(), 16000, samples.data(), static_cast<std::int32_t>(samples.size()));
        const auto started = std::chrono::steady_clock::now();
        api.decode_stream(recognizer.handle(), stream.get());
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        log::info(log_target, "Sherpa-onnx inference took {}ms", elapsed.count());

        const char* json = api.get_result_json(stream.get());
        if (!json) return no_result();
        text = unicode::utf8_lossy(json);
        api.destroy_result_json(json);
    } catch (...) {
        // The library throws through its C interface, e.g. on tokens missing from tokens.txt.
        return no_result();
    }
    const json::Json result = json::Json::parse(text, nullptr, false);
    if (!result.is_object()) return no_result();
    const auto it = result.find("text");
    if (it == result.end() || !it->is_string()) return no_result();
    return std::string(unicode::trim(it->get_ref<const std::string&>()));
}

// ---- chunks and seams ----------------------------------------------------------------------

std::vector<std::vector<float>> chunk_audio(std::span<const float> samples, std::uint32_t sample_rate,
                                            float chunk_seconds, float overlap_seconds) {
    const auto count = [&](float seconds) {
        const float n = seconds * static_cast<float>(sample_rate);
        return n > 0 ? static_cast<std::size_t>(n) : std::size_t{0};
    };
    // A window below one sample or an overlap not shorter than it would never advance.
    const std::size_t window = std::max<std::size_t>(count(chunk_seconds), 1);
    const std::size_t overlap = count(overlap_seconds);
    const std::size_t step = overlap < window ? window - overlap : window;

    if (samples.size() <= window) return {std::vector<float>(samples.begin(), samples.end())};
    std::vector<std::vector<float>> chunks;
    for (std::size_t start = 0;; start += step) {
        const std::size_t end = std::min(start + window, samples.size());
        chunks.emplace_back(samples.begin() + static_cast<std::ptrdiff_t>(start),
                            samples.begin() + static_cast<std::ptrdiff_t>(end));
        if (end == samples.size()) break;
    }
    return chunks;
}

namespace {

// Longest k (up to 8) such that the last k words of `previous` equal the first k of `next`.
std::size_t seam_length(const std::vector<std::string>& previous, const std::vector<std::string>& next) {
    const std::size_t m = std::min({previous.size(), next.size(), max_seam_words});
    for (std::size_t k = m; k > 0; --k) {
        if (std::equal(previous.end() - static_cast<std::ptrdiff_t>(k), previous.end(), next.begin())) {
            return k;
        }
    }
    return 0;
}

// The first (with `from_end` the last) words of `text` that a seam can span, normalised.
std::vector<std::string> normalized_words(std::string_view text, bool from_end) {
    const std::vector<std::string_view> words = unicode::split_words(text);
    const std::size_t n = std::min(words.size(), max_seam_words);
    const auto first = from_end ? words.end() - static_cast<std::ptrdiff_t>(n) : words.begin();
    std::vector<std::string> out;
    for (auto it = first; it != first + static_cast<std::ptrdiff_t>(n); ++it) {
        out.push_back(normalize_word(*it));
    }
    return out;
}

}  // namespace

std::string merge_transcriptions(const std::vector<std::string>& texts) {
    std::string result;
    bool first = true;
    for (const std::string& raw : texts) {
        const std::string_view text = unicode::trim(raw);
        if (text.empty()) continue;
        if (first) {
            result = text;
            first = false;
            continue;
        }
        const std::size_t k = seam_length(normalized_words(result, true), normalized_words(text, false));
        if (k == 0) {
            result += ' ';
            result += text;
            continue;
        }
        const std::vector<std::string_view> words = unicode::split_words(text);
        for (std::size_t i = k; i < words.size(); ++i) {
            result += ' ';
            result += words[i];
        }
    }
    return result;
}

}  // namespace app_lib::transcribe
