/*
 * Formats log records and appends them to standard output and to one size-limited file, through a
 * single process-wide sink. A record is formatted before the sink's mutex is taken; under it, the
 * record goes to standard output, then the file's size is checked, then the record is appended.
 * Opening a log directory swaps the descriptor and path under that same mutex, so a writer sees
 * either the old pair or the new one.
 */
#include "base/log.h"

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/build_settings.h"
#include "base/dirs.h"
#include "base/errno_text.h"
#include "base/files.h"
#include "base/mutex.h"
#include "base/unique_fd.h"

namespace app_lib::log {
namespace fs = std::filesystem;

namespace {

std::string_view level_word(Level level) {
    switch (level) {
        case Level::Info: return "INFO";
        case Level::Warn: return "WARN";
        case Level::Error: return "ERROR";
    }
    return "INFO";
}

// Never through a symbolic link: a link in the file's place is replaced by a new file, as the
// stores replace theirs, and what it points at is left alone.
UniqueFd open_for_append(const fs::path& file, int extra_flags) {
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | extra_flags;
    UniqueFd fd(::open(file.c_str(), flags, 0600));
    if (!fd && errno == ELOOP && ::unlink(file.c_str()) == 0) fd.reset(::open(file.c_str(), flags, 0600));
    return fd;
}

class Sink {
public:
    Status open(const fs::path& dir) EXCLUDES(mutex_) {
        if (auto made = paths::ensure_private_dir(dir); !made) {
            return fail(fmt::format("Failed to create log directory {}: {}", dir.string(), made.error()));
        }
        const fs::path file = dir / file_name();
        struct stat info {};
        // lstat measures a link itself, not the file it points at.
        if (::lstat(file.c_str(), &info) == 0 && static_cast<std::size_t>(info.st_size) >= max_file_bytes) {
            ::unlink(file.c_str());
        }
        // Opened before the lock is taken, so writers don't wait for it, and a failure leaves the
        // former file in use.
        UniqueFd fd = open_for_append(file, 0);
        if (!fd) {
            return fail(fmt::format("Failed to open log file {}: {}", file.string(), system_reason(errno)));
        }
        MutexLock lock(mutex_);
        fd_ = std::move(fd);
        file_ = file;
        return {};
    }

    void write(std::string_view record) EXCLUDES(mutex_) {
        // One lock over both writes keeps records in the same order in both places, and lets no
        // other thread's record in between the size check and the append.
        MutexLock lock(mutex_);
        (void)paths::write_all(STDOUT_FILENO, record);
        if (!fd_) return;
        start_afresh_if_full(record.size());
        // Checked again because starting afresh may have failed to open a file; records then go to
        // standard output only, until a later init succeeds.
        if (fd_) (void)paths::write_all(fd_.get(), record);
    }

private:
    void start_afresh_if_full(std::size_t record_bytes) REQUIRES(mutex_) {
        struct stat info {};
        if (::fstat(fd_.get(), &info) != 0) return;
        const auto size = static_cast<std::size_t>(info.st_size);
        // With 39,990 bytes in the file, a 10-byte record still fits, while a 20-byte one starts a
        // new file. An empty file takes a record of any length, as replacing it would gain no
        // room.
        if (size == 0 || size + record_bytes <= max_file_bytes) return;
        fd_.reset();
        ::unlink(file_.c_str());
        // O_TRUNC empties the file if the unlink failed and it is still there.
        fd_ = open_for_append(file_, O_TRUNC);
    }

    Mutex mutex_;
    UniqueFd fd_ GUARDED_BY(mutex_);
    fs::path file_ GUARDED_BY(mutex_);
};

Sink& sink() {
    static Sink instance;
    return instance;
}

}  // namespace

std::string file_name() { return std::string(build::product_name) + ".log"; }

Status init(const fs::path& log_dir) { return sink().open(log_dir); }

std::string format_record(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                          std::string_view message) {
    // Rounds down, also before 1970: half a second before the epoch gives -1, shown as 23:59:59.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", utc.tm_year + 1900, utc.tm_mon + 1,
                       utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, target, level_word(level), message);
}

void write(Level level, std::string_view target, std::string_view message) {
    sink().write(format_record(std::chrono::system_clock::now(), level, target, message));
}

}  // namespace app_lib::log
