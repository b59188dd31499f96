// The language-model commands and the launch auto-start.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "commands/context.h"
#include "llm/llm.h"

namespace app_lib::commands::dispatch {
class Table;
}

namespace app_lib::commands {

struct LlmStatus {
    bool binary_downloaded = false;
    bool model_downloaded = false;
    bool server_running = false;
    bool server_starting = false;  // a start (start_llm or the launch auto-start) is under way
    // Why the last start failed, or how the recorded server ended on its own; until the next start
    // or a stop.
    std::optional<std::string> start_error;
};
// {"binaryDownloaded", "modelDownloaded", "serverRunning", "serverStarting", "startError"} in this
// order; "startError" is null when there is none.
json::Json to_json(const LlmStatus& status);

LlmStatus get_llm_status(Context& ctx);
// Event "llm-status" with get_llm_status's JSON: sent when a start begins and when it ends (ready
// or failed), when the server stopped (stop_llm) and as soon as it ended on its own, so that the
// pages need not ask again.
void announce_llm_status(Context& ctx);
Status download_llm(Context& ctx, const llm::DownloadConfig& config = llm::default_download_config());
// Starts the server unless one is recorded. Two overlapping starts leave one recorded server:
// the later one stops its own child when it finds another already stored.
Status start_llm(Context& ctx, const llm::HealthWait& wait = {});
Status stop_llm(Context& ctx);
Result<std::string> test_llm_cleanup(Context& ctx, const std::string& text, const std::optional<std::string>& mode);

// The setup step's background start: the steps of start_llm without the gate and the running
// test; failures are logged as warnings.
void auto_start_llm(Context& ctx, const llm::HealthWait& wait = {});

void register_llm_commands(dispatch::Table& table);

}  // namespace app_lib::commands

namespace app_lib::json {

template <>
struct RecordOf<commands::LlmStatus> {
    static const Record<commands::LlmStatus>& table();
};

}  // namespace app_lib::json
