/*
 * Routes a named request from the page to its registered command and sends the answer back through
 * a callback. The request's arguments are screened for depth when they are wrapped, and keys are
 * looked up in them only once the command runs. A dispatch checks the name first, then that
 * screening, and only then hands the work to the task runner, so the two early refusals cost no
 * task. Tasks read one table concurrently through const methods, which is why registration is
 * finished before the dispatcher takes the table over.
 */
#include "commands/dispatch.h"

#include <exception>
#include <memory>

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

namespace app_lib::commands::dispatch {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

Args::Args(std::string command, json::Json value, bool bytes)
    : command_(std::move(command)), value_(std::move(value)), bytes_(bytes) {}

namespace {

// The first argument (by key, or "args" for a value that is not an object) the strict reader would refuse
// for its depth.
std::optional<std::string> too_deep_argument(const json::Json& value) {
    // The limit itself is refused: with a limit of 128, depth 127 passes and 128 does not. Each
    // argument is measured alone, so the object holding them adds no level.
    const auto limit = static_cast<std::size_t>(json::max_depth);
    if (!value.is_object()) {
        return json::nesting_depth(value) >= limit ? std::optional<std::string>("args") : std::nullopt;
    }
    for (const auto& [key, item] : value.items()) {
        if (json::nesting_depth(item) >= limit) return key;
    }
    return std::nullopt;
}

}  // namespace

Args Args::from_json(std::string command, json::Json value) {
    // Measured while the value is still the caller's. When refused, the value is dropped and null
    // is kept, so dispatch must test refusal() before any key is bound.
    auto too_deep = too_deep_argument(value);
    if (!too_deep) return Args(std::move(command), std::move(value), false);
    Args refused(command, nullptr, false);
    refused.refusal_ = invalid_args_text(*too_deep, command, "recursion limit exceeded");
    return refused;
}

Args Args::from_bytes(std::string command) { return Args(std::move(command), nullptr, true); }

// The pointer leads into value_, so it is good only while this Args lives. A key holding null
// counts as found; a payload that is not an object is reported as a missing key.
Result<const json::Json*> Args::find(std::string_view key) const {
    if (bytes_) {
        return fail(invalid_args_text(
            key, command_,
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_,
                        key)));
    }
    if (value_.is_object()) {
        auto it = value_.find(key);
        if (it != value_.end()) return &*it;
    }
    return fail(invalid_args_text(key, command_, fmt::format("command {} missing required key {}", command_, key)));
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
    // A bytes payload skips this shortcut on purpose, so it fails in get() instead of passing for
    // an absent argument. The contains() test has to precede at(), which throws on a missing key.
    if (!bytes_ && (!value_.is_object() || !value_.contains(key) || value_.at(key).is_null())) {
        return std::optional<std::string>();
    }
    auto value = get<std::string>(key);
    if (!value) return fail(value.error());
    return std::optional<std::string>(std::move(*value));
}

// Map nodes do not move when others are added, so the pointer stays usable for as long as the
// table keeps the entry.
const Command* Table::find(std::string_view name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second.run;
}

const Signature* Table::signature(std::string_view name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second.signature;
}

void Table::on_refused(std::string error, RefusalObserver observer) {
    refusal_observers_.emplace(std::move(error), std::move(observer));
}

void Table::notify_refused(commands::Context& ctx, std::string_view error) const {
    // The whole error text must match. Equal keys in a multimap keep their insertion order, which
    // gives observers theirs.
    auto [begin, end] = refusal_observers_.equal_range(error);
    for (auto it = begin; it != end; ++it) it->second(ctx);
}

std::vector<std::string> Table::names() const {
    std::vector<std::string> out;
    for (const auto& [name, entry] : commands_) out.push_back(name);
    return out;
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

// Context and runner are held by reference and must outlive the dispatcher.
Dispatcher::Dispatcher(Table table, commands::Context& context, runtime::TaskRunner& runner)
    : table_(std::move(table)), context_(context), runner_(runner) {}

void Dispatcher::dispatch(std::string_view command, Args args, Reply reply) {
    const Command* found = table_.find(command);
    if (!found) {
        reply(fail(not_found_text(command)));
        return;
    }
    if (args.refusal()) {
        reply(fail(*args.refusal()));
        return;
    }
    // Shared because both the task and the failed start below need the reply.
    auto shared_reply = std::make_shared<Reply>(std::move(reply));
    // The name is copied because the caller's view may be gone when the task runs. The task also
    // uses this object and its table, so the dispatcher must outlive its tasks.
    auto spawned = runner_.run([this, found, name = std::string(command), args = std::move(args), shared_reply] {
        Answer answer;
        try {
            answer = (*found)(context_, args);
        } catch (const std::exception& e) {
            // A thrown exception becomes an ordinary refusal, so the page still gets an answer.
            answer = fail(fmt::format("Command {} failed: {}", name, e.what()));
        }
        // Has to come before the reply, which moves the answer away.
        if (!answer) table_.notify_refused(context_, answer.error());
        (*shared_reply)(std::move(answer));
    });
    // Answered on the caller's thread, without telling the observers.
    if (!spawned) (*shared_reply)(fail(fmt::format("Command {} failed: {}", command, spawned.error())));
}

}  // namespace app_lib::commands::dispatch
