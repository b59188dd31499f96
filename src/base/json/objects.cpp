// Objects built from their members in time that grows as n log n with their keys.
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>

#include "base/json.h"
#include "base/json/internal.h"

namespace app_lib::json {

void ObjectBuilder::add(std::string key, Json value) {
    // The index keeps its own copy of the key, so `key` can still be moved below. The stored
    // number is the place the member is about to take.
    auto [at, added] = index_.try_emplace(key, members_.size());
    if (!added) {
        // Members a=1, b=2, a=3 end as a=3, b=2.
        members_[at->second].second = std::move(value);
        return;
    }
    members_.emplace_back(std::move(key), std::move(value));
}

// Moves the members out, so the builder is spent afterwards; add() has already made the keys
// unique.
Json ObjectBuilder::finish() && {
    Json::object_t object(std::make_move_iterator(members_.begin()), std::make_move_iterator(members_.end()));
    return Json(std::move(object));
}

// The merge is shallow: a nested object in `changes` replaces the one in `base` whole.
Result<Json> merge_objects(Json base, const Json& changes) {
    for (const Json* value : {static_cast<const Json*>(&base), &changes}) {
        if (!value->is_object()) return fail(invalid_type(describe(*value), "an object").located_text());
    }
    ObjectBuilder merged;
    // `base` is this function's own, so its values are moved; those of `changes` are copied.
    for (auto& [key, value] : base.get_ref<Json::object_t&>()) merged.add(key, std::move(value));
    for (const auto& [key, value] : changes.get_ref<const Json::object_t&>()) merged.add(key, value);
    return std::move(merged).finish();
}

}  // namespace app_lib::json
