#include "commands/dispatch.h"

#include <exception>

#include <fmt/format.h>

#include "base/runtime.h"
#include "commands/auth.h"
#include "commands/context.h"
#include "commands/hotkey.h"
#include "commands/indic.h"
#include "commands/llm.h"
#include "commands/model.h"
#include "commands/recording.h"
#include "commands/settings.h"

namespace app_lib::dispatch {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

Args::Args(std::string command, json::Json value, bool bytes)
    : command_(std::move(command)), value_(std::move(value)), bytes_(bytes) {}

Args Args::from_json(std::string command, json::Json value) { return Args(std::move(command), std::move(value), false); }

Args Args::from_bytes(std::string command) { return Args(std::move(command), nullptr, true); }

Result<const json::Json*> Args::find(std::string_view key) const {
    if (bytes_) {
        return fail(invalid_args_text(
            key, command_,
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key)));
    }
    if (value_.is_object()) {
        auto it = value_.find(key);
        if (it != value_.end()) return &*it;
    }
    return fail(invalid_args_text(key, command_, fmt::format("command {} missing required key {}", command_, key)));
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
    if (!bytes_ && (!value_.is_object() || !value_.contains(key) || value_.at(key).is_null())) {
        return std::optional<std::string>();
    }
    auto value = get<std::string>(key);
    if (!value) return fail(value.error());
    return std::optional<std::string>(std::move(*value));
}

void Table::add(std::string name, Command command) { commands_.emplace(std::move(name), std::move(command)); }

const Command* Table::find(std::string_view name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
}

Table build_table() {
    Table table;
    commands::register_settings_commands(table);
    commands::register_auth_commands(table);
    commands::register_hotkey_commands(table);
    commands::register_model_commands(table);
    commands::register_recording_commands(table);
    commands::register_llm_commands(table);
    commands::register_indic_commands(table);
    return table;
}

Dispatcher::Dispatcher(Table table, commands::Context& context, runtime::TaskRunner& runner)
    : table_(std::move(table)), context_(context), runner_(runner) {}

void Dispatcher::dispatch(std::string_view command, Args args, Reply reply) {
    const Command* found = table_.find(command);
    if (!found) {
        reply(fail(not_found_text(command)));
        return;
    }
    runner_.spawn([this, found, name = std::string(command), args = std::move(args), reply = std::move(reply)] {
        Answer answer;
        try {
            answer = (*found)(context_, args);
        } catch (const std::exception& e) {
            answer = fail(fmt::format("Command {} failed: {}", name, e.what()));
        }
        reply(std::move(answer));
    });
}

}  // namespace app_lib::dispatch
