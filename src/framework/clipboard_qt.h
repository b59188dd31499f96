// The system clipboard through Qt, on the GUI thread whichever thread calls.
#pragma once

#include <memory>

#include "platform/clipboard.h"
#include "platform/platform.h"

namespace app_lib::framework {

std::unique_ptr<platform::Clipboard> create_clipboard(std::shared_ptr<platform::MainThread> gui_thread);

}  // namespace app_lib::framework
