// The strict reader over an already parsed value.
#include <string>
#include <vector>

#include "base/json.h"
#include "base/json/internal.h"

namespace app_lib::json {
namespace {

// Sorts a JSON number into one of three kinds for the range checks in to_i64 and to_u64 and for
// describe. Integers that are not negative go to n.u however they are stored, so a signed 7 and an
// unsigned 7 give the same result, while -3 becomes Signed with n.i = -3. The unsigned test comes
// first so that values above the int64 maximum are not judged through a signed conversion.
Number number_of(const Json& v) {
    Number n;
    if (v.is_number_float()) {
        n.kind = Number::Kind::Float;
        n.f = v.get<double>();
    } else if (v.is_number_unsigned() || v.get<std::int64_t>() >= 0) {
        n.u = v.get<std::uint64_t>();
    } else {
        n.kind = Number::Kind::Signed;
        n.i = v.get<std::int64_t>();
    }
    return n;
}

// Walks the tree with a cursor, next_, and a stack of open containers. Scalar readers look at
// next_ without moving it; next_key and next_element point it at a child, and end closes the
// container. The tree is borrowed, so it must outlive the reader and stay unchanged while reading.
class ValueSource final : public Source {
public:
    explicit ValueSource(const Json& value) : next_(&value) {}

    Decoded<std::string> string() override {
        if (!next_->is_string()) return tl::unexpected(invalid_type(describe(*next_), expected_string));
        return next_->get<std::string>();
    }

    Decoded<bool> boolean() override {
        if (!next_->is_boolean()) return tl::unexpected(invalid_type(describe(*next_), expected_bool));
        return next_->get<bool>();
    }

    Decoded<std::int64_t> i64() override {
        // Turns away only values that are not numbers. Floats and integers outside the range pass
        // this test and are left to to_i64.
        if (!next_->is_number()) return tl::unexpected(invalid_type(describe(*next_), expected_i64));
        return to_i64(number_of(*next_));
    }

    Decoded<std::uint64_t> u64() override {
        if (!next_->is_number()) return tl::unexpected(invalid_type(describe(*next_), expected_u64));
        return to_u64(number_of(*next_));
    }

    // Answers without consuming anything, so after false the same value can still be read by
    // another method.
    Decoded<bool> null() override { return next_->is_null(); }

    // Nothing needs consuming, because the next call to next_key or next_element replaces the
    // cursor anyway.
    Decoded<void> skip() override { return {}; }

    // Accepts a bare name or a map whose single key is the name and whose value is null, so "a"
    // and {"a": null} select the same index. The name is looked up before the value is checked, so
    // an unknown name is the error reported when both are wrong.
    Decoded<std::size_t> variant(std::span<const std::string_view> names) override {
        if (next_->is_string()) return find_variant(next_->get_ref<const std::string&>(), names);
        if (!next_->is_object()) return tl::unexpected(invalid_type(describe(*next_), "string or map"));
        if (next_->size() != 1) return tl::unexpected(invalid_value("map", "map with a single key"));
        auto entry = next_->items().begin();
        auto index = find_variant(entry.key(), names);
        if (!index) return index;
        if (!entry.value().is_null()) return tl::unexpected(invalid_type(describe(entry.value()), expected_unit));
        return index;
    }

    // A record may come as an array, read by position, or as a map, read by key. The returned
    // shape tells the caller which of next_element and next_key to use.
    Decoded<Shape> begin_record(std::string_view expected) override {
        if (next_->is_array()) return enter(Shape::Seq);
        if (next_->is_object()) return enter(Shape::Map);
        return tl::unexpected(invalid_type(describe(*next_), expected));
    }

    Decoded<void> begin_list() override {
        if (!next_->is_array()) return tl::unexpected(invalid_type(describe(*next_), expected_seq));
        enter(Shape::Seq);
        return {};
    }

    Decoded<std::optional<std::string>> next_key() override {
        Frame& f = frames_.back();
        if (f.entry == f.container->items().end()) return std::optional<std::string>{};
        // The key is copied and the cursor set before the iterator advances, since both must come
        // from the current entry. The index is raised as well because end compares it with the
        // container size.
        std::string key = f.entry.key();
        next_ = &f.entry.value();
        ++f.entry;
        ++f.index;
        return std::optional<std::string>{std::move(key)};
    }

    Decoded<void> begin_value() override { return {}; }

    Decoded<bool> next_element() override {
        Frame& f = frames_.back();
        if (f.index == f.container->size()) return false;
        next_ = &(*f.container)[f.index++];
        return true;
    }

    // The frame is copied because pop_back would leave a reference dangling, and it is popped even
    // on failure so the stack stays balanced. An error from the content wins over a length error.
    // Otherwise unread entries are an error: an array of 3 with 2 elements taken has index 2 < 3.
    Decoded<void> end(Decoded<void> content) override {
        const Frame f = frames_.back();
        frames_.pop_back();
        if (!content) return content;
        if (f.index < f.container->size()) {
            return tl::unexpected(invalid_length(
                f.container->size(), f.shape == Shape::Seq ? "fewer elements in array" : "fewer elements in map"));
        }
        return {};
    }

private:
    struct Frame {
        const Json* container;
        Shape shape;
        std::size_t index = 0;
        decltype(std::declval<const Json&>().items().begin()) entry;
    };

    // Opens the value under the cursor, so it has to run before any child moves next_.
    Shape enter(Shape shape) {
        frames_.push_back(Frame{next_, shape, 0, next_->items().begin()});
        return shape;
    }

    const Json* next_;
    std::vector<Frame> frames_;
};

}  // namespace

std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded: return "null";
        case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        // Going through number_of makes the wording depend on the value's sign, not on how the
        // integer is stored.
        case Json::value_t::number_float: return describe(number_of(v));
        case Json::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
        case Json::value_t::binary: return "byte array";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
    }
    return {};
}

namespace detail {

// Runs the decoder over the tree and flattens its error to located text. The source lives on this
// stack frame, so the decoder must not keep a reference to it.
Status decode_value(const Json& value, const DecodeFn& decode) {
    ValueSource source(value);
    auto done = decode(source);
    if (!done) return fail(done.error().located_text());
    return {};
}

}  // namespace detail

}  // namespace app_lib::json
