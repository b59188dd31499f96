// The IPC command table: names, argument binding from the page's JSON, concurrent execution.
//
// Each area registers its commands from `register_<area>_commands(Table&)` (called by build_table()),
// naming the front-end argument keys in binding order; the function takes the context and one value
// per key, of the type the key is read as, and returns its result:
//
//     table.add("update_snippets", {"entries"}, [](Context& ctx, std::vector<store::state::SnippetEntry> entries) {
//         return commands::update_snippets(ctx, std::move(entries));
//     });
//
// The table binds the keys in order; the first failure is the answer and the command does not run.
// Host-resolved arguments come from the Context. What the table holds (every command's argument
// keys and types, its answer's type, the records they carry) is what the page's contract describes
// (frontend/src/commands/contract.json, held to the table by tests/commands/page_contract_test.cpp).
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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

// An argument the page sends as an object of some of R's keys, bound as the JSON value it is.
template <class R>
struct Partial {
    json::Json value;
};

// Converts a command's result into its answer: records through their JSON form, lists as arrays,
// plain values (text, numbers, booleans, bytes as numbers) as they are.
inline Answer to_answer(const Status& status) {
    if (!status) return fail(status.error());
    return json::Json(nullptr);
}

template <class T>
Answer to_answer(const Result<T>& result) {
    if (!result) return fail(result.error());
    return json::Encoder<T>::encode(*result);
}

using Command = std::function<Answer(commands::Context& ctx, const Args& args)>;

// A command as the page calls it: its front-end argument keys with the contract's names of their
// types, in binding order, and the type of its answer ("null" for none).
struct Signature {
    std::vector<std::pair<std::string, std::string>> args;
    std::string answer;
};

// The records that the commands' arguments and answers carry, by name: their keys and key types.
using RecordKeyTypes = std::map<std::string, std::vector<std::pair<std::string_view, std::string>>, std::less<>>;

namespace detail {

template <class F>
struct Params : Params<decltype(&F::operator())> {};
template <class R, class... A>
struct Params<R (*)(commands::Context&, A...)> {
    using Values = std::tuple<std::remove_cvref_t<A>...>;
    using Returned = R;
};
template <class C, class R, class... A>
struct Params<R (C::*)(commands::Context&, A...) const> : Params<R (*)(commands::Context&, A...)> {};

template <class T>
struct IsPartial : std::false_type {};
template <class R>
struct IsPartial<Partial<R>> : std::true_type {};

template <class T>
Result<T> bind(const Args& args, std::string_view key) {
    if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        return args.optional_text(key);
    } else if constexpr (IsPartial<T>::value) {
        auto value = args.get<json::Json>(key);
        if (!value) return fail(value.error());
        return T{std::move(*value)};
    } else {
        return args.get<T>(key);
    }
}

template <class T>
struct TypeOf {
    static std::string text() { return json::TypeName<T>::text(); }
};
template <>
struct TypeOf<void> {
    static std::string text() { return "null"; }
};
template <class R>
struct TypeOf<Partial<R>> {
    static std::string text() { return "Partial<" + json::TypeName<R>::text() + ">"; }
};

// What a command returns: Status, Result<T> or a plain T (void for nothing), and its answer.
template <class T>
struct AnswerOf {
    using Value = T;
    static Answer of(const T& returned) { return json::Encoder<T>::encode(returned); }
};
template <class T>
struct AnswerOf<Result<T>> {
    using Value = T;
    static Answer of(const Result<T>& returned) { return to_answer(returned); }
};
template <>
struct AnswerOf<void> {
    using Value = void;
};

template <class T>
struct RecordsOf {
    static void into(RecordKeyTypes&) {}
};
template <json::IsRecord R>
struct RecordsOf<R> {
    static void into(RecordKeyTypes& records) {
        const auto& table = json::RecordOf<R>::table();
        records.emplace(std::string(table.name()), table.key_types());
    }
};
template <class T>
struct RecordsOf<std::vector<T>> : RecordsOf<T> {};
template <class T>
struct RecordsOf<std::optional<T>> : RecordsOf<T> {};
template <class R>
struct RecordsOf<Partial<R>> : RecordsOf<R> {};

// Binds every key in order, stopping at the first that fails, then runs the command.
template <class F, class... A, std::size_t... I>
Answer bind_and_run(const F& command, commands::Context& ctx, const Args& args,
                    const std::array<std::string_view, sizeof...(A)>& keys, std::tuple<A...>*,
                    std::index_sequence<I...>) {
    std::tuple<std::optional<A>...> values;
    std::optional<std::string> refused;
    [[maybe_unused]] const auto bind_one = [&]<std::size_t K>() {
        if (refused) return;
        auto value = bind<std::tuple_element_t<K, std::tuple<A...>>>(args, keys[K]);
        if (value) {
            std::get<K>(values) = std::move(*value);
        } else {
            refused = std::move(value.error());
        }
    };
    (bind_one.template operator()<I>(), ...);
    if (refused) return fail(std::move(*refused));
    using Returned = decltype(command(ctx, std::move(*std::get<I>(values))...));
    if constexpr (std::is_void_v<Returned>) {
        command(ctx, std::move(*std::get<I>(values))...);
        return json::Json(nullptr);
    } else {
        return AnswerOf<Returned>::of(command(ctx, std::move(*std::get<I>(values))...));
    }
}

}  // namespace detail
// Runs after a command refused with the error it was added for, on that command's thread, before
// the reply.
using RefusalObserver = std::function<void(commands::Context& ctx)>;

class Table {
public:
    // A command without front-end arguments. Names are unique; adding a name twice keeps the first.
    template <class F>
    void add(std::string name, F command) {
        add_bound(std::move(name), std::array<std::string_view, 0>{}, std::move(command));
    }
    // A command whose front-end arguments are read from `keys`, one per value its function takes.
    template <std::size_t N, class F>
    void add(std::string name, const std::string_view (&keys)[N], F command) {
        add_bound(std::move(name), std::to_array(keys), std::move(command));
    }
    const Command* find(std::string_view name) const;
    // Every name, in order.
    std::vector<std::string> names() const;
    const Signature* signature(std::string_view name) const;
    const RecordKeyTypes& records() const { return records_; }

    // `observer` runs after every command whose answer is exactly the error `error`.
    void on_refused(std::string error, RefusalObserver observer);
    // Runs the observers of the error, in the order they were added.
    void notify_refused(commands::Context& ctx, std::string_view error) const;

private:
    struct Entry {
        Command run;
        Signature signature;
    };

    template <std::size_t N, class F>
    void add_bound(std::string name, const std::array<std::string_view, N>& keys, F command) {
        using Values = typename detail::Params<F>::Values;
        using Answered = typename detail::AnswerOf<typename detail::Params<F>::Returned>::Value;
        static_assert(std::tuple_size_v<Values> == N, "one key per value the command takes");
        Signature signature;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (signature.args.emplace_back(std::string(keys[I]), detail::TypeOf<std::tuple_element_t<I, Values>>::text()),
             ...);
            (detail::RecordsOf<std::tuple_element_t<I, Values>>::into(records_), ...);
        }
        (std::make_index_sequence<N>());
        signature.answer = detail::TypeOf<Answered>::text();
        detail::RecordsOf<Answered>::into(records_);
        Command run = [command = std::move(command), keys](commands::Context& ctx, const Args& args) {
            return detail::bind_and_run(command, ctx, args, keys, static_cast<Values*>(nullptr),
                                        std::make_index_sequence<N>());
        };
        commands_.emplace(std::move(name), Entry{std::move(run), std::move(signature)});
    }

    std::map<std::string, Entry, std::less<>> commands_;
    RecordKeyTypes records_;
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
