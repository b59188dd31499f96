// Unpacking of compressed tar archives (bzip2 or gzip, decompressed here and read by libarchive
// as plain tar) into a staging directory, nothing landing outside it; then the move into place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app_lib::unpack {

namespace fs = std::filesystem;

enum class Compression { Bzip2, Gzip };

enum class EntryType { Directory, File, Symlink, Other };

struct Entry {
    std::string path;  // as stored, already checked: relative, no ".." component
    EntryType type = EntryType::Other;
    std::string link_target;  // for symbolic links
};

// Where a kept entry goes, relative to the staging directory; nullopt skips the entry.
// Called for directories, regular files and symbolic links; other types are never written.
using FileRule = std::function<std::optional<fs::path>(const Entry&)>;

// What one archive may unpack at most: the sum of its files' sizes, and its entries of any kind.
inline constexpr std::uint64_t max_unpacked_bytes = std::uint64_t{4} << 30;
inline constexpr std::size_t max_archive_entries = 10'000;

struct UnpackRequest {
    fs::path archive_file;
    Compression compression = Compression::Bzip2;
    fs::path staging_dir;  // created when missing
    FileRule rule;
    // Links point at the last component of their stored target (for archives unpacked flat).
    bool flatten_link_targets = false;
    std::uint64_t max_total_bytes = max_unpacked_bytes;
    std::size_t max_entries = max_archive_entries;
    // Target of the warnings about refused entries.
    std::string_view log_target = "app_lib::unpack";
};

// Entries whose path is absolute or has a ".." component, and links whose target is absolute or
// could lead out of the staging directory from where the link is placed (".." other than leading,
// climbing above the staging directory or through a link), are skipped with the warning
// "Skipping suspicious archive path: {}". AppleDouble entries ("._NAME") are left out.
// An archive with more than `max_entries` entries, or whose kept files' declared sizes add up to
// more than `max_total_bytes` or than the space free in the staging directory's file system when
// it began, fails as soon as its header says so, before that entry is written.
Status unpack_archive(const UnpackRequest& request);

// Moves every top-level entry of `staging_dir` into `target_dir`, each replacing an entry of
// the same name, then removes `staging_dir`.
Status move_into_place(const fs::path& staging_dir, const fs::path& target_dir);

// Clears `request.staging_dir`, unpacks into it, lets `check` (when given) refuse or finish the
// unpacked tree, and moves it into `target_dir`. On any failure the staging directory is removed.
Status unpack_into_place(const UnpackRequest& request, const fs::path& target_dir,
                         const std::function<Status(const fs::path& staging_dir)>& check = {});

// The kept form of a path: relative and without "..", or nullopt.
std::optional<fs::path> safe_relative_path(std::string_view path);

}  // namespace app_lib::unpack
