// The data directory's JSON stores: settings, snippets, dictionary and the account summary.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/dirs.h"
#include "base/files.h"
#include "base/log.h"
#include "base/result.h"
#include "store/records.h"

namespace app_lib::store::settings {

using paths::data_dir;
using paths::models_dir;

std::filesystem::path settings_path();
std::filesystem::path snippets_path();
std::filesystem::path dictionary_path();
std::filesystem::path auth_state_path();

// Loads never fail: a missing file gives the fallback silently; a damaged or unreadable one the
// fallback and a warning, and is set aside (read_store); no fallback is written back.
state::Settings load_settings();
std::vector<state::SnippetEntry> load_snippets();
std::vector<state::DictionaryEntry> load_dictionary();
state::AuthState load_auth_state();

Status save_settings(const state::Settings& settings);
Status save_snippets(const std::vector<state::SnippetEntry>& snippets);
Status save_dictionary(const std::vector<state::DictionaryEntry>& dictionary);
Status save_auth_state(const state::AuthState& auth);

// An accelerator with the older modifier words in key-id form, e.g. "CmdOrCtrl+Shift+Space"
// becomes "MetaLeft+ShiftLeft+Space"; other texts are returned unchanged.
std::string migrate_hotkey(std::string_view hotkey);

std::vector<state::SnippetEntry> default_snippets();

// A random version-4 UUID, 36 lower-case characters.
std::string new_device_id();

// The texts a store's save puts before the underlying error.
struct SaveFailureTexts {
    std::string_view serialize;  // e.g. "Failed to serialize: "
    std::string_view write;      // e.g. "Failed to write settings: "
};

// Creates the data directory and replaces `file` with `value` as pretty JSON. A text of more than
// `limit` bytes (the most the store's load reads) is refused and the file kept as it is; so is a
// save over a file there that the load could not read (one it could not move aside).
Status write_store(const std::filesystem::path& file, const json::Json& value, SaveFailureTexts texts,
                   std::size_t limit = paths::small_file_limit);
// write_store() of a value already written as text.
Status write_store_text(const std::filesystem::path& file, std::string_view text, std::string_view write_failure,
                        std::size_t limit);

// After a failed read of a store: nothing for an absent file; a damaged or unreadable one is set
// aside, the unreadable one's reason logged at WARN under `target`, and one that cannot be moved is
// said to be kept.
void set_aside_unread(const std::filesystem::path& file, const paths::ReadFailure& failure, std::string_view target);

// The record stored in `file`; no value when the file is absent (silently), unreadable or damaged:
// not UTF-8, larger than `limit` (what the store's save writes at most), or not the record (then
// logging `corrupted_prefix` and the reader's error as a warning under `target`). An unreadable or
// damaged file with content is set aside.
template <class T>
std::optional<T> read_store(const std::filesystem::path& file, std::string_view target,
                            std::string_view corrupted_prefix, std::size_t limit = paths::small_file_limit) {
    auto text = paths::read_text_file(file, limit);
    if (!text) {
        set_aside_unread(file, text.error(), target);
        return std::nullopt;
    }
    auto value = state::from_json_text<T>(*text);
    if (!value) {
        log::write(log::Level::Warn, target, std::string(corrupted_prefix) + value.error());
        if (!text->empty()) (void)paths::set_aside_damaged(file, target);
        return std::nullopt;
    }
    return std::move(*value);
}

}  // namespace app_lib::store::settings
