/*
 * Fetches a model archive over HTTP, unpacks it and puts the model under the models directory,
 * emitting a percentage as it goes. download_model claims the archive's path with a DownloadSlot,
 * streams into a ".part" file through receive and PartFile, renames that file once it is synced
 * and closed, then hands it to install. The archive's final name therefore appears only after a
 * full receive. A step that fails ends the run with its Status, while destructors release the slot
 * and the file descriptor.
 */
#include "model_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "unpack.h"
#include "http.h"
#include "log.h"
#include "paths.h"
#include "transcribe.h"

namespace app_lib::transcribe {

namespace {

constexpr std::string_view log_target = "app_lib::transcribe";
constexpr std::string_view progress_event = "model-download-progress";
constexpr int max_redirects = 10;

// Takes the errno value as an argument, so a caller can save it before another system call
// overwrites it.
std::string errno_text(int error) { return std::generic_category().message(error); }

// Marks a download target as busy for the life of the object.
class DownloadSlot {
public:
    // The insert decides who owns the target: its second member is false when the path is already
    // in the set, so of two threads asking for the same path one gets held() true and the other
    // false. Construction never waits for the first to finish.
    explicit DownloadSlot(fs::path target) : target_(std::move(target)) {
        std::lock_guard lock(mutex());
        held_ = busy().insert(target_).second;
    }
    ~DownloadSlot() {
        // A slot that lost the claim must leave the set alone; erasing here would release the
        // target while its real holder is still downloading.
        if (!held_) return;
        std::lock_guard lock(mutex());
        busy().erase(target_);
    }
    DownloadSlot(const DownloadSlot&) = delete;
    DownloadSlot& operator=(const DownloadSlot&) = delete;

    bool held() const { return held_; }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    // One set shared by all slots of the process. Touch it only with mutex() locked, as the
    // constructor and destructor do.
    static std::set<fs::path>& busy() {
        static std::set<fs::path> targets;
        return targets;
    }

    fs::path target_;
    bool held_ = false;
};

// The archive being received: created at the first byte, so a failed request leaves any
// earlier file untouched.
class PartFile {
public:
    explicit PartFile(fs::path path) : path_(std::move(path)) {}
    // Closes the descriptor left open by a receive that stopped early. The partial file stays on
    // disk, and the next download of the same archive truncates it on opening.
    ~PartFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    Status write(std::string_view bytes) {
        if (auto opened = open(); !opened) return opened;
        // A write may take fewer bytes than offered, so the view is advanced by what was accepted
        // until nothing is left. An interrupted call took nothing and is simply repeated.
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(fmt::format("Write error: {}", errno_text(errno)));
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    // Every byte on disk, the file closed.
    Status finish() {
        // Opening here covers a successful response with an empty body: no write ever ran, yet the
        // later rename needs a file to exist.
        if (auto opened = open(); !opened) return opened;
        // Ownership leaves fd_ before the close, so the destructor cannot close the same number
        // again, whatever the outcome here.
        const int fd = std::exchange(fd_, -1);
        const bool synced = ::fsync(fd) == 0;
        // Saved at once because the close below may overwrite errno. The close comes first in the
        // condition so that it runs even after a failed sync, and when both fail the sync's error
        // is the one reported.
        const int sync_error = errno;
        if (::close(fd) != 0 || !synced) {
            return fail(fmt::format("Write error: {}", errno_text(synced ? errno : sync_error)));
        }
        return {};
    }

    const fs::path& path() const { return path_; }

private:
    Status open() {
        if (fd_ >= 0) return {};
        // Truncation drops the remains of an earlier attempt, since a download always starts from
        // byte zero. A newly created file is readable and writable by its owner only.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd_ < 0) return fail(fmt::format("Failed to create file: {}", errno_text(errno)));
        return {};
    }

    fs::path path_;
    int fd_ = -1;
};

// Maps received bytes onto 0 to 95, leaving the rest for the rename (96) and the installed model
// (100). 50 of 200 bytes give 23.75, cut to 23. The cap matters when the total is only an
// estimate: 300 of 200 would give 142 without it. A zero total cannot be divided by and counts as
// 95.
std::uint32_t percent_of(std::uint64_t received, std::uint64_t total) {
    if (total == 0) return 95;
    const double percent = static_cast<double>(received) / static_cast<double>(total) * 95.0;
    return static_cast<std::uint32_t>(std::min(percent, 95.0));
}

void send_progress(events::Emitter& emitter, std::uint32_t percent) {
    emitter.emit(progress_event, json::Json(percent));
}

// Receives the archive into `part`, sending progress per received piece.
Status receive(const std::string& url, const ModelInfo& info, const DownloadOptions& options,
               PartFile& part, events::Emitter& emitter) {
    // Stays 0 when no response status was obtained, which the check after the transfer takes as
    // "nothing to say about the status".
    long status = 0;
    std::uint64_t received = 0;
    Status write_status;
    http::StreamRequest request;
    request.url = url;
    request.connect_timeout = options.connect_timeout;
    request.stall_timeout = options.stall_timeout;
    request.max_redirects = max_redirects;
    request.final_status = &status;
    // Returning false tells the stream to stop. The reason is kept in write_status, as the
    // callback can pass back no more than a bool.
    request.on_data = [&](std::string_view piece) {
        write_status = part.write(piece);
        return write_status.has_value();
    };
    request.on_progress = [&](std::uint64_t so_far, std::optional<std::uint64_t> announced) {
        received = so_far;
        // The size the server announces wins; the model's listed size stands in when there is
        // none.
        send_progress(emitter, percent_of(so_far, announced.value_or(info.size_bytes)));
    };

    const Status streamed = http::stream(request);
    // The checks run from the most specific cause to the least: an HTTP status outside 200 to 299,
    // then a disk error that made on_data stop the stream, then the stream's own error. Testing
    // the stream first would hide the disk error behind a transfer message.
    if (status != 0 && (status < 200 || status > 299)) {
        return fail(fmt::format("Download failed with status: {}", http_status_text(status)));
    }
    if (!write_status) return write_status;
    if (!streamed) {
        // Tells a transfer that broke off midway from a request that never delivered a byte.
        const char* form = received > 0 ? "Download error: {}" : "Download request failed: {}";
        return fail(fmt::format(fmt::runtime(form), streamed.error()));
    }
    return part.finish();
}

// Directories and regular files keep their place; links and the like are left out.
std::optional<fs::path> model_file_rule(const unpack::Entry& entry) {
    if (entry.type == unpack::EntryType::Directory || entry.type == unpack::EntryType::File) {
        return fs::path(entry.path);
    }
    return std::nullopt;
}

// Unpacks into a staging directory beside the model and moves the result into place once the
// model in it is complete. The archive is removed after a successful unpacking.
Status install(const fs::path& archive_file, const fs::path& dir, const ModelInfo& info) {
    const fs::path staging = dir / (".staging-" + info.dir_name);
    std::error_code ec;
    // Clears what an interrupted run may have left, so old files cannot mix with the new ones or
    // satisfy the completeness check below.
    fs::remove_all(staging, ec);
    const auto discard_staging = [&] { fs::remove_all(staging, ec); };

    unpack::UnpackRequest request;
    request.archive_file = archive_file;
    request.compression = unpack::Compression::Bzip2;
    request.staging_dir = staging;
    request.rule = model_file_rule;
    request.log_target = log_target;
    if (Status unpacked = unpack::unpack_archive(request); !unpacked) {
        discard_staging();
        return unpacked;
    }
    // remove returns false without setting ec when the file was not there, hence the two texts in
    // the warning. A leftover archive does not spoil the model, so the installation goes on.
    if (!fs::remove(archive_file, ec) || ec) {
        log::warn(log_target, "Failed to clean up model archive: {}",
                  ec ? ec.message() : "No such file or directory");
    }
    // tokens.txt serves as the sign of a complete model, looked for under the model's own
    // directory name inside the archive. An error while looking counts as missing too.
    if (!fs::exists(staging / info.dir_name / "tokens.txt", ec)) {
        discard_staging();
        return fail("Model extraction incomplete: tokens.txt missing");
    }
    if (Status moved = unpack::move_into_place(staging, dir); !moved) {
        discard_staging();
        return moved;
    }
    return {};
}

}  // namespace

Status download_model(const fs::path& models_dir, std::string_view model_id,
                      events::Emitter& emitter, const DownloadOptions& options) {
    const ModelInfo info = model_info(model_id);
    const fs::path dir = sherpa_dir(models_dir);
    // Claimed before anything touches the disk and held until return, so it covers the unpacking
    // as well as the transfer. Runs for the same archive would otherwise share one ".part" file
    // and one staging directory.
    const DownloadSlot slot(dir / info.archive_name);
    if (!slot.held()) return fail("A download of this model is already in progress");

    if (Status made = paths::ensure_private_dir(dir); !made) {
        return fail(fmt::format("Failed to create models dir: {}", made.error()));
    }
    PartFile part(dir / (info.archive_name + ".part"));
    // A URL given in the options replaces the model's own.
    const std::string& url = options.url.empty() ? info.download_url : options.url;
    if (Status received = receive(url, info, options, part, emitter); !received) return received;

    const fs::path archive_file = dir / info.archive_name;
    std::error_code ec;
    // receive has synced and closed the file by now, so the rename exposes only a fully written
    // archive and replaces an older one of that name.
    fs::rename(part.path(), archive_file, ec);
    if (ec) return fail(fmt::format("Failed to finalize download: {}", ec.message()));
    send_progress(emitter, 96);

    if (Status installed = install(archive_file, dir, info); !installed) return installed;
    send_progress(emitter, 100);
    return {};
}

// Gives the code with its reason phrase, so 404 becomes "404 Not Found"; a code absent from the
// table, such as 599, becomes the bare number.
std::string http_status_text(long status) {
    static const std::pair<long, const char*> reasons[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"},
        {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"},
        {205, "Reset Content"}, {206, "Partial Content"}, {300, "Multiple Choices"},
        {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
        {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"},
        {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
        {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
        {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
        {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
        {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
        {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
        {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"}, {508, "Loop Detected"},
        {510, "Not Extended"}, {511, "Network Authentication Required"}};
    for (const auto& [code, reason] : reasons) {
        if (code == status) return fmt::format("{} {}", code, reason);
    }
    return std::to_string(status);
}

}  // namespace app_lib::transcribe
