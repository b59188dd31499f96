// The dictation history in history.json, oldest entry first.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/records.h"

namespace app_lib::store::history {

// The entries as the file holds them; the state holds them shared (state::History).
using Entries = std::vector<state::TranscriptionEntry>;
using state::History;

// Saves write at most the newest this many entries.
inline constexpr std::size_t max_entries = 1000;
// What history.json may hold: max_entries entries of 64 KiB, each room for a ten-minute dictation
// spoken fast (some 3,000 words) several times over. The load reads no more; a save that would
// write more leaves out the oldest entries.
inline constexpr std::size_t file_limit = max_entries * (64u << 10);

std::filesystem::path history_path();

// Never fails: an absent file gives an empty list, a damaged or unreadable one (or one of more than
// `limit` bytes) an empty list and a warning, and is set aside (settings::read_store) so the next
// save does not replace it. A longer list loads whole.
Entries load_history(std::size_t limit = file_limit);

// Writes the newest max_entries of `entries`, and of those, when they would pass `limit` bytes, the
// newest that fit (logged). A newest entry too large alone is refused.
Status save_history(const History& entries, std::size_t limit = file_limit);

// How a pruned list is saved (empty: at once), and the log line of a failed save.
using SavePruned = std::function<void(const History&)>;
void report_pruned_save(const Status& saved);

// With a retention above 0, removes the entries stamped before now minus that many days (text
// comparison with the cutoff in the entries' own form) and saves when any went.
void prune_history(History& entries, std::int64_t retention_days,
                   std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
                   const SavePruned& save = {});

// Appends `entry` and drops the oldest entries beyond max_entries. Returns what holds the dropped
// ones, for the caller to free once it no longer holds the list's lock: a long list takes
// milliseconds to free.
[[nodiscard]] History append_entry(History& entries, state::TranscriptionEntry entry);

// Removes every entry whose timestamp equals `timestamp` byte for byte; returns how many went.
std::size_t remove_entries(History& entries, std::string_view timestamp);

}  // namespace app_lib::store::history
