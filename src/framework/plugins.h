// Framework operations of the pages ("plugin:window|set_size", "plugin:shell|open", ...).
#pragma once

#include <QList>
#include <string_view>

#include "base/json.h"
#include "commands/dispatch.h"

namespace app_lib::framework {

class AppWindow;

// Runs an allowed operation for the page of `window`, on the GUI thread. Granted operations that this
// program does not provide fail with a clear text.
commands::dispatch::Answer run_plugin(AppWindow& window, const QList<AppWindow*>& windows, std::string_view key,
                                      const json::Json& args);

// The addresses "plugin:shell|open" accepts.
bool may_open_address(std::string_view address);

}  // namespace app_lib::framework
