// The system clipboard (plain text). Used on the main thread only.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace app_lib::platform {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Fails when the clipboard cannot be reached at all.
    virtual Status open() = 0;
    // The text it holds; nullopt when it holds something else or nothing.
    virtual Result<std::optional<std::string>> text() = 0;
    virtual Status set_text(const std::string& text) = 0;
};

}  // namespace app_lib::platform
