/*
 * Streams a URL into a file and offers the steps around it: claiming the target, renaming the
 * result and deleting a used archive. In receive_file() the HTTP layer hands each piece to a
 * callback, which writes it through ArrivingFile and then passes it to the caller's observer. The
 * outcome is judged once the stream ends, and the file is synced only on success. Slots share one
 * process-wide set of busy paths, guarded by a mutex.
 */
#include "base/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/errno_text.h"
#include "base/files.h"
#include "base/http.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/unique_fd.h"

namespace app_lib::download {
namespace {

namespace fs = std::filesystem;

constexpr int max_redirects = 10;

// The file being received, opened at the first write.
class ArrivingFile {
public:
    explicit ArrivingFile(fs::path path) : path_(std::move(path)) {}
    ArrivingFile(const ArrivingFile&) = delete;
    ArrivingFile& operator=(const ArrivingFile&) = delete;

    Status write(std::string_view bytes) {
        if (auto opened = open(); !opened) return opened;
        if (auto written = paths::write_all(fd_.get(), bytes); !written) {
            return fail(fmt::format("Write error: {}", written.error()));
        }
        return {};
    }

    // Every byte on disk, the file closed.
    Status finish() {
        // An empty body never reaches write(), so the file is opened here and a successful
        // download still leaves a file, of zero bytes.
        if (auto opened = open(); !opened) return opened;
        if (auto closed = paths::sync_and_close(std::move(fd_)); !closed) {
            return fail(fmt::format("Write error: {}", closed.error()));
        }
        return {};
    }

private:
    Status open() {
        if (fd_) return {};
        // Truncation happens at this first open, not earlier. Mode 0600 applies only to a newly
        // created file; an existing one keeps its mode.
        fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!fd_) return fail(fmt::format("Failed to create file: {}", system_reason(errno)));
        return {};
    }

    fs::path path_;
    UniqueFd fd_;
};

Mutex busy_mutex;
std::set<fs::path> busy_targets GUARDED_BY(busy_mutex);

}  // namespace

Slot::Slot(fs::path target) : target_(std::move(target)) {
    MutexLock lock(busy_mutex);
    // Paths are compared as written, so two spellings of the same file count as two targets.
    held_ = busy_targets.insert(target_).second;
}

Slot::~Slot() {
    // A refused slot must leave the entry alone, since it belongs to the holder.
    if (!held_) return;
    MutexLock lock(busy_mutex);
    busy_targets.erase(target_);
}

Status receive_file(const Transfer& transfer, const fs::path& path) {
    ArrivingFile file(path);
    long status = 0;
    std::uint64_t received = 0;
    Status write_status;
    http::StreamRequest request;
    request.url = transfer.url;
    request.connect_timeout = transfer.connect_timeout;
    request.stall_timeout = transfer.stall_timeout;
    request.max_redirects = max_redirects;
    request.final_status = &status;
    request.on_data = [&](std::string_view piece) {
        write_status = file.write(piece);
        // The observer runs only after a successful write, so a digest never covers bytes that
        // failed to reach the file.
        if (write_status && transfer.on_piece) transfer.on_piece(piece);
        return write_status.has_value();
    };
    request.on_progress = [&](std::uint64_t so_far, std::optional<std::uint64_t> announced) {
        received = so_far;
        if (transfer.on_progress) transfer.on_progress(so_far, announced);
    };

    const Status streamed = http::stream(request);
    // The HTTP status is judged first, as the most telling reason; 0 means that no status was
    // recorded.
    if (status != 0 && (status < 200 || status > 299)) {
        return fail(fmt::format("Download failed with status: {}", http::status_text(status)));
    }
    // A local write failure goes before the stream's own error, so a full disk isn't reported as a
    // network problem.
    if (!write_status) return write_status;
    if (!streamed) {
        const char* form = received > 0 ? "Download error: {}" : "Download request failed: {}";
        return fail(fmt::format(fmt::runtime(form), streamed.error()));
    }
    return file.finish();
}

Status rename_into_place(const fs::path& from, const fs::path& to, std::string_view failure_prefix) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return fail(std::string(failure_prefix) + ec.message());
    return {};
}

void remove_archive(const fs::path& archive, std::string_view log_target, std::string_view failure_prefix) {
    std::error_code ec;
    // fs::remove() returns false without an error code when nothing was there, hence the reason
    // spelled out below.
    if (!fs::remove(archive, ec) || ec) {
        log::write(log::Level::Warn, log_target,
                   std::string(failure_prefix) + (ec ? ec.message() : "No such file or directory"));
    }
}

}  // namespace app_lib::download
