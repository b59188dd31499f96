// The settings, list and history commands.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "commands/context.h"
#include "store/records.h"

namespace app_lib::commands::dispatch {
class Table;
}

namespace app_lib::commands {

inline constexpr std::size_t max_snippets = 100;
inline constexpr std::size_t max_dictionary_entries = 500;

Result<store::state::Settings> get_settings(Context& ctx);
// Merges `partial` (an object of changed keys) into the settings, saves them and tells every window.
Status update_settings(Context& ctx, const json::Json& partial);
Result<std::vector<store::state::SnippetEntry>> get_snippets(Context& ctx);
Status update_snippets(Context& ctx, std::vector<store::state::SnippetEntry> entries);
Result<std::vector<store::state::DictionaryEntry>> get_dictionary(Context& ctx);
Status update_dictionary(Context& ctx, std::vector<store::state::DictionaryEntry> entries);
Result<std::vector<store::state::TranscriptionEntry>> get_history(Context& ctx);
Status clear_history(Context& ctx);
Status delete_history_entry(Context& ctx, const std::string& timestamp);

// Switches the login item on or off; the error is the login item's.
Status apply_launch_at_login(Context& ctx, bool launch_at_login);

void register_settings_commands(dispatch::Table& table);

}  // namespace app_lib::commands
