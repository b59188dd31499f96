// The system clipboard through Qt, on the GUI thread whichever thread calls; what other programs
// offer is read through `reader`.
#pragma once

#include <memory>

#include "platform/clipboard.h"
#include "platform/platform.h"

namespace app_lib::framework {

std::unique_ptr<platform::Clipboard> create_clipboard(std::shared_ptr<platform::MainThread> gui_thread,
                                                      std::unique_ptr<platform::SelectionReader> reader);

}  // namespace app_lib::framework
