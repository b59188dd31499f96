// Work handed to the Qt GUI thread (the application's thread); needs a running QApplication.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace app_lib::framework {

std::shared_ptr<platform::MainThread> create_main_thread();

}  // namespace app_lib::framework
