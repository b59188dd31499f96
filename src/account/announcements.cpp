/*
 * Remembers which announcements were dismissed, as a JSON list of ids in the data directory, and
 * defines the JSON field names of an announcement. A dismissal loads the list, appends the id and
 * writes the whole list back. Fetching ignores its argument and returns an empty list.
 */
#include "account/announcements.h"

#include <algorithm>

#include "base/dirs.h"
#include "base/files.h"
#include "base/mutex.h"
#include "store/records.h"
#include "store/settings.h"

namespace app_lib::account::announcements {

std::vector<Announcement> fetch_announcements(std::string_view) { return {}; }

std::filesystem::path seen_path() { return paths::data_dir() / "announcements_seen.json"; }

std::vector<std::string> load_seen() {
    auto text = paths::read_utf8_file(seen_path());
    // A file that cannot be read or parsed counts as an empty list, so callers get no error and
    // the next dismissal writes a new list.
    if (!text) return {};
    auto seen = store::state::from_json_text<std::vector<std::string>>(*text);
    if (!seen) return {};
    return std::move(*seen);
}

Status save_seen(const std::vector<std::string>& seen) {
    return store::settings::write_store(seen_path(), json::Json(seen),
                                        {"Failed to serialize: ", "Failed to write seen list: "});
}

Status dismiss(std::string_view id) {
    // The limit is in bytes, not characters, and is checked before the lock and the file are
    // touched.
    if (id.size() > max_id_bytes) {
        return fail("Announcement id is too long: " + std::to_string(id.size()) + " bytes, at most " +
                    std::to_string(max_id_bytes) + " allowed");
    }
    // One lock for all callers in the process covers load, append and save together; otherwise two
    // dismissals could start from the same list and the later save would lose the other's id.
    static Mutex one_at_a_time(Mutex::Hold::AcrossWaits);
    MutexLock lock(one_at_a_time);
    std::vector<std::string> seen = load_seen();
    // Dismissing an id again succeeds without writing.
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) return {};
    seen.emplace_back(id);
    return save_seen(seen);
}

}  // namespace app_lib::account::announcements

namespace app_lib::json {

const Record<account::announcements::Announcement>& RecordOf<account::announcements::Announcement>::table() {
    using account::announcements::Announcement;
    static const Record<Announcement> record{
        "Announcement",
        {written("id", &Announcement::id), written("title", &Announcement::title), written("body", &Announcement::body),
         written("minVersion", &Announcement::min_version), written("maxVersion", &Announcement::max_version)}};
    return record;
}

}  // namespace app_lib::json
