#include "dictation/model_files.h"

#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>

#include "base/build_settings.h"
#include "base/dirs.h"
#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/process.h"
#include "base/sha256.h"
#include "base/unicode.h"

namespace app_lib::dictation::transcribe {

namespace {

// What a model's files may be: ONNX models at most protobuf's 2 GiB (the encoder is hundreds of
// megabytes), the token list a few megabytes (tens of thousands of short lines).
constexpr std::uintmax_t onnx_limit = std::uintmax_t{2} << 30;
constexpr std::size_t tokens_limit = 4u << 20;

// Reads one protobuf varint from `in` (an istream or a ScannedFile).
template <class In>
std::optional<std::uint64_t> read_varint(In& in) {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        const int c = in.get();
        if (c == EOF) return std::nullopt;
        value |= static_cast<std::uint64_t>(c & 0x7F) << shift;
        if ((c & 0x80) == 0) return value;
    }
    return std::nullopt;
}

// Reads a length-delimited field's bytes when it is small enough to be a metadata entry.
template <class In>
std::optional<std::string> read_bytes(In& in, std::uint64_t length) {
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

// A model file opened for the scan below, read through stdio's buffer; a failed read reads as the end.
class ScannedFile {
public:
    explicit ScannedFile(UniqueFd fd) : file_(::fdopen(fd.get(), "rb")) {
        if (file_) fd.release();
    }

    explicit operator bool() const { return file_ != nullptr; }
    int get() { return std::getc(file_.get()); }
    bool read(char* out, std::streamsize length) {
        const auto wanted = static_cast<std::size_t>(length);
        return std::fread(out, 1, wanted, file_.get()) == wanted;
    }
    bool skip(std::uint64_t length) { return ::fseeko(file_.get(), static_cast<off_t>(length), SEEK_CUR) == 0; }
    // The offset of the next byte; nothing after a read error.
    std::optional<std::uint64_t> position() {
        const off_t at = ::ftello(file_.get());
        if (at < 0 || std::ferror(file_.get())) return std::nullopt;
        return static_cast<std::uint64_t>(at);
    }

private:
    struct Close {
        void operator()(FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<FILE, Close> file_;
};

// An ONNX model is a protobuf ModelProto: its top-level fields must tile the file exactly and
// include the graph (field 7). Gives the keys of its metadata (field 14), or nullopt when the
// file is not such a model (or not a regular file within the limit, or not read whole). The
// library aborts the process on files it cannot parse, so damaged or truncated files are refused
// here first.
std::optional<std::vector<std::string>> onnx_metadata_keys(const fs::path& file) {
    auto opened = paths::open_regular_file(file, onnx_limit);
    if (!opened || opened->size == 0) return std::nullopt;
    const std::uint64_t size = opened->size;
    ScannedFile in(std::move(opened->fd));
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
        const auto here = in.position();
        if (!here || *here > size || skip > size - *here || !in.skip(skip)) return std::nullopt;
        pos = *here + skip;
    }
    if (pos != size || !has_graph) return std::nullopt;
    return keys;
}

// The library ends the process on a tokens line other than "symbol id" or "id" (a symbol given twice
// it takes); it loads a list it cannot read, or an empty one, as no tokens at all. So the list must
// be a regular file within the limit, read whole, with at least one token.
bool tokens_readable(const fs::path& file) {
    const auto text = paths::read_file(file, tokens_limit);
    if (!text) return false;
    std::istringstream in(*text);
    bool any = false;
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
        any = true;
    }
    return any;
}

// What the library reads of a NeMo transducer's encoder, ending the process when one is missing.
constexpr std::string_view encoder_keys[] = {"vocab_size", "subsampling_factor", "pred_rnn_layers", "pred_hidden"};

// The first of the files that the library could not use.
const fs::path* unusable_file(const ModelFiles& files) {
    const auto encoder = onnx_metadata_keys(files.encoder);
    const auto holds = [&encoder](std::string_view key) {
        return std::find(encoder->begin(), encoder->end(), key) != encoder->end();
    };
    if (!encoder || !std::all_of(std::begin(encoder_keys), std::end(encoder_keys), holds)) return &files.encoder;
    if (!onnx_metadata_keys(files.decoder)) return &files.decoder;
    if (!onnx_metadata_keys(files.joiner)) return &files.joiner;
    if (!tokens_readable(files.tokens)) return &files.tokens;
    return nullptr;
}

// Sets of model files remembered in the check record; older ones are forgotten.
constexpr std::size_t remembered_sets = 8;

// One file as it is now: the file a link leads to, its device and inode, size, modification and
// change time (no user tool sets the change time back), and for a small file a digest of its bytes;
// an error when that digest cannot be made.
Result<std::string> file_identity(const fs::path& file, std::uintmax_t digest_limit) {
    std::error_code ec;
    const fs::path resolved = fs::canonical(file, ec);
    struct stat st {};
    if (ec || ::stat(resolved.c_str(), &st) != 0) return paths::path_text(file) + "\tmissing";
    Result<std::string> digest = "-";
    if (static_cast<std::uintmax_t>(st.st_size) <= digest_limit) digest = sha256::of_file(resolved, digest_limit);
    if (!digest) return fail(std::move(digest.error()));
    return fmt::format("{}\t{}\t{}:{}\t{}.{:09}\t{}.{:09}\t{}", paths::path_text(resolved), st.st_size, st.st_dev,
                       st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec,
                       *digest);
}

// The files as they are now: a changed file is checked again. None when a file's digest cannot be
// made, so that nothing is taken as checked.
std::optional<std::string> identity(const ModelFiles& files, bool beam_search, std::uintmax_t digest_limit) {
    std::string key = beam_search ? "beam" : "greedy";
    for (const fs::path* file : {&files.encoder, &files.decoder, &files.joiner, &files.tokens}) {
        const auto identified = file_identity(*file, digest_limit);
        if (!identified) {
            log::warn(kTranscribeLog, "Model file {} cannot be identified, so its check is not remembered: {}",
                      paths::path_text(*file), identified.error());
            return std::nullopt;
        }
        key += '\n';
        key += *identified;
    }
    return key;
}

// The sets of model files that passed the check: kept in `record` (a JSON array of identities in
// the data directory) when one is given, else for this run. An unreadable record is empty.
class CheckedModels {
public:
    bool contains(const fs::path& record, const std::string& key) EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        if (record.empty()) return this_run_.contains(key);
        const std::vector<std::string> remembered = read(record);
        return std::find(remembered.begin(), remembered.end(), key) != remembered.end();
    }

    void add(const fs::path& record, const std::string& key) EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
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
        if (!saved) log::warn(kTranscribeLog, "Failed to remember the checked model files: {}", saved.error());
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

    Mutex mutex_{Mutex::Hold::AcrossWaits};  // also keeps the record's read and write together
    std::set<std::string> this_run_ GUARDED_BY(mutex_);
};

// A signal the check did not raise itself on a fault of its own (an abort, a bad access): it was
// killed, by a user, the system or this program's exit.
bool ended_from_outside(const process::ExitStatus& status) {
    if (!status.signal) return false;
    for (const int fault : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        if (*status.signal == fault) return false;
    }
    return true;
}

}  // namespace

bool model_files_usable(const ModelFiles& files) {
    const fs::path* unusable = unusable_file(files);
    if (unusable) log::warn(kTranscribeLog, "Model file {} cannot be used", paths::path_text(*unusable));
    return unusable == nullptr;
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

Status check_in_child(const LoadOptions& options, const fs::path& library_dir, const fs::path& dir,
                      const ModelFiles& files, bool beam_search) {
    static CheckedModels checked;
    const std::optional<std::string> key = identity(files, beam_search, options.digest_limit);
    if (key && checked.contains(options.check_record, *key)) return {};
    process::SpawnOptions spawn;
    spawn.program = library_dir / model_check_program;
    spawn.args = {dir.string(), beam_search ? "beam" : "greedy"};
    std::error_code ec;
    if (!fs::exists(spawn.program, ec)) {
        log::warn(kTranscribeLog, "Model check program {} missing; loading without it",
                  paths::path_text(spawn.program));
        return {};
    }
    constexpr std::chrono::minutes limit{5};
    const auto ran = process::run(spawn, limit);
    if (!ran) {
        log::warn(kTranscribeLog, "The model check of {} did not run to its end: {}", paths::path_text(dir),
                  ran.error().text);
        return fail(fmt::format("The model check did not run to its end ({}); the model files were not checked",
                                ran.error().text));
    }
    if (!ran->status.success()) {
        const std::string how = process::describe(ran->status);
        if (ended_from_outside(ran->status)) {
            log::warn(kTranscribeLog, "The model check of {} {}: the model files were not checked",
                      paths::path_text(dir), how);
            return fail(fmt::format("The model check {}; the model files were not checked", how));
        }
        log::warn(kTranscribeLog, "The model check of {} {}: the library cannot use these model files",
                  paths::path_text(dir), how);
        return fail(std::string(create_failed_text));
    }
    if (key) checked.add(options.check_record, *key);
    return {};
}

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
        const std::string name = unicode::ascii_lower(unicode::utf8_lossy(it->path().filename().native()));
        // "._NAME" is the AppleDouble metadata an archive made on macOS carries beside NAME.
        if (name.starts_with("._")) continue;
        if (name.find(keyword) != std::string::npos && name.ends_with(".onnx")) return it->path();
    }
    return std::nullopt;
}

}  // namespace app_lib::dictation::transcribe
