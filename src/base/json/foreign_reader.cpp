// parse_foreign(): nlohmann's parser, with objects built by ObjectBuilder.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/json/internal.h"

namespace app_lib::json {
namespace {

// Builds the value from the parser's events; every open array or object is one entry of a stack,
// so nesting costs no recursion.
class Builder {
public:
    // Scalars go straight to put(), which returns true so that the parser carries on; null itself
    // needs no special case here.
    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(Json::number_integer_t value) { return put(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return put(value); }
    bool string(Json::string_t& value) { return put(std::move(value)); }
    bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }

    bool start_object(std::size_t) {
        // An object's entry holds a builder and an array's entry a null pointer, which is how
        // put() tells them apart.
        open_.push_back(Open{nullptr, std::make_unique<ObjectBuilder>(), {}});
        return true;
    }
    bool key(Json::string_t& key) {
        // The key waits in its own entry. A nested value opens a further entry on top, so this key
        // is still there when that value is finished.
        open_.back().key = std::move(key);
        return true;
    }
    // close() runs before put(), so put() finds the enclosing container on top of the stack, not
    // the one that just ended.
    bool end_object() { return put(std::move(*close().object).finish()); }

    bool start_array(std::size_t) {
        open_.push_back(Open{Json::array(), nullptr, {}});
        return true;
    }
    bool end_array() { return put(std::move(close().array)); }

    // Returning false stops the parse and makes sax_parse() return false; the error's details are
    // dropped.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    std::optional<Json> take() { return std::move(done_); }

private:
    struct Open {
        Json array;
        std::unique_ptr<ObjectBuilder> object;  // for an object
        std::string key;                        // the object's key whose value comes next
    };

    Open close() {
        Open closed = std::move(open_.back());
        open_.pop_back();
        return closed;
    }

    // For {"a":[1]}, 1 joins the array on top, the finished array goes to the object under "a",
    // and the object, with nothing left open, becomes done_.
    bool put(Json value) {
        if (open_.empty()) {
            done_ = std::move(value);
        } else if (Open& top = open_.back(); top.object) {
            top.object->add(std::move(top.key), std::move(value));
        } else {
            top.array.push_back(std::move(value));
        }
        return true;
    }

    std::vector<Open> open_;
    std::optional<Json> done_;
};

}  // namespace

// Gives nothing for malformed text, with no reason attached; done_ is read only after sax_parse()
// has succeeded.
std::optional<Json> parse_foreign(std::string_view text) {
    Builder builder;
    if (!Json::sax_parse(text, &builder)) return std::nullopt;
    return builder.take();
}

}  // namespace app_lib::json
