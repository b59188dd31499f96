// Reading and writing the program's files, and the names given to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace app_lib::paths {

// Writes all of `bytes` to `fd`, retrying after interrupts. The error is the system's reason.
Status write_all(int fd, std::string_view bytes);

// Flushes `fd` to disk and closes it; it is closed even when the flush fails. The error is the
// system's reason for the first failure.
Status sync_and_close(UniqueFd fd);

// `name` when `taken` refuses it not, else the first of "stem (1).ext", "stem (2).ext", ... that it
// does not refuse. The extension starts at the last "." that is not the name's first character.
std::string first_free_name(std::string_view name, const std::function<bool(const std::string&)>& taken);

// "." + `name` + `suffix`: the hidden name of a file's companion (a temporary copy, an old version).
std::string hidden_name(std::string_view name, std::string_view suffix);

// `path` as text, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Why a read failed: nothing is at the path (absent); something is there that cannot be read, such
// as a file we may not open, a directory, a FIFO or a device, a link that leads nowhere, an I/O error
// (unreadable); or a file larger than the limit or not valid UTF-8 (damaged).
enum class ReadError { Absent, Unreadable, Damaged };
using ReadFailure = Failure<ReadError>;

struct OpenedFile {
    UniqueFd fd;
    std::uintmax_t size = 0;
};

// Opens `file` for reading when it is a regular file of at most `limit` bytes; anything else (a
// FIFO, a device, a directory) is refused without waiting on it.
tl::expected<OpenedFile, ReadFailure> open_regular_file(const std::filesystem::path& file, std::uintmax_t limit);

// Reads the whole regular file, at most `limit` bytes: a larger file is not read.
tl::expected<std::string, ReadFailure> read_file(const std::filesystem::path& file, std::size_t limit);
// read_file of a text: bytes that are not UTF-8 count as damage.
tl::expected<std::string, ReadFailure> read_text_file(const std::filesystem::path& file, std::size_t limit);
// What our small files (the stores, records and lists in the data directory) may hold.
inline constexpr std::size_t small_file_limit = 8u << 20;

// read_text_file with the failure's text only.
Result<std::string> read_utf8_file(const std::filesystem::path& file, std::size_t limit = small_file_limit);

// Moves a damaged or unreadable file (a store, a record) aside as "NAME.damaged-<UTC time>" (a
// regular file gets mode 0600), so that no later save replaces what it held, keeps the newest few
// such copies and logs the new name, or the failure, at WARN under `target`, calling the file `what`.
// The error is the rename's.
Status set_aside_damaged(const std::filesystem::path& file, std::string_view target, std::string_view what = "damaged");

// Replaces `file` atomically with `contents` (temporary file in the same directory, fsync,
// rename), mode 0600. The error is the system's reason.
Status replace_file(const std::filesystem::path& file, std::string_view contents);

// Removes the temporary files that replace_file() left beside `file` when the process ended before
// its rename; only regular files of that exact name form are touched. Best effort.
void remove_interrupted_replacements(const std::filesystem::path& file);

}  // namespace app_lib::paths
