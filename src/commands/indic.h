// Gujarati engine commands (get_indic_dev_status, prepare_indic_dev_runtime), the single-flight
// warm-up of the speech server with its indic-dev-engine-state events, and the engine steps of
// the shell's launch, update_settings and exit.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "commands/context.h"
#include "indic/indic.h"

namespace app_lib::commands::dispatch {
class Table;
}

namespace app_lib::commands {

// Emits indic-dev-engine-state {status, message}.
void emit_indic_engine_state(Context& ctx, std::string_view status, std::string_view message);

// The port of a running, ready Gujarati server, starting it when none runs. One caller starts it
// at a time; the others look again every 250 ms. Call it without holding the state lock.
Result<std::uint16_t> warm_indic_server(Context& ctx, const indic::ServerTiming& timing = {});

// The runtime's status with the engine state of AppState merged in; forgets a server that ended.
indic::RuntimeStatus get_indic_dev_status(Context& ctx);

// Behind the account gate: prepares the runtime, then warms the engine.
Status prepare_indic_dev_runtime(Context& ctx);

// The launch and settings task: warms the engine when the runtime is ready. A runtime that is not
// ready is no error.
Status warm_indic_when_ready(Context& ctx);
// The exit step: takes the server out of the state and stops it.
void stop_indic_on_exit(Context& ctx);

void register_indic_commands(dispatch::Table& table);

}  // namespace app_lib::commands
