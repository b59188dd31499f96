// Downloads of the llama-server release archive and of the model, and the archive's unpacking.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "build_settings.h"
#include "http.h"
#include "llm.h"
#include "log.h"
#include "model_download.h"
#include "paths.h"
#include "unpack.h"

namespace app_lib::llm {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_target = "app_lib::llm";
constexpr std::string_view progress_event = "llm-download-progress";
// The assumed sizes stand in for a length the server does not announce. They affect the progress
// percentages and nothing else.
constexpr std::uint64_t assumed_archive_bytes = 15'000'000;
constexpr std::uint64_t assumed_model_bytes = 2'100'000'000;
constexpr std::string_view model_hub_path = "/Qwen/Qwen2.5-3B-Instruct-GGUF/resolve/main/qwen2.5-3b-instruct-q4_k_m.gguf";
constexpr int max_redirects = 10;

std::string system_reason(int err) { return std::generic_category().message(err); }

// Holds one kind of download for the life of the object; a second holder is refused.
class DownloadGuard {
public:
    // A refused guard also writes true, which changes nothing as the flag was already set. Callers
    // must test held() before going on.
    explicit DownloadGuard(bool& running) : running_(running) {
        std::lock_guard lock(mutex());
        held_ = !running_;
        running_ = true;
    }
    ~DownloadGuard() {
        // A refused guard must not clear the flag, or it would release the download that is still
        // running.
        if (!held_) return;
        std::lock_guard lock(mutex());
        running_ = false;
    }
    DownloadGuard(const DownloadGuard&) = delete;
    DownloadGuard& operator=(const DownloadGuard&) = delete;
    bool held() const { return held_; }

private:
    static std::mutex& mutex() {
        // One mutex serves both flags. It is locked just long enough to read or change a flag, not
        // for the length of a download.
        static std::mutex m;
        return m;
    }
    bool& running_;
    bool held_ = false;
};

// Plain bools, so they may be touched only through DownloadGuard, whose mutex protects them.
// Having two lets the server and the model download at the same time.
bool binary_download_running = false;
bool model_download_running = false;

struct DigestDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// A file filled while it arrives, created at the first byte (so an error answer creates
// nothing), with its SHA-256 kept up to date.
class ArrivingFile {
public:
    // Allocating the digest context can fail. Writing still works then, but sha256_hex returns no
    // digits, and the comparison with the expected digest fails.
    explicit ArrivingFile(fs::path path) : path_(std::move(path)), digest_(EVP_MD_CTX_new()) {
        if (digest_) EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr);
    }
    ~ArrivingFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    ArrivingFile(const ArrivingFile&) = delete;
    ArrivingFile& operator=(const ArrivingFile&) = delete;

    Status write(std::string_view bytes) {
        if (auto opened = open(); !opened) return opened;
        // Hashes the whole chunk before the loop, which shortens bytes as it writes. If a write
        // then fails, the download is given up, so the digest is not used.
        if (digest_) EVP_DigestUpdate(digest_.get(), bytes.data(), bytes.size());
        while (!bytes.empty()) {
            // One call may write less than asked: if 600 of 1000 bytes are taken, the next round
            // writes the other 400. A call interrupted by a signal is repeated.
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(fmt::format("Write error: {}", system_reason(errno)));
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    // Closes the file with every byte on disk.
    Status finish() {
        // Creates the file even when no byte arrived, so that the rename after an empty download
        // has a source.
        if (auto opened = open(); !opened) return opened;
        // Giving up the descriptor first keeps the destructor from closing it a second time.
        // Nothing may be written after finish: write would open the path again and truncate the
        // finished file.
        const int fd = std::exchange(fd_, -1);
        const bool synced = ::fsync(fd) == 0;
        // Saved before close, which may overwrite errno. If both calls fail, the reason from fsync
        // is the one reported.
        const int sync_error = errno;
        if (::close(fd) != 0 || !synced) {
            return fail(fmt::format("Write error: {}", system_reason(synced ? errno : sync_error)));
        }
        return {};
    }

    // Lower-case hex of the SHA-256 of everything written.
    std::string sha256_hex() {
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // Finalising ends the digest, so call this once and after the last write.
        if (!digest_ || EVP_DigestFinal_ex(digest_.get(), value, &length) != 1) return "";
        std::string hex;
        for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", value[i]);
        return hex;
    }

private:
    Status open() {
        if (fd_ >= 0) return {};
        // Truncation discards what an earlier, broken attempt left, so a download starts from the
        // beginning and is not resumed. The file is readable and writable by its owner alone, and
        // child processes started meanwhile do not inherit the descriptor.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd_ < 0) return fail(fmt::format("Failed to create file: {}", system_reason(errno)));
        return {};
    }

    fs::path path_;
    int fd_ = -1;
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest_;
};

void send_progress(events::Emitter& events, std::uint32_t percent) {
    events.emit(progress_event, json::Json(percent));
}

// 7,500,000 of 15,000,000 bytes at a scale of 90 give 45. The cap matters when the file is larger
// than the assumed size. The total must not be 0, which receive sees to.
std::uint32_t percent_of(std::uint64_t received, std::uint64_t total, double scale) {
    const double percent = static_cast<double>(received) / static_cast<double>(total) * scale;
    return static_cast<std::uint32_t>(std::min(percent, scale));
}

// Streams `url` into `file`, sending percentages up to `scale` of the announced (or assumed)
// length.
Status receive(const std::string& url, const DownloadConfig& config, ArrivingFile& file, events::Emitter& events,
               std::uint64_t assumed_total, double scale) {
    long status = 0;
    std::uint64_t received = 0;
    Status write_status;
    http::StreamRequest request;
    request.url = url;
    request.connect_timeout = config.connect_timeout;
    request.stall_timeout = config.stall_timeout;
    request.max_redirects = max_redirects;
    request.final_status = &status;
    // The write error is kept outside the callback because the return value can only say whether
    // to go on. The callbacks refer to locals of this function, which outlive the stream call.
    request.on_data = [&](std::string_view chunk) {
        write_status = file.write(chunk);
        return write_status.has_value();
    };
    request.on_progress = [&](std::uint64_t so_far, std::optional<std::uint64_t> announced) {
        received = so_far;
        // An announced length of 0 is treated like a missing one, which also avoids a division by
        // zero.
        const std::uint64_t total = announced.value_or(0) > 0 ? *announced : assumed_total;
        send_progress(events, percent_of(so_far, total, scale));
    };
    const Status streamed = http::stream(request);
    // The most telling cause is reported first: an error status, then a failed write, then the
    // transfer. A failed write also breaks off the transfer, whose own message would hide the real
    // reason.
    if (status != 0 && (status < 200 || status > 299)) {
        return fail(fmt::format("Download failed with status: {}", transcribe::http_status_text(status)));
    }
    if (!write_status) return write_status;
    if (!streamed) {
        // Bytes received tell a transfer that broke off from a request that never got going.
        const char* form = received > 0 ? "Download error: {}" : "Download request failed: {}";
        return fail(fmt::format(fmt::runtime(form), streamed.error()));
    }
    // The bytes are on disk before the caller renames the file, so the final name does not come to
    // stand for unwritten data.
    return file.finish();
}

Status create_llm_dir() {
    if (auto made = paths::ensure_private_dir(llm_dir()); !made) {
        return fail(fmt::format("Failed to create LLM dir: {}", made.error()));
    }
    return {};
}

// failure is a format string with one {} for the reason. Both callers rename within the llm
// directory, so the file appears under its final name in one step and replaces an older one.
Status rename_into_place(const fs::path& from, const fs::path& to, std::string_view failure) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return fail(fmt::format(fmt::runtime(failure), ec.message()));
    return {};
}

bool is_sha256_hex(std::string_view text) {
    // The character is taken as unsigned because isxdigit is undefined for negative values.
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// Ignores case, since sha256_hex writes lower-case digits while the configured digest may use
// upper case.
bool same_hex(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// "….so", optionally followed by numeric version groups: "libllama.so.0.0.8429".
bool is_shared_library(std::string_view name) {
    const auto so = name.rfind(".so");
    if (so == std::string_view::npos) return false;
    // For "libllama.so.0.0.8429" the rest is ".0.0.8429", and each round removes a dot and its
    // digits until nothing is left. "libx.so.1a" fails at the "a", "libx.so." fails for want of
    // digits, and "libx.so" passes without a round.
    std::string_view rest = name.substr(so + 3);
    while (!rest.empty()) {
        if (rest.front() != '.') return false;
        rest.remove_prefix(1);
        // The search returns npos when the digits reach the end of the name; min turns that into
        // the remaining length.
        const std::size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
        if (digits == 0) return false;
        rest.remove_prefix(digits);
    }
    return true;
}

void remove_other_models(const fs::path& dir) {
    const std::string keep = model_path().filename().string();
    std::error_code ec;
    // The error_code forms keep the loop from throwing. A directory that cannot be read ends the
    // clean-up quietly, as a leftover model is no reason to refuse a download.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Partial downloads end in ".tmp" and so are not matched here.
        if (!name.ends_with(".gguf") || name == keep) continue;
        log::info(log_target, "Removing old model file: {}", name);
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

}  // namespace

DownloadConfig default_download_config() {
    DownloadConfig config;
    config.release_base = build::llama_server_release_base;
    config.release_tag = build::llama_server_release_tag;
    config.platform = build::llama_server_platform;
    config.model_hub_base = build::llm_model_hub_base;
    config.archive_sha256 = build::llama_server_archive_sha256;
    return config;
}

std::string llama_server_url(const DownloadConfig& config) {
    // The tag appears twice, as the directory and within the name: tag b100 and platform linux-x64
    // give "b100/llama-b100-linux-x64.tar.gz" after the base.
    return fmt::format("{}/{}/llama-{}-{}.tar.gz", config.release_base, config.release_tag, config.release_tag,
                       config.platform);
}

// The path brings its own leading slash, so the base is expected without one at its end.
std::string model_url(const DownloadConfig& config) { return config.model_hub_base + std::string(model_hub_path); }

bool is_wanted_binary(std::string_view name) {
    // Expects a bare file name without directories, as the unpacking rule passes it.
    return name == "llama-server" || name.ends_with(".dylib") || is_shared_library(name);
}

Status extract_binary_archive(const fs::path& archive, const fs::path& dest) {
    // Lies inside the destination, so moving the files into place stays within one directory tree.
    // Remains of an interrupted run are removed before unpacking.
    const fs::path staging = dest / ".staging-llama-server";
    std::error_code ec;
    fs::remove_all(staging, ec);
    const auto discard_staging = [&] { fs::remove_all(staging, ec); };

    bool found = false;
    unpack::UnpackRequest request;
    request.archive_file = archive;
    request.compression = unpack::Compression::Gzip;
    request.staging_dir = staging;
    // The rule drops the directories of all entries, so links must point at bare names as well or
    // they would lead nowhere.
    request.flatten_link_targets = true;
    request.log_target = log_target;
    // Returns the name to unpack under, or nothing to skip the entry. "build/bin/llama-server"
    // becomes "llama-server", so the program and its libraries end up side by side. The rule holds
    // a reference to found and must not outlive this function.
    request.rule = [&found](const unpack::Entry& entry) -> std::optional<fs::path> {
        const std::string name = fs::path(entry.path).filename().string();
        if (name.empty() || name.find("..") != std::string::npos || !is_wanted_binary(name)) return std::nullopt;
        if (entry.type == unpack::EntryType::Symlink) {
            const std::string target = fs::path(entry.link_target).filename().string();
            if (target.empty() || target.find("..") != std::string::npos) return std::nullopt;
        } else if (entry.type != unpack::EntryType::File) {
            return std::nullopt;
        }
        // A link named llama-server is unpacked but does not count, since its target might not be
        // in the archive.
        if (entry.type == unpack::EntryType::File && name == "llama-server") found = true;
        return fs::path(name);
    };
    if (Status unpacked = unpack::unpack_archive(request); !unpacked) {
        discard_staging();
        return unpacked;
    }
    if (!found) {
        discard_staging();
        return fail("llama-server binary not found in archive");
    }
    fs::permissions(staging / "llama-server", static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
    // Moving comes last, so an archive that fails to unpack or lacks the server leaves no
    // llama-server in dest for binary_exists to mistake for a finished installation.
    if (Status moved = unpack::move_into_place(staging, dest); !moved) {
        discard_staging();
        return moved;
    }
    return {};
}

Status download_binary(events::Emitter& events, const DownloadConfig& config) {
    if (Status made = create_llm_dir(); !made) return made;
    // An installed server ends the call with success and without progress events, even if no
    // digest is configured.
    if (binary_exists()) return {};
    // Checked before anything is fetched, because without an expected digest the archive could not
    // be verified and would have to be thrown away.
    if (!is_sha256_hex(config.archive_sha256)) {
        return fail(
            "The llama-server download is not configured: this build has no LLAMA_SERVER_ARCHIVE_SHA256 "
            "setting (the 64-digit SHA-256 of the release archive), so the download is refused");
    }
    // A second download would write to the same temporary file. The guard is declared before the
    // file, so on leaving, the file is closed before the next download is let in.
    DownloadGuard guard(binary_download_running);
    if (!guard.held()) return fail("A llama-server download is already running");

    const fs::path dir = llm_dir();
    const fs::path archive = dir / "llama-server.tar.gz";
    const fs::path temporary = dir / "llama-server.tar.gz.tmp";
    ArrivingFile file(temporary);
    // The transfer fills 0 to 90 per cent; 95 follows once the digest matches and 100 after
    // unpacking.
    if (Status received = receive(llama_server_url(config), config, file, events, assumed_archive_bytes, 90);
        !received) {
        return received;
    }
    if (Status renamed = rename_into_place(temporary, archive, "Failed to finalize download: {}"); !renamed) {
        return renamed;
    }
    // Taken from the bytes as they arrived, so the archive need not be read again. The comparison
    // must stay ahead of the unpacking.
    const std::string digest = file.sha256_hex();
    if (!same_hex(digest, config.archive_sha256)) {
        return fail(fmt::format("The downloaded llama-server archive does not have the expected SHA-256 digest "
                                "(expected {}, got {}); it was not unpacked",
                                config.archive_sha256, digest));
    }
    send_progress(events, 95);
    if (Status extracted = extract_binary_archive(archive, dir); !extracted) return extracted;
    std::error_code ec;
    // remove returns false without an error when the file is already gone, hence the fixed reason
    // in the warning. The server is installed by then, so a leftover archive does not fail the
    // download.
    if (!fs::remove(archive, ec) || ec) {
        log::warn(log_target, "Failed to clean up LLM archive: {}", ec ? ec.message() : "No such file or directory");
    }
    send_progress(events, 100);
    return {};
}

Status download_model(events::Emitter& events, const DownloadConfig& config) {
    if (Status made = create_llm_dir(); !made) return made;
    if (model_exists()) return {};
    DownloadGuard guard(model_download_running);
    if (!guard.held()) return fail("A language-model download is already running");

    const fs::path dir = llm_dir();
    // Runs once the guard is held and before the transfer, so the space of older models is free
    // before the new one arrives.
    remove_other_models(dir);
    const fs::path temporary = dir / (model_path().filename().string() + ".tmp");
    ArrivingFile file(temporary);
    // The scale of 100 lets progress reach 100 before the file is synced and renamed. Callers
    // should take the returned Status, not the last event, as the sign that the model is in place.
    if (Status received = receive(model_url(config), config, file, events, assumed_model_bytes, 100); !received) {
        return received;
    }
    return rename_into_place(temporary, model_path(), "Failed to finalize model download: {}");
}

}  // namespace app_lib::llm
