// Downloads streamed into a file on disk, with the error texts both model downloads show.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app_lib::download {

struct Transfer {
    std::string url;
    std::chrono::milliseconds connect_timeout{15'000};
    // The transfer fails when no byte arrives for this long.
    std::chrono::milliseconds stall_timeout{60'000};
    // After each piece: bytes so far and the announced length, when known.
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> announced)> on_progress;
    // Each piece as it is written, e.g. for a digest.
    std::function<void(std::string_view piece)> on_piece;
};

// Marks a download target as busy for the life of the object; a second holder of the same
// target is refused.
class Slot {
public:
    explicit Slot(std::filesystem::path target);
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    bool held() const { return held_; }

private:
    std::filesystem::path target_;
    bool held_ = false;
};

// Streams `transfer.url` into the file `path` (0600, every byte synced to disk at the end),
// following https redirects. The file is created at the first byte, so an error answer leaves an
// earlier file alone.
Status receive_file(const Transfer& transfer, const std::filesystem::path& path);

// Gives the received `from` its final name `to`, replacing a file of that name. The error is
// `failure_prefix` followed by the system's reason.
Status rename_into_place(const std::filesystem::path& from, const std::filesystem::path& to,
                         std::string_view failure_prefix);

// Removes an archive that is no longer needed; a failure is only logged as a warning under
// `log_target`: `failure_prefix` followed by the reason.
void remove_archive(const std::filesystem::path& archive, std::string_view log_target, std::string_view failure_prefix);

}  // namespace app_lib::download
