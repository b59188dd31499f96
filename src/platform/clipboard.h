// The system clipboard and the X primary selection (plain text). Callable from any thread: the
// backend does the work on the thread its toolkit needs and waits for it.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace app_lib::platform {

// CLIPBOARD is what Control+V pastes; PRIMARY what Shift+Insert pastes in xterm-like terminals.
enum class Selection { Clipboard, Primary };

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Fails when the clipboard cannot be reached at all.
    virtual Status open() = 0;
    // The text it holds; nullopt when it holds something else or nothing.
    virtual Result<std::optional<std::string>> text(Selection selection) = 0;
    virtual Status set_text(Selection selection, const std::string& text) = 0;
};

}  // namespace app_lib::platform
