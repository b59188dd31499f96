// The system clipboard through Qt (main thread only).
#pragma once

#include <memory>

#include "platform/clipboard.h"

namespace app_lib::framework {

std::unique_ptr<platform::Clipboard> create_clipboard();

}  // namespace app_lib::framework
