/*
 * Loads and saves the settings, snippets, dictionary and account summary as JSON files in the data
 * directory. A save turns its record into text, and write_store_text() then checks the size and
 * the file already there before replacing it. A load goes through read_store() and takes a
 * fallback when that gives no value; load_settings() and load_auth_state() also repair what they
 * read and may save it again. Both directions share one limit, so a save does not leave a file too
 * large for its load.
 */
#include "store/settings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "base/build_settings.h"
#include "base/random.h"

namespace app_lib::store::settings {
namespace fs = std::filesystem;
using state::AuthState;
using state::DictionaryEntry;
using state::Settings;
using state::SnippetEntry;

namespace {

constexpr std::string_view kSettingsLog = "app_lib::settings";
constexpr std::string_view current_model = "parakeet-tdt-0.6b";
constexpr std::string_view whitespace = " \t\n\r\f\v";

// The result points into `text`, so it must not outlive it. With " Shift " the first kept index is
// 1 and the last 5, giving 5 - 1 + 1 = 5 characters.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(whitespace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(whitespace) - first + 1);
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

bool is_retired_model(std::string_view model) {
    return model == "tiny" || model == "base" || model == "small" || model == "medium";
}

// Looks for words anywhere in the whole text, so it may say yes where nothing changes: "Alt+Space"
// passes, yet each of its pieces comes back as it was.
bool hotkey_needs_migration(std::string_view hotkey) {
    const auto has = [&](std::string_view part) { return hotkey.find(part) != std::string_view::npos; };
    if (has("CmdOrCtrl") || has("Cmd") || (has("Ctrl") && !has("Control")) ||
        (has("Shift") && !has("ShiftLeft") && !has("ShiftRight"))) {
        return true;
    }
    return has("Alt") && !has("AltGr");
}

std::string migrate_hotkey_piece(std::string_view piece) {
    struct Rename {
        std::string_view from, to;
    };
    // Matched against a whole piece, case included, so a piece already in the new form, such as
    // "ShiftLeft", is not renamed a second time.
    static constexpr Rename renames[] = {
        {"CmdOrCtrl", "MetaLeft"}, {"Cmd", "MetaLeft"},     {"Command", "MetaLeft"},    {"Meta", "MetaLeft"},
        {"Super", "MetaLeft"},     {"Ctrl", "ControlLeft"}, {"Control", "ControlLeft"}, {"Shift", "ShiftLeft"},
        {"Option", "Alt"},         {"Return", "Enter"},     {"Esc", "Escape"},          {"Up", "ArrowUp"},
        {"Down", "ArrowDown"},     {"Left", "ArrowLeft"},   {"Right", "ArrowRight"},
    };
    for (const auto& r : renames) {
        if (piece == r.from) return std::string(r.to);
    }
    // A lone letter becomes a key id, "a" giving "KeyA"; a digit falls through unchanged. The
    // casts matter because isalpha() and toupper() are undefined for negative char values.
    if (piece.size() == 1 && std::isalpha(static_cast<unsigned char>(piece[0]))) {
        return "Key" + std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(piece[0]))));
    }
    return std::string(piece);
}

// A save may replace what is at `file` when it is absent or a file of at most `limit` bytes the load
// can read; a directory passes too, as no rename replaces one. Anything else is someone's file that
// the program never read.
Status check_replaceable(const fs::path& file, std::size_t limit) {
    auto there = paths::open_regular_file(file, limit);
    if (there || there.error().code == paths::ReadError::Absent) return {};
    // symlink_status() looks at a link itself, so a link to a directory does not pass as one. If
    // the query fails, the type is not a directory either and the save is refused.
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(file, ec))) return {};
    return fail(fmt::format("{} is there but could not be read ({}); it is kept as it is", paths::path_text(file),
                            there.error().text));
}

Status save_record(const fs::path& file, const json::Json& value, std::string_view write_text) {
    return write_store(file, value, {"Failed to serialize: ", write_text});
}

}  // namespace

fs::path settings_path() { return data_dir() / "settings.json"; }
fs::path snippets_path() { return data_dir() / "snippets.json"; }
fs::path dictionary_path() { return data_dir() / "dictionary.json"; }
fs::path auth_state_path() { return data_dir() / "auth.json"; }

Status write_store(const fs::path& file, const json::Json& value, SaveFailureTexts texts, std::size_t limit) {
    std::string text;
    // The text is complete before the disk is touched: an exception here becomes a failed Status
    // and leaves the old file in place.
    try {
        text = json::to_pretty(value);
    } catch (const std::exception& e) {
        return fail(std::string(texts.serialize) + e.what());
    }
    return write_store_text(file, text, texts.write, limit);
}

Status write_store_text(const fs::path& file, std::string_view text, std::string_view write_failure,
                        std::size_t limit) {
    if (auto made = paths::ensure_private_dir(file.parent_path()); !made) {
        return fail("Failed to create config dir: " + made.error());
    }
    // A text of exactly `limit` bytes still passes; one byte more is refused before the file is
    // looked at.
    if (text.size() > limit) {
        return fail(fmt::format("{}{} bytes, more than the {} the file may hold", write_failure, text.size(), limit));
    }
    if (auto replaceable = check_replaceable(file, limit); !replaceable) {
        return fail(std::string(write_failure) + replaceable.error());
    }
    if (auto written = paths::replace_file(file, text); !written) {
        return fail(std::string(write_failure) + written.error());
    }
    return {};
}

void set_aside_unread(const fs::path& file, const paths::ReadFailure& failure, std::string_view target) {
    if (failure.code == paths::ReadError::Absent) return;
    if (failure.code == paths::ReadError::Damaged) {
        (void)paths::set_aside_damaged(file, target);
        return;
    }
    log::write(log::Level::Warn, target, fmt::format("Cannot read {}: {}", paths::path_text(file), failure.text));
    // When the move fails the file stays where it is, and check_replaceable() then refuses saves
    // over it for as long as it cannot be opened.
    if (!paths::set_aside_damaged(file, target, "unreadable")) {
        log::write(
            log::Level::Warn, target,
            fmt::format("{} is kept as it is: no save replaces it while it cannot be read", paths::path_text(file)));
    }
}

Settings load_settings() {
    Settings settings = read_store<Settings>(settings_path(), kSettingsLog, "Corrupted settings JSON, using defaults: ")
                            .value_or(Settings::defaults());
    // Changed in memory only: without a hotkey migration below, the old name stays on disk and is
    // replaced again at the next load.
    if (is_retired_model(settings.model)) settings.model = current_model;
    std::string hotkey = migrate_hotkey(settings.hotkey);
    // Compares the texts instead of asking whether migration ran, so "Alt+Space" causes no write
    // at each load. A failed save is ignored: the caller still gets the new hotkey, and the next
    // load migrates again.
    if (hotkey != settings.hotkey) {
        log::info(kSettingsLog, "Migrated hotkey '{}' \u2192 '{}'", settings.hotkey, hotkey);
        settings.hotkey = std::move(hotkey);
        (void)save_settings(settings);
    }
    return settings;
}

Status save_settings(const Settings& settings) {
    return save_record(settings_path(), state::to_json(settings), "Failed to write settings: ");
}

// A stored empty list is a value too, so the defaults do not come back for someone who removed
// every snippet.
std::vector<SnippetEntry> load_snippets() {
    return read_store<std::vector<SnippetEntry>>(snippets_path(), kSettingsLog, "Corrupted snippets JSON, resetting: ")
        .value_or(default_snippets());
}

Status save_snippets(const std::vector<SnippetEntry>& snippets) {
    return save_record(snippets_path(), state::to_json(snippets), "Failed to write snippets: ");
}

std::vector<DictionaryEntry> load_dictionary() {
    return read_store<std::vector<DictionaryEntry>>(dictionary_path(), kSettingsLog,
                                                    "Corrupted dictionary JSON, resetting: ")
        .value_or(std::vector<DictionaryEntry>{});
}

Status save_dictionary(const std::vector<DictionaryEntry>& dictionary) {
    return save_record(dictionary_path(), state::to_json(dictionary), "Failed to write dictionary: ");
}

AuthState load_auth_state() {
    auto loaded = read_store<AuthState>(auth_state_path(), kSettingsLog, "Corrupted auth JSON, resetting: ");
    AuthState auth = loaded ? std::move(*loaded) : AuthState::locked(new_device_id());
    // Repairs a stored record whose id is empty or only whitespace, and saves it so that the next
    // load finds the same id. The fallback above already has an id and is not written here.
    if (is_blank(auth.device_id)) {
        auth.device_id = new_device_id();
        (void)save_auth_state(auth);
    }
    return auth;
}

Status save_auth_state(const AuthState& auth) {
    return save_record(auth_state_path(), state::to_json(auth), "Failed to write auth state: ");
}

std::string migrate_hotkey(std::string_view hotkey) {
    if (!hotkey_needs_migration(hotkey)) return std::string(hotkey);
    std::string migrated;
    for (std::size_t start = 0;;) {
        // For "Ctrl + a" the first '+' is at 5, giving "Ctrl " and then " a", which trim and
        // rename to "ControlLeft+KeyA". On the last piece `plus` is npos, and substr() cuts the
        // oversized length at the end of the text.
        const std::size_t plus = hotkey.find('+', start);
        // `start` is 0 only for the first piece, so separators are kept even around empty pieces:
        // "Ctrl++" becomes "ControlLeft++".
        if (start > 0) migrated += '+';
        migrated += migrate_hotkey_piece(trim(hotkey.substr(start, plus - start)));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    return migrated;
}

std::vector<SnippetEntry> default_snippets() {
    return {
        {"my email address", build::support_email},
        {"my signature", "Best regards,\n[Your Name]"},
    };
}

// Differs from call to call, so a caller that needs a stable id must store the result.
std::string new_device_id() { return random::uuid_v4(); }

}  // namespace app_lib::store::settings
