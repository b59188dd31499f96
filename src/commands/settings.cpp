#include "commands/settings.h"

#include <chrono>
#include <future>
#include <optional>
#include <utility>

#include <fmt/ranges.h>

#include "base/log.h"
#include "commands/context.h"
#include "commands/dispatch.h"
#include "commands/hotkey.h"
#include "commands/indic.h"
#include "commands/model.h"
#include "commands/recording.h"
#include "store/history.h"
#include "store/saves.h"

namespace app_lib::commands {

namespace {

using json::Json;

// What a beam-search change loads: taken under the lock, loaded after it is released.
struct Rebuild {
    std::string model;
    bool beam_search = false;
    std::uint64_t ticket = 0;
};

// Rebuilds the recognizer after a beam-search change, without holding the state lock; the loaded
// one stays when loading fails, and a newer rebuild or download wins over this one.
void rebuild_recognizer(Context& ctx, const Rebuild& rebuild) {
    dictation::transcribe::SpeechModels& models = ctx.speech_models;
    if (!models.exists(rebuild.model)) return;
    auto loaded = models.load(rebuild.model, rebuild.beam_search);
    if (loaded) {
        if (install_recognizer(ctx, rebuild.ticket, std::move(*loaded))) {
            log::info(kCommandsLog, "Recognizer rebuilt (beam_search={})", rebuild.beam_search);
        }
        return;
    }
    log::error(kCommandsLog, "Failed to rebuild recognizer: {}", loaded.error());
    if (!rebuild.beam_search) return;
    if (auto greedy = models.load(rebuild.model, false)) {
        if (install_recognizer(ctx, rebuild.ticket, std::move(*greedy))) {
            log::info(kCommandsLog, "Recognizer rebuilt with greedy search (fallback)");
        }
    }
}

void warm_indic_after_update(Context& ctx) {
    auto spawned = ctx.tasks.run([&ctx] { (void)warm_indic_when_ready(ctx); });
    if (!spawned) log::warn(kCommandsLog, "Failed to warm Gujarati engine: {}", spawned.error());
}

template <class T>
Result<T> copy_field(Context& ctx, T store::state::AppState::*field) {
    store::state::Lock locked(*ctx.state);
    return (*locked).*field;
}

}  // namespace

Status apply_launch_at_login(Context& ctx, bool launch_at_login) {
    if (!ctx.platform.login_item) return fail("no login item service");
    return launch_at_login ? ctx.platform.login_item->enable() : ctx.platform.login_item->disable();
}

Result<store::state::Settings> get_settings(Context& ctx) { return copy_field(ctx, &store::state::AppState::settings); }

Result<std::vector<store::state::SnippetEntry>> get_snippets(Context& ctx) {
    return copy_field(ctx, &store::state::AppState::snippets);
}

Result<std::vector<store::state::DictionaryEntry>> get_dictionary(Context& ctx) {
    return copy_field(ctx, &store::state::AppState::dictionary);
}

// The entries' handles are copied under the lock, their texts after it.
Result<std::vector<store::state::TranscriptionEntry>> get_history(Context& ctx) {
    return store::state::values(ctx.state->with([](const store::state::AppState& s) { return s.history; }));
}

namespace {

Result<store::state::Settings> merged_settings(const store::state::Settings& settings, const Json& partial) {
    auto merged = json::merge_objects(store::state::to_json(settings), partial);
    if (!merged) return fail("Invalid settings: " + merged.error());
    auto next = store::state::from_json_value<store::state::Settings>(*merged);
    if (!next) return fail("Invalid settings: " + next.error());
    // A file may hold a negative retention (it keeps all); a change to one is refused.
    if (partial.contains("historyRetentionDays") && next->history_retention_days < 0) {
        return fail(fmt::format("Invalid settings: invalid value: integer `{}`, expected 0 or more days",
                                next->history_retention_days));
    }
    return std::move(*next);
}

// Keys of `partial` that change nothing: neither a settings key (or its older name) nor one of the
// older names that only trigger a step.
void log_unknown_keys(const Json& partial) {
    if (!partial.is_object()) return;
    std::vector<std::string> unknown;
    for (const auto& [key, value] : partial.items()) {
        if (!store::state::record_table<store::state::Settings>().reads(key) && key != "beam_search" &&
            key != "onboarding_complete") {
            unknown.push_back(key);
        }
    }
    if (!unknown.empty()) {
        log::warn(kCommandsLog, "update_settings ignores keys that are not settings: {}", fmt::join(unknown, ", "));
    }
}

// Prunes the history to a retention just set (0 keeps all); the pruned list is saved after the saves
// asked for before it.
void apply_retention(Context& ctx, std::int64_t retention_days) {
    MutexLock changing(ctx.stores->history);
    store::state::Lock locked(*ctx.state);
    store::history::prune_history(locked->history, retention_days, std::chrono::system_clock::now(),
                                  [&ctx](const store::history::History& pruned) {
                                      ctx.history_writer->save(pruned, store::history::report_pruned_save);
                                  });
}

}  // namespace

Status update_settings(Context& ctx, const Json& partial) {
    log_unknown_keys(partial);
    const bool has_retention = partial.contains("historyRetentionDays");
    const bool has_beam = partial.contains("beamSearch") || partial.contains("beam_search");
    const bool has_onboarding = partial.contains("onboardingComplete") || partial.contains("onboarding_complete");
    bool hotkey_changed = false;
    bool warm = false;
    std::optional<Rebuild> rebuild;
    std::int64_t retention_days = 0;
    bool launch_at_login = false;
    {
        store::state::Store<store::state::Settings>& store = ctx.stores->settings;
        MutexLock changing(store.changing());
        // Kept only once stored: after a failed save the settings stay what the file holds.
        auto changed = store.change(
            *ctx.state, [&](const store::state::AppState& s) { return merged_settings(s.settings, partial); },
            [&](store::state::AppState& s, store::state::Settings next) {
                const store::state::Settings old = std::exchange(s.settings, std::move(next));
                const store::state::Settings& now = s.settings;
                if (has_beam) rebuild = Rebuild{now.model, now.beam_search, take_model_ticket(ctx)};
                hotkey_changed = now.hotkey != old.hotkey;
                warm = (now.language == "gujarati" && now.language != old.language) || now.onboarding_complete;
                retention_days = now.history_retention_days;
                launch_at_login = now.launch_at_login;
            });
        if (!changed) return changed;
        // The history is pruned before the windows hear of the change.
        if (has_retention) apply_retention(ctx, retention_days);
        ctx.events.emit(events::Event::SettingsChanged, partial);
        if (has_retention) ctx.events.emit(events::Event::HistoryChanged, nullptr);
        // In the order of the saves: the change lock is still held.
        (void)apply_launch_at_login(ctx, launch_at_login);
    }
    if (rebuild) rebuild_recognizer(ctx, *rebuild);
    if (hotkey_changed) (void)sync_hotkey_listener(ctx);
    if (has_onboarding) (void)sync_hotkey_listener(ctx);
    if (warm) warm_indic_after_update(ctx);
    return {};
}

namespace {

// Saves one of the text stage's lists and, once saved, replaces it in memory and prepares the text
// stage for it; after a failed save the list stays what the file holds.
template <class Entry>
Status replace_list(Context& ctx, std::vector<Entry> store::state::AppState::*list, std::vector<Entry> entries,
                    store::state::Store<std::vector<Entry>>& store) {
    {
        MutexLock changing(store.changing());
        auto replaced = store.change(
            *ctx.state, [&](const store::state::AppState&) { return Result<std::vector<Entry>>(std::move(entries)); },
            [&](store::state::AppState& s, std::vector<Entry> saved) { s.*list = std::move(saved); });
        if (!replaced) return replaced;
    }
    prepare_text_stage(ctx);
    return {};
}

// Saves the history `change` makes of a copy, and keeps it once saved. The save goes through the
// writer, after the saves asked for before it; the state lock is free while it is written.
template <class Change>
Status change_history(Context& ctx, Change change) {
    MutexLock changing(ctx.stores->history);
    store::history::History changed = ctx.state->with([](auto& s) { return s.history; });
    change(changed);
    if (auto saved = ctx.history_writer->save_and_wait(changed); !saved) return saved;
    ctx.state->with([&](auto& s) { s.history = std::move(changed); });
    return {};
}

}  // namespace

Status update_snippets(Context& ctx, std::vector<store::state::SnippetEntry> entries) {
    if (entries.size() > max_snippets) return fail("Snippets cannot exceed 100 entries");
    return replace_list(ctx, &store::state::AppState::snippets, std::move(entries), ctx.stores->snippets);
}

Status update_dictionary(Context& ctx, std::vector<store::state::DictionaryEntry> entries) {
    if (entries.size() > max_dictionary_entries) return fail("Dictionary cannot exceed 500 entries");
    return replace_list(ctx, &store::state::AppState::dictionary, std::move(entries), ctx.stores->dictionary);
}

Status clear_history(Context& ctx) {
    return change_history(ctx, [](store::history::History& entries) { entries.clear(); });
}

Status delete_history_entry(Context& ctx, const std::string& timestamp) {
    return change_history(
        ctx, [&](store::history::History& entries) { store::history::remove_entries(entries, timestamp); });
}

void register_settings_commands(dispatch::Table& table) {
    table.add("get_settings", &get_settings);
    table.add("update_settings", {"partial"},
              [](Context& ctx, const dispatch::Partial<store::state::Settings>& partial) {
                  return update_settings(ctx, partial.value);
              });
    table.add("get_snippets", &get_snippets);
    table.add("update_snippets", {"entries"}, &update_snippets);
    table.add("get_dictionary", &get_dictionary);
    table.add("update_dictionary", {"entries"}, &update_dictionary);
    table.add("get_history", &get_history);
    table.add("clear_history", &clear_history);
    table.add("delete_history_entry", {"timestamp"}, &delete_history_entry);
}

}  // namespace app_lib::commands
