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

namespace app_lib::settings {

using paths::config_dir;
using paths::models_dir;

std::filesystem::path settings_path();
std::filesystem::path snippets_path();
std::filesystem::path dictionary_path();
std::filesystem::path auth_state_path();

// Loads never fail: a missing or unreadable file gives the fallback silently, a damaged one the
// fallback and a warning; neither is written back.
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
// `limit` bytes (the most the store's load reads) is refused and the file kept as it is.
Status write_store(const std::filesystem::path& file, const json::Json& value, SaveFailureTexts texts,
                   std::size_t limit = paths::small_file_limit);

// The record stored in `file`; no value when the file is unreadable (silently) or damaged: not
// UTF-8, larger than `limit` (what the store's save writes at most), or not the record (then
// logging `corrupted_prefix` and the reader's error as a warning under `target`). A damaged file
// with content is set aside.
template <class T>
std::optional<T> read_store(const std::filesystem::path& file, std::string_view target,
                            std::string_view corrupted_prefix, std::size_t limit = paths::small_file_limit) {
    auto text = paths::read_text_file(file, limit);
    if (!text) {
        if (text.error().damaged) paths::set_aside_damaged(file, target);
        return std::nullopt;
    }
    auto value = state::from_json_text<T>(*text);
    if (!value) {
        log::write(log::Level::Warn, target, std::string(corrupted_prefix) + value.error());
        if (!text->empty()) paths::set_aside_damaged(file, target);
        return std::nullopt;
    }
    return std::move(*value);
}

}  // namespace app_lib::settings
