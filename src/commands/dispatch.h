// The IPC command table: names, argument binding from the page's JSON, concurrent execution.
//
// Each area registers its commands from `register_<area>_commands(Table&)` (called by build_table()):
//
//     table.add("update_snippets", [](commands::Context& ctx, const dispatch::Args& args) {
//         auto entries = args.get<std::vector<store::state::SnippetEntry>>("entries");
//         if (!entries) return dispatch::Answer(fail(entries.error()));
//         return dispatch::to_answer(commands::update_snippets(ctx, std::move(*entries)));
//     });
//
// Bind the front-end arguments in the command's binding order; the first failure is the answer and
// the command does not run. Host-resolved arguments come from the Context, never from `args`.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "store/records.h"

namespace app_lib::commands {
struct Context;
}

namespace app_lib::runtime {
class TaskRunner;
}

namespace app_lib::commands::dispatch {

// A command's answer: its JSON result (null for none) or its error text.
using Answer = Result<json::Json>;

// "command {} missing required key {}" and the other binding texts, wrapped in the
// "invalid args `{}` for command `{}`: {}" answer.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
std::string not_found_text(std::string_view command);

// The argument object of one request, as the page sent it.
class Args {
public:
    // A value nesting as deeply as the strict reader refuses is not kept: the request is refused
    // (see refusal()) before anything copies it.
    static Args from_json(std::string command, json::Json value);
    // The request carried raw bytes instead of a JSON argument object.
    static Args from_bytes(std::string command);

    // The value under `key` read as T: json::Json (any value) or whatever the strict reader reads
    // (text, booleans, numbers, records and lists of them), with the reader's error texts.
    template <class T>
    Result<T> get(std::string_view key) const;
    // Optional text: none when the key is absent or its value is null.
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    // Why the request cannot be bound at all, if it cannot.
    const std::optional<std::string>& refusal() const { return refusal_; }

private:
    Args(std::string command, json::Json value, bool bytes);
    Result<const json::Json*> find(std::string_view key) const;

    std::string command_;
    json::Json value_;
    bool bytes_ = false;
    std::optional<std::string> refusal_;
};

template <class T>
Result<T> Args::get(std::string_view key) const {
    auto value = find(key);
    if (!value) return fail(value.error());
    if constexpr (std::is_same_v<T, json::Json>) {
        return **value;
    } else {
        auto read = json::read_value<T>(**value);
        if (!read) return fail(invalid_args_text(key, command_, read.error()));
        return read;
    }
}

namespace detail {
template <class T>
    struct HasRecordJson : std::bool_constant < requires(const T& v) {
    store::state::to_json(v);
} > {};
template <class T>
struct HasRecordJson<std::vector<T>> : HasRecordJson<T> {};
}  // namespace detail

// Converts a command's result into its answer: records through their JSON form, lists as arrays,
// plain values (text, numbers, booleans, bytes as numbers) as they are.
inline Answer to_answer(const Status& status) {
    if (!status) return fail(status.error());
    return json::Json(nullptr);
}

template <class T>
Answer to_answer(const Result<T>& result) {
    if (!result) return fail(result.error());
    if constexpr (detail::HasRecordJson<T>::value) {
        return store::state::to_json(*result);
    } else {
        return json::Json(*result);
    }
}

using Command = std::function<Answer(commands::Context& ctx, const Args& args)>;
// Runs after a command refused with the error it was added for, on that command's thread, before
// the reply.
using RefusalObserver = std::function<void(commands::Context& ctx)>;

class Table {
public:
    // Names are unique; adding a name twice keeps the first.
    void add(std::string name, Command command);
    const Command* find(std::string_view name) const;
    // Every name, in order.
    std::vector<std::string> names() const;

    // `observer` runs after every command whose answer is exactly the error `error`.
    void on_refused(std::string error, RefusalObserver observer);
    // Runs the observers of the error, in the order they were added.
    void notify_refused(commands::Context& ctx, std::string_view error) const;

private:
    std::map<std::string, Command, std::less<>> commands_;
    std::multimap<std::string, RefusalObserver, std::less<>> refusal_observers_;
};

// Every area's commands.
Table build_table();

// Called once with the answer, on a task-runner thread (or on the caller's thread for "not found").
using Reply = std::function<void(Answer)>;

class Dispatcher {
public:
    Dispatcher(Table table, commands::Context& context, runtime::TaskRunner& runner);

    // Matches the name exactly; an unknown name is answered at once with "Command {} not found",
    // and so are arguments that nest too deeply, with the binding text. Otherwise binds and runs the command as a task
    // and returns without waiting for it. A refused command tells the table's observers of its
    // error before it replies.
    void dispatch(std::string_view command, Args args, Reply reply);

private:
    Table table_;
    commands::Context& context_;
    runtime::TaskRunner& runner_;
};

}  // namespace app_lib::commands::dispatch
