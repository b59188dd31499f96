/*
 * Gives each hotkey status its text and builds the application state from the loaded stores.
 */
#include "store/state.h"

#include <array>

namespace app_lib::store::state {

namespace {

// Indexed by the enum's value, so its order must follow HotkeyStatus.
constexpr std::array<std::string_view, 5> hotkey_status_texts{"idle", "retrying", "active", "failed",
                                                              "accessibility_required"};

}  // namespace

std::string_view to_string(HotkeyStatus status) { return hotkey_status_texts[static_cast<std::size_t>(status)]; }

std::span<const std::string_view> hotkey_status_names() { return hotkey_status_texts; }

// Parameters are taken by value and moved on; fields not listed here start from their initialisers
// in the class.
AppState::AppState(Settings settings_in, AuthState auth_in, std::vector<DictionaryEntry> dictionary_in,
                   std::vector<SnippetEntry> snippets_in, std::vector<TranscriptionEntry> history_in)
    : settings(std::move(settings_in)),
      auth(std::move(auth_in)),
      dictionary(std::move(dictionary_in)),
      snippets(std::move(snippets_in)),
      history(share(std::move(history_in))) {}

}  // namespace app_lib::store::state
