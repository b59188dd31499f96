// In-app announcements for this program version, and the ids the user dismissed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace app_lib::account::announcements {

struct Announcement {
    std::string id;
    std::string title;
    std::string body;
    std::optional<std::string> min_version;
    std::optional<std::string> max_version;
};

// The announcements for `version`. There is no source of announcements yet: always empty.
std::vector<Announcement> fetch_announcements(std::string_view version);

// data_dir()/announcements_seen.json.
std::filesystem::path seen_path();
// The dismissed ids in order; empty when the file is missing or unreadable.
std::vector<std::string> load_seen();
Status save_seen(const std::vector<std::string>& seen);

// Ids longer than this are refused.
inline constexpr std::size_t max_id_bytes = 256;

// Records `id` as dismissed unless it is already; dismissals run one at a time. An id longer than
// max_id_bytes is refused and nothing is written.
Status dismiss(std::string_view id);

}  // namespace app_lib::account::announcements

namespace app_lib::json {

template <>
struct RecordOf<account::announcements::Announcement> {
    static const Record<account::announcements::Announcement>& table();
};

}  // namespace app_lib::json
