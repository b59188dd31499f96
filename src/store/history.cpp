#include "store/history.h"

#include <algorithm>
#include <memory>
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

constexpr std::string_view kHistoryLog = "app_lib::history";

// Retentions beyond this reach before year 0000, where no entry can be older than the cutoff.
constexpr std::int64_t max_meaningful_days = 4'000'000;

// now minus `days` whole days in the entries' text form; no value when it falls before 0000.
std::optional<std::string> cutoff_text(chr::system_clock::time_point now, std::int64_t days) {
    if (days > max_meaningful_days) return std::nullopt;
    auto cutoff = rfc3339::Instant::from(now);
    cutoff.seconds -= chr::days{days};
    return rfc3339::format_utc(cutoff);
}

// Room for the list's text: each entry's text and its other keys (escapes may ask for more).
std::size_t expected_size(std::span<const state::SharedEntry> entries) {
    std::size_t size = 0;
    for (const auto& entry : entries) size += entry->text.size() + 256;
    return size;
}

// How many of the oldest entries to leave out so that the list fits in `limit` bytes. The newest
// always stays: alone too large, the save refuses it.
std::size_t oldest_beyond_limit(const json::PrettyList& list, std::size_t count, std::size_t limit) {
    std::size_t over = 0;
    while (over + 1 < count && list.size_without(over) > limit) ++over;
    return over;
}

}  // namespace

std::filesystem::path history_path() { return settings::data_dir() / "history.json"; }

Entries load_history(std::size_t limit) {
    return settings::read_store<Entries>(history_path(), kHistoryLog, "Corrupted history JSON, resetting: ", limit)
        .value_or(Entries{});
}

Status save_history(const History& entries, std::size_t limit) {
    const std::size_t skip = entries.size() > max_entries ? entries.size() - max_entries : 0;
    const auto kept = std::span(entries).subspan(skip);
    // Each entry is written on its own: a whole-list value would cost more than the text.
    json::PrettyList list(expected_size(kept));
    try {
        for (const auto& entry : kept) list.add(state::to_json(*entry));
    } catch (const std::exception& e) {
        return fail(std::string("Failed to serialize history: ") + e.what());
    }
    const std::size_t over = oldest_beyond_limit(list, kept.size(), limit);
    if (over > 0) {
        log::warn(kHistoryLog,
                  "The history would pass the {} bytes its file may hold: the oldest {} entries are left out of it",
                  limit, over);
    }
    return settings::write_store_text(history_path(), std::move(list).text(over), "Failed to write history: ", limit);
}

void report_pruned_save(const Status& saved) {
    if (!saved) log::warn(kHistoryLog, "Failed to save pruned history: {}", saved.error());
}

void prune_history(History& entries, std::int64_t retention_days, chr::system_clock::time_point now,
                   const SavePruned& save) {
    if (retention_days <= 0) return;
    const auto cutoff = cutoff_text(now, retention_days);
    if (!cutoff) return;
    const auto removed = std::erase_if(entries, [&](const auto& e) { return e->timestamp < *cutoff; });
    if (removed == 0) return;
    log::info(kHistoryLog, "Pruned {} history entries older than {} days", removed, retention_days);
    if (save) {
        save(entries);
    } else {
        report_pruned_save(save_history(entries));
    }
}

History append_entry(History& entries, state::TranscriptionEntry entry) {
    auto shared = std::make_shared<const state::TranscriptionEntry>(std::move(entry));
    if (entries.size() < max_entries) {
        entries.push_back(std::move(shared));
        return {};
    }
    // The newest are moved into a list of their own; the old one goes back whole, to be freed later.
    History kept;
    kept.reserve(max_entries);
    const auto newest = entries.end() - static_cast<std::ptrdiff_t>(max_entries - 1);
    kept.assign(std::make_move_iterator(newest), std::make_move_iterator(entries.end()));
    kept.push_back(std::move(shared));
    std::swap(kept, entries);
    return kept;
}

std::size_t remove_entries(History& entries, std::string_view timestamp) {
    return std::erase_if(entries, [&](const auto& e) { return e->timestamp == timestamp; });
}

}  // namespace app_lib::store::history
