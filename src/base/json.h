// JSON values, compact and pretty output, and the strict record reader. The code is in base/json/:
// writer.cpp (output), text_reader.cpp (text and parse()), value_reader.cpp (parsed values),
// objects.cpp (objects built from their members) and rules.cpp (error texts, numbers, variants, the
// plain decoders).
//
// Which parser: everything we store, and anything whose error text a user or caller sees, goes
// through the strict reader (read_text, read_value, parse). A text that another program hands us to
// look at once, where a malformed text simply means no value (an HTTP peer's body, the page's
// command arguments, the speech library's result), goes through parse_foreign(). Both build objects
// in time that grows as n log n with their keys; nlohmann's own parser, whose ordered objects insert
// by searching every key, is not used for Json.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace app_lib::json {

// Objects keep their keys in insertion order, so records write in declaration order.
using Json = nlohmann::ordered_json;

// Output. Floating-point numbers are written in their shortest round-trip form ("0.6", "1e-7"),
// non-finite ones as null; strings as UTF-8 with invalid bytes replaced by U+FFFD.
std::string to_compact(const Json& value);
// Two-space indentation, no trailing line feed.
std::string to_pretty(const Json& value);
// A long list's pretty text, equal to to_pretty of the whole list, written element after element into
// one text: without the whole list as one value, whose many small allocations cost more than the
// text, and without a copy of each element's text.
class PrettyList {
public:
    // Reserves room for a text of `expected_size` bytes.
    explicit PrettyList(std::size_t expected_size = 0);
    void add(const Json& element);
    // The size of the list's text without its first `dropped` elements.
    std::size_t size_without(std::size_t dropped) const;
    // The list's text without its first `dropped` elements.
    std::string text(std::size_t dropped = 0) &&;

private:
    std::string text_;                 // "[" and the elements, each after its separator
    std::vector<std::size_t> starts_;  // where each element's separator begins
};

// A 32-bit float as a JSON number that is written in the float's shortest form ("0.6").
Json number(float value);

bool is_valid_utf8(std::string_view text);

// The object `base` with every member of the object `changes` set in it: a key of both keeps its
// place in `base` and takes the value from `changes`, the other keys of `changes` follow in their
// order. In time that grows as n log n with the keys (the object's own insert searches every key).
// Either one not an object is the reader's error ("invalid type: integer `1`, expected an object").
Result<Json> merge_objects(Json base, const Json& changes);

// One JSON document (only whitespace around it), or nothing when the text is not one. Nesting is not
// limited here: a caller that keeps the value checks nesting_depth(). A key given twice inside an
// object keeps its first place and its last value.
std::optional<Json> parse_foreign(std::string_view text);

// The strict reader refuses values that nest this many arrays and objects or more.
inline constexpr int max_depth = 128;

// How many arrays and objects nest in `value` at its deepest (0 for a plain value), counted
// without recursion, so any depth is safe. For any of nlohmann's value types (Json, or
// nlohmann::json with its sorted objects).
template <class Value>
std::size_t nesting_depth(const Value& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const Value*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [item, depth] = pending.back();
        pending.pop_back();
        if (!item->is_structured()) continue;
        deepest = std::max(deepest, depth + 1);
        for (const Value& child : *item) pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}

// Parses one JSON document (only whitespace around it). Errors end with " at line L column C".
// A key given twice inside an object keeps its last value.
Result<Json> parse(std::string_view text);

// ---- The strict reader -------------------------------------------------------------------
//
// Decoder<T>::decode(Source&, T&) reads one T from a Source; a Source is either JSON text
// (errors carry their position) or an already parsed Json value (errors without position).
// Records describe their keys once in a Record<T> table, which both reads and writes them (see
// Encoder below); read_text / read_value run a decoder.

struct Position {
    std::size_t line = 0;
    std::size_t column = 0;
};

// A reader's error. Not a Failure<Code>: nobody branches on it, and it carries the position that
// the text reader adds on the way up, after the decoder that failed has returned.
struct Error {
    std::string text;
    std::optional<Position> at;

    // The text, followed by " at line L column C" when the position is known.
    std::string located_text() const;
};

template <class T>
using Decoded = tl::expected<T, Error>;

// Texts of the reader's record-level errors.
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error invalid_length(std::size_t length, std::string_view expected);

enum class Shape { Map, Seq };

class Source {
public:
    virtual ~Source() = default;

    virtual Decoded<std::string> string() = 0;
    virtual Decoded<bool> boolean() = 0;
    virtual Decoded<std::int64_t> i64() = 0;
    virtual Decoded<std::uint64_t> u64() = 0;
    // True (and the null consumed) when the next value is null.
    virtual Decoded<bool> null() = 0;
    // Passes over the next value, whatever it is.
    virtual Decoded<void> skip() = 0;
    // The index of the next value among `names`: a string, or an object of one name with null.
    virtual Decoded<std::size_t> variant(std::span<const std::string_view> names) = 0;

    // A record: an object or an array. `expected` names it ("struct Settings").
    virtual Decoded<Shape> begin_record(std::string_view expected) = 0;
    // A list: an array.
    virtual Decoded<void> begin_list() = 0;
    // Inside an object: the next key, or nothing at its end. begin_value() precedes its value.
    virtual Decoded<std::optional<std::string>> next_key() = 0;
    virtual Decoded<void> begin_value() = 0;
    // Inside an array: whether another element follows.
    virtual Decoded<bool> next_element() = 0;
    // Closes the innermost object or array; an error of `content` wins over one found here.
    virtual Decoded<void> end(Decoded<void> content) = 0;
};

template <class T>
struct Decoder;

template <>
struct Decoder<std::string> {
    static Decoded<void> decode(Source& source, std::string& out);
};
template <>
struct Decoder<bool> {
    static Decoded<void> decode(Source& source, bool& out);
};
template <>
struct Decoder<std::int64_t> {
    static Decoded<void> decode(Source& source, std::int64_t& out);
};
template <>
struct Decoder<std::uint64_t> {
    static Decoded<void> decode(Source& source, std::uint64_t& out);
};

// An optional value: null reads as absent.
template <class T>
struct Decoder<std::optional<T>> {
    static Decoded<void> decode(Source& source, std::optional<T>& out) {
        auto is_null = source.null();
        if (!is_null) return tl::unexpected(std::move(is_null.error()));
        if (*is_null) {
            out.reset();
            return {};
        }
        T value{};
        auto read = Decoder<T>::decode(source, value);
        if (!read) return read;
        out = std::move(value);
        return {};
    }
};

template <class T>
struct Decoder<std::vector<T>> {
    static Decoded<void> decode(Source& source, std::vector<T>& out) {
        auto begun = source.begin_list();
        if (!begun) return begun;
        return source.end(read_elements(source, out));
    }

private:
    static Decoded<void> read_elements(Source& source, std::vector<T>& out) {
        out.clear();
        for (;;) {
            auto more = source.next_element();
            if (!more) return tl::unexpected(std::move(more.error()));
            if (!*more) return {};
            T item{};
            auto read = Decoder<T>::decode(source, item);
            if (!read) return read;
            out.push_back(std::move(item));
        }
    }
};

// Encoder<T>::encode(const T&) writes one T as a JSON value: text, booleans and integers as they
// are, a float in its shortest form, an absent optional as null, a vector as an array.
template <class T>
struct Encoder;

template <class T>
struct PlainEncoder {
    static Json encode(const T& value) { return Json(value); }
};
template <>
struct Encoder<std::string> : PlainEncoder<std::string> {};
template <>
struct Encoder<bool> : PlainEncoder<bool> {};
template <>
struct Encoder<std::int64_t> : PlainEncoder<std::int64_t> {};
template <>
struct Encoder<std::uint64_t> : PlainEncoder<std::uint64_t> {};
template <>
struct Encoder<std::uint8_t> : PlainEncoder<std::uint8_t> {};
template <>
struct Encoder<float> {
    static Json encode(float value) { return number(value); }
};

template <class T>
struct Encoder<std::optional<T>> {
    static Json encode(const std::optional<T>& value) { return value ? Encoder<T>::encode(*value) : Json(nullptr); }
};

template <class T>
struct Encoder<std::vector<T>> {
    static Json encode(const std::vector<T>& list) {
        Json out = Json::array();
        for (const auto& item : list) out.push_back(Encoder<T>::encode(item));
        return out;
    }
};

// ---- Types as the page's contract with the program names them ------------------------------
//
// TypeName<T>::text(): "string", "boolean", "integer" (signed), "unsigned", "number" (floating
// point), "T | null" for an optional, "T[]" for a list, and a record's or a variant's own name
// (specialised beside the variant; records take theirs from their table, see RecordOf).
template <class T>
struct TypeName;

template <>
struct TypeName<std::string> {
    static std::string text() { return "string"; }
};
template <>
struct TypeName<bool> {
    static std::string text() { return "boolean"; }
};
template <>
struct TypeName<std::int64_t> {
    static std::string text() { return "integer"; }
};
template <std::unsigned_integral T>
struct TypeName<T> {
    static std::string text() { return "unsigned"; }
};
template <>
struct TypeName<float> {
    static std::string text() { return "number"; }
};
template <class T>
struct TypeName<std::optional<T>> {
    static std::string text() { return TypeName<T>::text() + " | null"; }
};
template <class T>
struct TypeName<std::vector<T>> {
    static std::string text() {
        const std::string element = TypeName<T>::text();
        return (element.find(' ') == std::string::npos ? element : "(" + element + ")") + "[]";
    }
};

// One key of a record: how its value is read and written, what it reads as when missing, and the
// contract's name of its type.
template <class R>
struct Field {
    std::string_view key;
    std::function<Decoded<void>(Source&, R&)> read;
    std::function<Json(const R&)> write;
    std::function<void(R&)> fallback;  // empty: the key is required
    std::string_view alias = {};       // an older name accepted for the same key
    std::string type = {};
};

template <class R, class M>
Field<R> required(std::string_view key, M R::*member) {
    return {key,
            [member](Source& s, R& r) { return Decoder<M>::decode(s, r.*member); },
            [member](const R& r) { return Encoder<M>::encode(r.*member); },
            {},
            {},
            TypeName<M>::text()};
}

// A key that is only ever written (a value the page is shown and never sends back): its record
// has a writer and no Decoder.
template <class R, class M>
Field<R> written(std::string_view key, M R::*member) {
    return {key, {}, [member](const R& r) { return Encoder<M>::encode(r.*member); }, {}, {}, TypeName<M>::text()};
}

template <class R, class M, class V>
Field<R> with_fallback(std::string_view key, M R::*member, V value) {
    Field<R> field = required(key, member);
    field.fallback = [member, fallback = M(std::move(value))](R& r) { r.*member = fallback; };
    return field;
}

// An optional value; missing reads as absent.
template <class R, class M>
Field<R> optional(std::string_view key, std::optional<M> R::*member) {
    return with_fallback(key, member, std::optional<M>{});
}

template <class R>
Field<R> with_alias(Field<R> field, std::string_view alias) {
    field.alias = alias;
    return field;
}

// A record read from an object (keys matched exactly, unknown keys skipped, a key given twice
// refused, missing keys given their fallback or refused) or from an array of its values in key
// order (missing trailing values take their fallback; more values than keys are refused), and
// written as an object of every key in table order.
template <class R>
class Record {
public:
    Record(std::string_view name, std::vector<Field<R>> fields)
        : name_(name), expected_("struct " + std::string(name)), fields_(std::move(fields)) {}

    Decoded<void> decode(Source& source, R& out) const {
        auto shape = source.begin_record(expected_);
        if (!shape) return tl::unexpected(std::move(shape.error()));
        return source.end(*shape == Shape::Map ? read_map(source, out) : read_seq(source, out));
    }

    Json encode(const R& value) const {
        Json out = Json::object();
        // Room for every key first: the object's vector copies its members when it grows.
        out.get_ref<Json::object_t&>().reserve(fields_.size());
        for (const auto& field : fields_) out[std::string(field.key)] = field.write(value);
        return out;
    }

    std::string_view name() const { return name_; }

    // Whether `key` is one of the record's keys or their older names.
    bool reads(std::string_view key) const { return find(key).has_value(); }

    std::vector<std::string_view> keys() const {
        std::vector<std::string_view> out;
        for (const auto& field : fields_) out.push_back(field.key);
        return out;
    }

    // Every key with the contract's name of its type, in table order.
    std::vector<std::pair<std::string_view, std::string>> key_types() const {
        std::vector<std::pair<std::string_view, std::string>> out;
        for (const auto& field : fields_) out.emplace_back(field.key, field.type);
        return out;
    }

private:
    std::optional<std::size_t> find(std::string_view key) const {
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (fields_[i].key == key || (!fields_[i].alias.empty() && fields_[i].alias == key)) return i;
        }
        return std::nullopt;
    }

    Decoded<void> read_map(Source& source, R& out) const {
        std::vector<bool> seen(fields_.size(), false);
        for (;;) {
            auto key = source.next_key();
            if (!key) return tl::unexpected(std::move(key.error()));
            if (!*key) break;
            auto index = find(**key);
            if (index && seen[*index]) return tl::unexpected(duplicate_field(fields_[*index].key));
            auto colon = source.begin_value();
            if (!colon) return colon;
            auto read = index ? fields_[*index].read(source, out) : source.skip();
            if (!read) return read;
            if (index) seen[*index] = true;
        }
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (seen[i]) continue;
            if (!fields_[i].fallback) return tl::unexpected(missing_field(fields_[i].key));
            fields_[i].fallback(out);
        }
        return {};
    }

    Decoded<void> read_seq(Source& source, R& out) const {
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            auto more = source.next_element();
            if (!more) return tl::unexpected(std::move(more.error()));
            if (*more) {
                auto read = fields_[i].read(source, out);
                if (!read) return read;
            } else if (fields_[i].fallback) {
                fields_[i].fallback(out);
            } else {
                return tl::unexpected(
                    invalid_length(i, expected_ + " with " + std::to_string(fields_.size()) + " elements"));
            }
        }
        return {};
    }

    std::string name_;
    std::string expected_;
    std::vector<Field<R>> fields_;
};

// The key table of a record with a JSON form, specialised beside the record:
//     template <> struct RecordOf<Settings> { static const Record<Settings>& table(); };
// Such a record is written through its table, and its contract name is the table's.
template <class R>
struct RecordOf;

template <class R>
concept IsRecord = requires {
    { RecordOf<R>::table() } -> std::same_as<const Record<R>&>;
};

template <IsRecord R>
struct Encoder<R> {
    static Json encode(const R& value) { return RecordOf<R>::table().encode(value); }
};
template <IsRecord R>
struct TypeName<R> {
    static std::string text() { return std::string(RecordOf<R>::table().name()); }
};

// Reads a record through its table (a Decoder for the records the page or a file sends).
template <IsRecord R>
struct TableDecoder {
    static Decoded<void> decode(Source& source, R& out) { return RecordOf<R>::table().decode(source, out); }
};

namespace detail {
using DecodeFn = std::function<Decoded<void>(Source&)>;
Status decode_text(std::string_view text, const DecodeFn& decode);
Status decode_value(const Json& value, const DecodeFn& decode);
}  // namespace detail

// Reads a T from JSON text; errors end with " at line L column C".
template <class T>
Result<T> read_text(std::string_view text) {
    T out{};
    auto status = detail::decode_text(text, [&out](Source& s) { return Decoder<T>::decode(s, out); });
    if (!status) return fail(std::move(status.error()));
    return out;
}

// Reads a T from a parsed value; the same error texts without a position.
template <class T>
Result<T> read_value(const Json& value) {
    T out{};
    auto status = detail::decode_value(value, [&out](Source& s) { return Decoder<T>::decode(s, out); });
    if (!status) return fail(std::move(status.error()));
    return out;
}

}  // namespace app_lib::json
