// Events pushed from the native side to every window of the front end.
#pragma once

#include <string_view>

#include "base/json.h"

namespace app_lib::events {

class Emitter {
public:
    virtual ~Emitter() = default;
    // `payload` is null for events without one. Safe to call from any thread.
    virtual void emit(std::string_view event, const json::Json& payload) = 0;
};

}  // namespace app_lib::events
