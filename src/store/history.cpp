#include "store/history.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "base/json.h"
#include "base/log.h"
#include "base/rfc3339.h"
#include "store/settings.h"

namespace app_lib::store::history {
namespace chr = std::chrono;

namespace {

constexpr std::string_view target = "app_lib::history";

// Retentions beyond this reach before year 0000, where no entry can be older than the cutoff.
constexpr std::int64_t max_meaningful_days = 4'000'000;

// now minus `days` whole days in the entries' text form; no value when it falls before 0000.
std::optional<std::string> cutoff_text(chr::system_clock::time_point now, std::int64_t days) {
    if (days > max_meaningful_days) return std::nullopt;
    auto cutoff = rfc3339::Instant::from(now);
    cutoff.seconds -= chr::days{days};
    return rfc3339::format_utc(cutoff);
}

// No less than what an entry takes in the saved list: every byte of its two texts written as
// "\u00XX", and room for the keys, the numbers and the indentation.
std::size_t listed_size_bound(const state::TranscriptionEntry& entry) {
    return 6 * (entry.text.size() + entry.timestamp.size()) + 256;
}

// What an entry takes in the saved list: a list's text is 2 bytes ("[]") and those of its entries.
std::size_t listed_size(const json::Json& entry) { return json::to_pretty(json::Json::array({entry})).size() - 2; }

// How many of the oldest entries of `list` (the JSON of `entries`) to leave out so that it fits in
// file_limit. The newest always stays: alone too large, the save refuses it.
std::size_t oldest_beyond_limit(std::span<const state::TranscriptionEntry> entries, const json::Json& list) {
    std::size_t bound = 2;
    for (const auto& entry : entries) bound += listed_size_bound(entry);
    if (bound <= file_limit) return 0;
    std::vector<std::size_t> sizes;
    std::size_t total = 2;
    for (const auto& item : list) total += sizes.emplace_back(listed_size(item));
    std::size_t over = 0;
    while (total > file_limit && over + 1 < sizes.size()) total -= sizes[over++];
    return over;
}

}  // namespace

std::filesystem::path history_path() { return settings::data_dir() / "history.json"; }

Entries load_history() {
    return settings::read_store<Entries>(history_path(), target, "Corrupted history JSON, resetting: ", file_limit)
        .value_or(Entries{});
}

Status save_history(const Entries& entries) {
    const std::size_t skip = entries.size() > max_entries ? entries.size() - max_entries : 0;
    const auto kept = std::span(entries).subspan(skip);
    json::Json list = json::Json::array();
    for (const auto& entry : kept) list.push_back(state::to_json(entry));
    if (const std::size_t over = oldest_beyond_limit(kept, list); over > 0) {
        log::warn(target,
                  "The history would pass the {} bytes its file may hold: the oldest {} entries are left out of it",
                  file_limit, over);
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(over));
    }
    return settings::write_store(history_path(), list, {"Failed to serialize history: ", "Failed to write history: "},
                                 file_limit);
}

void report_pruned_save(const Status& saved) {
    if (!saved) log::warn(target, "Failed to save pruned history: {}", saved.error());
}

void prune_history(Entries& entries, std::int64_t retention_days, chr::system_clock::time_point now,
                   const SavePruned& save) {
    if (retention_days <= 0) return;
    const auto cutoff = cutoff_text(now, retention_days);
    if (!cutoff) return;
    const auto removed = std::erase_if(entries, [&](const auto& e) { return e.timestamp < *cutoff; });
    if (removed == 0) return;
    log::info(target, "Pruned {} history entries older than {} days", removed, retention_days);
    if (save) {
        save(entries);
    } else {
        report_pruned_save(save_history(entries));
    }
}

void append_entry(Entries& entries, state::TranscriptionEntry entry) {
    entries.push_back(std::move(entry));
    if (entries.size() > max_entries) {
        entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(max_entries));
    }
}

std::size_t remove_entries(Entries& entries, std::string_view timestamp) {
    return std::erase_if(entries, [&](const auto& e) { return e.timestamp == timestamp; });
}

}  // namespace app_lib::store::history
