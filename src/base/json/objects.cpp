// Objects built from their members in time that grows as n log n with their keys.
#include <iterator>
#include <string>
#include <utility>

#include "base/json.h"
#include "base/json/internal.h"

namespace app_lib::json {

void ObjectBuilder::add(std::string key, Json value) {
    auto [at, added] = index_.try_emplace(key, members_.size());
    if (!added) {
        members_[at->second].second = std::move(value);
        return;
    }
    members_.emplace_back(std::move(key), std::move(value));
}

Json ObjectBuilder::finish() && {
    Json::object_t object(std::make_move_iterator(members_.begin()), std::make_move_iterator(members_.end()));
    return Json(std::move(object));
}

}  // namespace app_lib::json
