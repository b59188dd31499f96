/*
 * Reads whole files within a size limit, replaces them atomically and moves unusable ones aside,
 * returning failures as values. Reads all go through open_regular_file(), and each wrapper adds a
 * condition: read_file() bounds the bytes, read_text_file() demands UTF-8, read_utf8_file() keeps
 * only the message. A replacement is written to a temporary file in the target's folder, synced,
 * closed and then renamed, in that order, so that other processes see either the old contents or
 * the new. Syncing and replacing must be done with no lock held.
 */
#include "base/files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/errno_text.h"
#include "base/json.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/unicode.h"

namespace app_lib::paths {
namespace fs = std::filesystem;

namespace {

// Makes a rename in `dir` durable; failure here does not undo the rename and is ignored.
void sync_directory(const fs::path& dir) {
    const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return;
    ::fsync(fd.get());
}

}  // namespace

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(system_reason(errno));
        }
        // write() may accept fewer bytes than asked, so only the accepted part is dropped and the
        // loop sends the rest.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Status sync_and_close(UniqueFd fd) {
    assert_no_lock_held("a file is synced while a lock is held");
    Status status;
    if (::fsync(fd.get()) != 0) status = fail(system_reason(errno));
    // release() gives up ownership first, so the UniqueFd doesn't close the same number again. A
    // close error is recorded only if the flush succeeded, which keeps the first failure.
    if (::close(fd.release()) != 0 && status) status = fail(system_reason(errno));
    return status;
}

std::string hidden_name(std::string_view name, std::string_view suffix) {
    std::string out;
    out.reserve(1 + name.size() + suffix.size());
    out += '.';
    out += name;
    out += suffix;
    return out;
}

std::string path_text(const fs::path& path) { return unicode::utf8_lossy(path.native()); }

std::string first_free_name(std::string_view name, const std::function<bool(const std::string&)>& taken) {
    const std::size_t dot = name.rfind('.');
    // "a.tar.gz" splits into "a.tar" and ".gz", giving "a.tar (1).gz"; ".profile" has its only dot
    // at 0, so all of it is stem and the result is ".profile (1)".
    const std::size_t split = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
    const std::string_view stem = name.substr(0, split);
    const std::string_view extension = name.substr(split);
    std::string candidate(name);
    for (int n = 1; taken(candidate); ++n) {
        candidate = std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension);
    }
    return candidate;
}

namespace {

ReadFailure larger_than(std::uintmax_t limit) {
    return ReadFailure{ReadError::Damaged, fmt::format("file is larger than {} bytes", limit)};
}

// Why `file` did not open: absent when nothing is there, not even a link (one that leads nowhere is
// something the user put there), else unreadable.
ReadFailure not_opened(const fs::path& file, int error) {
    struct stat st {};
    // lstat() must itself report that nothing exists; a failure for another reason, such as
    // permissions, doesn't prove absence. It overwrites errno, which is why the open error comes
    // in as a parameter.
    const bool nothing_there = (error == ENOENT || error == ENOTDIR) && ::lstat(file.c_str(), &st) != 0 &&
                               (errno == ENOENT || errno == ENOTDIR);
    return ReadFailure{nothing_there ? ReadError::Absent : ReadError::Unreadable, system_reason(error)};
}

}  // namespace

tl::expected<OpenedFile, ReadFailure> open_regular_file(const fs::path& file, std::uintmax_t limit) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return tl::unexpected(not_opened(file, errno));
    struct stat st {};
    // The checks use the open descriptor, not the path, so they describe the very file that will
    // be read even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0) return tl::unexpected(ReadFailure{ReadError::Unreadable, system_reason(errno)});
    if (!S_ISREG(st.st_mode)) return tl::unexpected(ReadFailure{ReadError::Unreadable, "Not a regular file"});
    if (static_cast<std::uintmax_t>(st.st_size) > limit) return tl::unexpected(larger_than(limit));
    return OpenedFile{std::move(fd), static_cast<std::uintmax_t>(st.st_size)};
}

tl::expected<std::string, ReadFailure> read_file(const fs::path& file, std::size_t limit) {
    auto opened = open_regular_file(file, limit);
    if (!opened) return tl::unexpected(std::move(opened.error()));
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(opened->size));
    char block[1 << 14];
    for (;;) {
        const ssize_t n = ::read(opened->fd.get(), block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return tl::unexpected(ReadFailure{ReadError::Unreadable, system_reason(errno)});
        if (n == 0) break;
        bytes.append(block, static_cast<std::size_t>(n));
        // The size check at opening holds only for that moment. Testing after each block keeps the
        // buffer within the limit plus one block of 16384 bytes.
        if (bytes.size() > limit) return tl::unexpected(larger_than(limit));  // it grew while read
    }
    return bytes;
}

tl::expected<std::string, ReadFailure> read_text_file(const fs::path& file, std::size_t limit) {
    auto text = read_file(file, limit);
    if (text && !json::is_valid_utf8(*text)) {
        return tl::unexpected(ReadFailure{ReadError::Damaged, "stream did not contain valid UTF-8"});
    }
    return text;
}

Result<std::string> read_utf8_file(const fs::path& file, std::size_t limit) {
    auto text = read_text_file(file, limit);
    if (!text) return fail(std::move(text.error().text));
    return std::move(*text);
}

namespace {

// mkostemp() replaces this many trailing 'X' with letters and digits.
constexpr std::size_t kTemporarySuffix = 6;

std::string temporary_prefix(const fs::path& file) { return hidden_name(file.filename().string(), "."); }

bool is_temporary_of(const std::string& name, const std::string& prefix) {
    // For "a.json" the prefix is ".a.json.", so ".a.json.x7Kp2Q" matches, while a name with a
    // longer or shorter ending is left alone. The exact length also makes the range below cover
    // just the six generated characters.
    if (name.size() != prefix.size() + kTemporarySuffix || !name.starts_with(prefix)) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

}  // namespace

void remove_interrupted_replacements(const fs::path& file) {
    const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    const std::string prefix = temporary_prefix(file);
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        // is_regular_file() follows links, so a link to a regular file would pass without the
        // second test.
        if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
        if (!is_temporary_of(it->path().filename().string(), prefix)) continue;
        std::error_code removed;
        fs::remove(it->path(), removed);
    }
}

Status replace_file(const fs::path& file, std::string_view contents) {
    assert_no_lock_held("a file is replaced while a lock is held");
    // The same folder means the same file system, which rename() needs to replace the target in
    // one step. mkostemp() writes the chosen letters into this string, so from then on it holds
    // the real name for the rename and the unlink.
    std::string temp = (file.parent_path() / (temporary_prefix(file) + std::string(kTemporarySuffix, 'X'))).string();
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));  // mode 0600
    if (!fd) return fail(system_reason(errno));
    Status status = write_all(fd.get(), contents);
    // The descriptor is closed even after a failed write, but the write error stays the one
    // reported. The rename runs only when writing, syncing and closing all succeeded; otherwise an
    // incomplete file could take the target's place.
    const Status closed = sync_and_close(std::move(fd));
    if (status) status = closed;
    if (status && ::rename(temp.c_str(), file.c_str()) != 0) status = fail(system_reason(errno));
    if (!status) {
        ::unlink(temp.c_str());
        return status;
    }
    // A bare file name has an empty parent path, which cannot be opened, so "." stands for the
    // current directory.
    sync_directory(file.parent_path().empty() ? fs::path(".") : file.parent_path());
    return {};
}

namespace {

// Damaged copies of one store kept beside it; older ones are removed.
constexpr std::size_t kept_damaged_copies = 3;

// The UTC time to the nanosecond, e.g. "20261215T184512.123456789Z": names that sort by time.
std::string utc_stamp() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
    const std::time_t whole = seconds.count();
    std::tm utc{};
    ::gmtime_r(&whole, &utc);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &utc);
    // The fraction is padded to nine digits so that text order equals time order: 5000 ns becomes
    // "000005000".
    return fmt::format("{}.{:09}Z", std::string_view(text, length),
                       std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds).count());
}

void remove_old_damaged_copies(const fs::path& file) {
    const std::string prefix = file.filename().string() + ".damaged-";
    std::vector<fs::path> copies;
    std::error_code ec;
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with(prefix)) copies.push_back(it->path());
    }
    if (copies.size() <= kept_damaged_copies) return;
    std::sort(copies.begin(), copies.end());
    // The stamps make name order age order, so the oldest come first. With five copies, indexes 0
    // and 1 are removed (1 + 3 < 5) and the loop ends at 2, leaving the newest three.
    for (std::size_t i = 0; i + kept_damaged_copies < copies.size(); ++i) fs::remove(copies[i], ec);
}

}  // namespace

Status set_aside_damaged(const fs::path& file, std::string_view target, std::string_view what) {
    const std::string name = file.filename().string() + ".damaged-" + utc_stamp();
    fs::path aside = file.parent_path() / name;
    std::error_code ec;
    // A rename would silently replace an earlier copy, so a free name is sought first.
    // symlink_status() doesn't follow links, so even one that leads nowhere counts as taken.
    for (int n = 1; fs::exists(fs::symlink_status(aside, ec)); ++n) {
        aside = file.parent_path() / (name + "-" + std::to_string(n));
    }
    fs::rename(file, aside, ec);
    if (ec) {
        log::write(log::Level::Warn, target,
                   fmt::format("Failed to move the {} {} aside: {}", what, path_text(file), ec.message()));
        return fail(ec.message());
    }
    // Changing permissions follows links, so a link that was moved aside is skipped; otherwise the
    // mode of the file it points to would change.
    if (fs::is_regular_file(fs::symlink_status(aside, ec))) {
        fs::permissions(aside, fs::perms::owner_read | fs::perms::owner_write, ec);
    }
    log::write(log::Level::Warn, target,
               fmt::format("Moved the {} {} aside as {}", what, path_text(file), path_text(aside)));
    // Pruning comes after the rename so that the new copy counts towards the number kept.
    remove_old_damaged_copies(file);
    return {};
}

}  // namespace app_lib::paths
