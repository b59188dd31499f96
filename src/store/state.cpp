#include "store/state.h"

namespace app_lib::store::state {

std::string_view to_string(HotkeyStatus status) {
    switch (status) {
        case HotkeyStatus::Idle: return "idle";
        case HotkeyStatus::Retrying: return "retrying";
        case HotkeyStatus::Active: return "active";
        case HotkeyStatus::Failed: return "failed";
        case HotkeyStatus::AccessibilityRequired: return "accessibility_required";
    }
    return "idle";
}

AppState::AppState(Settings settings_in, AuthState auth_in, std::vector<DictionaryEntry> dictionary_in,
                   std::vector<SnippetEntry> snippets_in, std::vector<TranscriptionEntry> history_in)
    : settings(std::move(settings_in)),
      auth(std::move(auth_in)),
      dictionary(std::move(dictionary_in)),
      snippets(std::move(snippets_in)),
      history(share(std::move(history_in))) {}

}  // namespace app_lib::store::state
