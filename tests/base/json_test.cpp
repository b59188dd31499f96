/*
 * Pins down the JSON layer from text to C++ records and back, comparing exact output, exact error
 * messages and relative running times. Two sample records, Inner nested in Outer, each supply a
 * field table through RecordOf and a Decoder built on it; read_text and read_value decode through
 * these, and the table's encode takes the way back. The remaining tests leave records aside and
 * work on Json values: parsing, merging and writing. Failures arrive as returned values whose
 * error() is the message, so wording and columns are part of what callers may rely on. The tests
 * share no changing state and can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"

namespace app_lib::json {
namespace {

// A record of another module, read with the same machinery: a nested record and a list.
struct Inner {
    std::int64_t n = 0;
    std::optional<std::string> note;
    bool operator==(const Inner&) const = default;
};
struct Outer {
    std::string token;
    Inner inner;
    std::vector<std::uint64_t> sizes;
    bool operator==(const Outer&) const = default;
};

}  // namespace

// One table per record reads and writes it.
template <>
struct RecordOf<Inner> {
    // The table is a function-local static, so it is built on the first call and the same object
    // is handed out afterwards by reference.
    static const Record<Inner>& table() {
        // A key marked optional may be missing or null, and both read as an empty std::optional;
        // `n` must be present.
        static const Record<Inner> record{"Inner", {required("n", &Inner::n), optional("note", &Inner::note)}};
        return record;
    }
};
template <>
struct RecordOf<Outer> {
    // The order of the entries matters twice: it is the order in which keys are written, and it
    // gives each field its position when the record is read from an array.
    static const Record<Outer>& table() {
        static const Record<Outer> record{"Outer",
                                          {required("token", &Outer::token), required("inner", &Outer::inner),
                                           with_fallback("sizes", &Outer::sizes, std::vector<std::uint64_t>{})}};
        return record;
    }
};
// These specialisations, like the RecordOf ones, stand outside the unnamed namespace because a
// template may only be specialised in a namespace that encloses it. They must also come before the
// first read_text<Outer>, which would otherwise pick the general Decoder.
template <>
struct Decoder<Inner> : TableDecoder<Inner> {};
template <>
struct Decoder<Outer> : TableDecoder<Outer> {};

namespace {

// Positions in the messages point at the byte where the fault became certain. A missing field is
// known only at the closing brace of its own object: `n` is reported at column 34, where the inner
// object ends, and `inner` at column 13, the end of the whole text.
TEST(JsonRecord, RecordsOfOtherModulesNestAndReportTheirOwnNames) {
    EXPECT_EQ(read_text<Outer>(R"({"token":"t","inner":{"n":-1},"sizes":[1,2]})"), (Outer{"t", {-1, {}}, {1, 2}}));
    // The array form fills fields by position: "t" is the token and [3,"x"] is the inner record.
    // The list that would come third is left out, so `sizes` takes its fallback, an empty vector.
    EXPECT_EQ(read_text<Outer>(R"(["t",[3,"x"]])"), (Outer{"t", {3, "x"}, {}}));
    EXPECT_EQ(read_text<Outer>(R"({"token":"t","inner":{"note":null}})").error(),
              "missing field `n` at line 1 column 34");
    EXPECT_EQ(read_text<Outer>(R"({"token":"t"})").error(), "missing field `inner` at line 1 column 13");
    // The expected length counts the optional `note` as well as `n`, hence 2 elements. Column 23
    // is the closing bracket of the empty array.
    EXPECT_EQ(read_text<Outer>(R"({"token":"t","inner":[]})").error(),
              "invalid length 0, expected struct Inner with 2 elements at line 1 column 23");
    // The value -2 is a well-formed integer but has no place in an unsigned element, so the
    // message says invalid value and not invalid type. Column 42 is its last digit.
    EXPECT_EQ(read_text<Outer>(R"({"token":"t","inner":{"n":1},"sizes":[1,-2]})").error(),
              "invalid value: integer `-2`, expected u64 at line 1 column 42");
    // read_value starts from a Json that is already built, so there is no text to point into and
    // the message carries no line or column.
    EXPECT_EQ(read_value<Outer>(Json::array({"t", Json::object({{"n", "1"}})})).error(),
              "invalid type: string \"1\", expected i64");
}

// The two samples cover both ends: `plain` has no note and no sizes, `full` has every field set.
// Each is read back from the Json value and again from its pretty text, so a field lost on either
// path shows up as an unequal record.
TEST(JsonRecord, WritesEveryKeyInTableOrderAndReadsItsOwnOutputBack) {
    Outer plain;
    plain.token = "t";
    Outer full = plain;
    full.inner.note = "x";
    full.sizes = {1, 2};
    for (const Outer& value : {plain, full}) {
        Json written = RecordOf<Outer>::table().encode(value);
        // The first ten characters are the brace, the quoted key, the colon and the value's
        // opening quote, which proves that `token` is written first.
        EXPECT_EQ(to_compact(written).substr(0, 10), R"({"token":")") << to_compact(written);
        EXPECT_EQ(read_value<Outer>(written), value) << to_compact(written);
        EXPECT_EQ(read_text<Outer>(to_pretty(written)), value);
    }
    // An empty note is written as null and not left out, so each record always shows its full set
    // of keys.
    EXPECT_EQ(to_compact(RecordOf<Outer>::table().encode(Outer{"t", {3, {}}, {4}})),
              R"({"token":"t","inner":{"n":3,"note":null},"sizes":[4]})");
    EXPECT_EQ(RecordOf<Outer>::table().keys(), (std::vector<std::string_view>{"token", "inner", "sizes"}));
    EXPECT_EQ(RecordOf<Outer>::table().name(), "Outer");
    using KeyTypes = std::vector<std::pair<std::string_view, std::string>>;
    // Types are given by name: a nested record by its table's name, a list by its element type
    // with [] added, and an optional field with null as an alternative.
    EXPECT_EQ(RecordOf<Outer>::table().key_types(),
              (KeyTypes{{"token", "string"}, {"inner", "Inner"}, {"sizes", "unsigned[]"}}));
    EXPECT_EQ(RecordOf<Inner>::table().key_types(), (KeyTypes{{"n", "integer"}, {"note", "string | null"}}));
}

TEST(JsonOutput, PrettyUsesTwoSpacesAndNoTrailingNewline) {
    // "b" is inserted before "a" on purpose: output sorted by key would fail here, while output in
    // insertion order passes.
    Json v = Json::object();
    v["b"] = 1;
    v["a"] = Json::array({true});
    EXPECT_EQ(to_pretty(v), "{\n  \"b\": 1,\n  \"a\": [\n    true\n  ]\n}");
    EXPECT_EQ(to_compact(v), R"({"b":1,"a":[true]})");
}

// Empty objects and arrays stay closed on one line even in pretty output; only containers with
// elements are broken over lines and indented, two spaces for each level.
TEST(JsonOutput, EmptyContainersAndNesting) {
    Json v = Json::object();
    v["o"] = Json::object();
    v["a"] = Json::array();
    v["n"] = Json::array({Json::object({{"k", nullptr}})});
    EXPECT_EQ(to_pretty(v), "{\n  \"o\": {},\n  \"a\": [],\n  \"n\": [\n    {\n      \"k\": null\n    }\n  ]\n}");
    EXPECT_EQ(to_compact(Json::object()), "{}");
}

// PrettyList takes elements one at a time and must produce byte for byte what to_pretty gives for
// the finished list, also when some leading elements are dropped.
TEST(JsonOutput, AListWrittenByElementsIsTheListsPrettyText) {
    const std::vector<Json> lists{
        Json::array(),
        Json::array({1}),
        Json::array({Json::object({{"k", "a\nb"}, {"n", Json::array({true, nullptr})}}), Json::object(), "x"}),
        Json::array({Json::array(), Json::array({Json::object({{"deep", Json::object({{"e", 0.5}})}})})}),
    };
    for (const Json& list : lists) {
        // Without none, some or all of its first elements.
        for (std::size_t dropped = 0; dropped <= list.size(); ++dropped) {
            // A new PrettyList is filled in every round because text() is called on an rvalue and
            // may use the list up. For the same reason size_without is asked first.
            PrettyList written;
            for (const Json& element : list) written.add(element);
            const std::string expected = to_pretty(Json(std::vector<Json>(list.begin() + dropped, list.end())));
            // The size is checked against the real length, so a caller can decide how many
            // elements to drop before asking for the text.
            EXPECT_EQ(written.size_without(dropped), expected.size()) << to_compact(list) << " " << dropped;
            EXPECT_EQ(std::move(written).text(dropped), expected) << to_compact(list) << " " << dropped;
        }
    }
}

TEST(JsonOutput, StringsEscapeQuotesBackslashesAndControlsOnly) {
    EXPECT_EQ(to_compact(Json("a\"b\\c/d\b\f\n\r\t\x01\x1f\x7f \u00e9\u20ac")),
              "\"a\\\"b\\\\c/d\\b\\f\\n\\r\\t\\u0001\\u001f\x7f \u00e9\u20ac\"");
    // Invalid UTF-8 is replaced rather than written through.
    EXPECT_EQ(to_compact(Json(std::string("a\xff"
                                          "b\xe2\x82"))),
              "\"a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

TEST(JsonOutput, NumbersInShortestRoundTripForm) {
    // The cases sit on both sides of the switch to exponents: 1e15 is written out and 1e16 is not,
    // 0.00001 is written out and 0.000001 becomes 1e-6. NaN and infinity have no JSON form and
    // become null. number() keeps the shortest form of a float: 0.6f widened to a double first
    // would come out as 0.6000000238418579. The smallest int64 is spelled as a subtraction because
    // its digits alone do not fit the signed type.
    const std::vector<std::pair<Json, std::string>> cases{
        {Json(0.1), "0.1"},
        {Json(1.0), "1.0"},
        {Json(-0.0), "-0.0"},
        {Json(1e15), "1000000000000000.0"},
        {Json(1e16), "1e16"},
        {Json(1.5e300), "1.5e300"},
        {Json(0.0001), "0.0001"},
        {Json(0.00001), "0.00001"},
        {Json(0.000001), "1e-6"},
        {Json(123.456), "123.456"},
        {Json(std::numeric_limits<double>::quiet_NaN()), "null"},
        {Json(std::numeric_limits<double>::infinity()), "null"},
        {Json(std::int64_t{-9223372036854775807 - 1}), "-9223372036854775808"},
        {Json(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
        {number(0.6f), "0.6"},
        {number(0.1f), "0.1"},
        {number(1.0f), "1.0"},
        {number(0.33333334f), "0.33333334"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(to_compact(value), text) << text;
}

TEST(JsonParse, ValuesKeepOrderAndTheLastOfARepeatedKey) {
    // The key "b" occurs twice. The second value wins but stays in the place of the first, so "b"
    // is still written before "a".
    auto v = parse(
        " {\"b\":[1,-2,1.5,-0,1e2,18446744073709551615,123456789012345678901234567890],"
        "\"a\":\"x\\u00e9\\ud83d\\ude00\\/\",\"b\":{\"c\":[true,false,null]}} \n");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(to_compact(*v), "{\"b\":{\"c\":[true,false,null]},\"a\":\"x\u00e9\U0001F600/\"}");
    // Integers stay exact up to 18446744073709551615, and a longer one becomes the nearest double.
    // -0 turns into a floating-point number, as an integer could not keep its sign. A number too
    // small for a double, such as -1e-400, becomes a zero with its sign kept and is no error,
    // unlike one that is too large.
    auto numbers = parse(
        "[1,-2,1.5,-0,1e2,18446744073709551615,123456789012345678901234567890,-1e-400,0.0000001e-"
        "99999999999999999999]");
    ASSERT_TRUE(numbers);
    EXPECT_EQ(to_compact(*numbers), "[1,-2,1.5,-0.0,100.0,18446744073709551615,1.2345678901234568e29,-0.0,0.0]");
    EXPECT_TRUE((*numbers)[0].is_number_unsigned());
    EXPECT_TRUE((*numbers)[1].is_number_integer());
}

TEST(JsonParse, NestingUpTo127LevelsIsAccepted) {
    EXPECT_TRUE(parse(std::string(127, '[') + std::string(127, ']')));
    // The column is that of the 128th opening bracket, so parsing stops at the level that goes too
    // deep and does not read on to the end.
    EXPECT_EQ(parse(std::string(128, '[') + std::string(128, ']')).error(),
              "recursion limit exceeded at line 1 column 128");
}

// `count` keys, each followed by its number, as an object {"key0":0,...} or as an array ["key0",0,...].
std::string keys_and_numbers(std::size_t count, bool object) {
    std::string text(1, object ? '{' : '[');
    for (std::size_t i = 0; i < count; ++i) {
        // The comma goes in front of every entry but the first, so no trailing comma has to be
        // removed. Two keys give {"key0":0,"key1":1} or ["key0",0,"key1",1].
        text += (i ? ",\"key" : "\"key") + std::to_string(i) + (object ? "\":" : "\",") + std::to_string(i);
    }
    return text + (object ? '}' : ']');
}

// The shorter of two runs of `read`, in seconds.
double fastest(const std::function<void()>& read) {
    // Starting from the largest double lets the first run always replace it. Taking the shorter
    // run discards one that was slowed by other work on the machine.
    double best = std::numeric_limits<double>::max();
    for (int run = 0; run < 2; ++run) {
        const auto start = std::chrono::steady_clock::now();
        read();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// An object of many keys is read within some tens of times the time of an array of the same keys and numbers
// (its index takes some ten times as long on its own), whatever the machine's speed and load; inserting each
// key by searching the ones before takes a thousand times as long.
TEST(JsonParse, BothParsersReadAnObjectOfManyKeysAsFastAsAnArrayOfThem) {
    constexpr std::size_t keys = 100'000;
    const std::string object = keys_and_numbers(keys, true);
    const std::string array = keys_and_numbers(keys, false);
    // parse reports errors in its result and parse_foreign has a different return type, so both
    // are brought to one signature that yields an optional Json.
    const std::pair<const char*, std::function<std::optional<Json>(std::string_view)>> parsers[] = {
        {"parse",
         [](std::string_view t) -> std::optional<Json> {
             auto value = parse(t);
             if (!value) return std::nullopt;
             return std::move(*value);
         }},
        {"parse_foreign", parse_foreign},
    };
    for (const auto& [name, parser] : parsers) {
        SCOPED_TRACE(name);
        const auto& read = parser;  // a lambda may not capture a structured binding
        std::optional<Json> value;
        const double object_time = fastest([&] { value = read(object); });
        // These checks make sure that the timed work really happened: a parser that failed early
        // would otherwise look very fast.
        ASSERT_TRUE(value);
        ASSERT_EQ(value->size(), keys);
        EXPECT_EQ(value->begin().key(), "key0");
        EXPECT_EQ(value->back(), keys - 1);
        // In the array each key and each number is an element of its own, hence twice the count. A
        // failing ASSERT_EQ leaves only the lambda, not the test.
        const double array_time = fastest([&] { ASSERT_EQ(read(array)->size(), 2 * keys); });
        // Comparing with the array, and not with a fixed number of seconds, cancels out the
        // machine's speed; the factor 50 leaves room for the cost of the key index.
        EXPECT_LT(object_time, 50 * array_time)
            << object_time << " s for the object, " << array_time << " s for the array";
    }
}

TEST(JsonMerge, ChangesKeepTheBasesPlacesAndNewKeysFollowInTheirOrder) {
    const Json base = parse(R"({"a":1,"b":2,"c":3})").value();
    // "b" is in the base, so it keeps its second place and only its value changes; "d" and "e" are
    // new and follow after "c" in the order of the changes.
    EXPECT_EQ(to_compact(merge_objects(base, parse(R"({"d":4,"b":[],"e":5})").value()).value()),
              R"({"a":1,"b":[],"c":3,"d":4,"e":5})");
    EXPECT_EQ(merge_objects(base, Json::object()).value(), base);
    // Both arguments have to be objects, and the message describes whichever one is not.
    EXPECT_EQ(merge_objects(base, Json(1)).error(), "invalid type: integer `1`, expected an object");
    EXPECT_EQ(merge_objects(Json::array(), base).error(), "invalid type: sequence, expected an object");
}

// Merging many keys takes about the time of reading them (setting each key by searching the ones
// before takes over a hundred times as long), whatever the machine's speed and load.
TEST(JsonMerge, AnObjectOfManyKeysMergesInAboutTheTimeOfReadingIt) {
    constexpr std::size_t keys = 100'000;
    const std::string text = keys_and_numbers(keys, true);
    // "key5" also occurs among the changes, while "other" does not, so the merged object has
    // 100,000 + 2 - 1 keys.
    const Json base = parse(R"({"key5":"first","other":true})").value();
    std::optional<Json> changes;
    // Reading comes first because it also fills `changes`, which the timed merge then uses.
    const double read_time = fastest([&] { changes = parse(text).value(); });
    Json merged;
    const double merge_time = fastest([&] { merged = merge_objects(base, *changes).value(); });
    ASSERT_EQ(merged.size(), keys + 1);
    // "key5" leads the result because the base's keys keep their places, although it is only the
    // sixth key of the changes.
    EXPECT_EQ(merged.begin().key(), "key5");
    EXPECT_EQ(merged.back(), keys - 1);
    EXPECT_LT(merge_time, 20 * read_time) << merge_time << " s to merge, " << read_time << " s to read";
}

TEST(JsonParseForeign, ReadsWhatParseReadsAndNestsWithoutLimit) {
    const std::string text =
        " {\"b\":[1,-2,1.5,-0,1e2,18446744073709551615],\"a\":\"x\\u00e9\\ud83d\\ude00\\/"
        "\",\"b\":{\"c\":[true,false,null]}} \n";
    auto foreign = parse_foreign(text);
    ASSERT_TRUE(foreign);
    EXPECT_EQ(*foreign, parse(text).value());
    EXPECT_EQ(to_compact(*foreign), "{\"b\":{\"c\":[true,false,null]},\"a\":\"x\u00e9\U0001F600/\"}");

    // Far beyond the 127 levels that parse accepts. Code that called itself once for each level,
    // in reading, measuring or destroying the value, would risk running out of stack here.
    constexpr std::size_t levels = 300'000;
    auto deep = parse_foreign("{\"deep\":" + std::string(levels, '[') + std::string(levels, ']') + "}");
    ASSERT_TRUE(deep);
    // The object around the arrays is a level too, hence the one more.
    EXPECT_EQ(nesting_depth(*deep), levels + 1);

    // Having no depth limit does not make the parser lenient: bad syntax, malformed UTF-8, a
    // number too large for a double and half a surrogate pair are still refused. Only the refusal
    // is checked, as no message is compared.
    for (std::string bad : {"", "{", "[1,]", "{\"a\" 1}", "1 2", "\"\xff\"", "1e400", "\"\\ud800\""}) {
        EXPECT_FALSE(parse_foreign(bad)) << bad;
    }
}

TEST(JsonParse, SyntaxErrorsNameWhatAndWhere) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"x", "expected value at line 1 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{\"a\xff\":1}", "invalid unicode code point at line 1 column 4"},
        {"[1] 2", "trailing characters at line 1 column 5"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{,}", "key must be a string at line 1 column 2"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[,1]", "expected value at line 1 column 2"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulL", "expected ident at line 1 column 4"},
        {"\"ab", "EOF while parsing a string at line 1 column 3"},
        {"\"a\\qb\"", "invalid escape at line 1 column 4"},
        {"\"a\\u12G4\"", "invalid escape at line 1 column 8"},
        {"\"a\\u12", "EOF while parsing a string at line 1 column 6"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\n\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"[\n  1,\n  -1e999\n]", "number out of range at line 3 column 8"},
        {"[422e9223372036854775807]", "number out of range at line 1 column 24"},
    };
    for (const auto& [text, error] : cases) {
        auto v = parse(text);
        ASSERT_FALSE(v) << text;
        EXPECT_EQ(v.error(), error) << text;
    }
}

TEST(JsonUtf8, WellFormedOnly) {
    EXPECT_TRUE(is_valid_utf8("a\u00e9\u20ac\U0001F600"));
    // Each entry breaks a different UTF-8 rule: a byte that never occurs, overlong forms of two
    // and three bytes, an encoded surrogate, a code point above U+10FFFF and a sequence that ends
    // too soon.
    for (std::string bad : {"\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"}) {
        EXPECT_FALSE(is_valid_utf8(bad));
    }
}

}  // namespace
}  // namespace app_lib::json
