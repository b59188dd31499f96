// Speech model commands (download_model, get_model_status) and the model services of the
// setup step and update_settings.
#pragma once

#include <chrono>
#include <string>

#include "base/result.h"
#include "commands/context.h"
#include "dictation/model_download.h"
#include "dictation/speech_models.h"
#include "store/records.h"

namespace app_lib::commands::dispatch {
class Table;
}

namespace app_lib::commands {

// Whether `model` is installed in the data directory's models directory.
bool speech_model_exists(const std::string& model);
// The data directory's record of the model files that passed the model check.
inline constexpr const char* model_check_record = "model-check.json";

// The models of the data directory's models directory, checked against model_check_record.
class InstalledSpeechModels final : public dictation::transcribe::SpeechModels {
public:
    bool exists(const std::string& model) override { return speech_model_exists(model); }
    Result<std::shared_ptr<dictation::transcribe::SherpaRecognizer>> load(const std::string& model,
                                                                          bool beam_search) override;
};

// The launch's load of the configured model, for a background task: loaded outside the state
// lock and kept only when no other load (a download, a beam-search change) has set a recognizer
// meanwhile.
void load_configured_model(Context& ctx);
// Runs load_configured_model on a task at batch priority, so that a window's first paint goes first
// where the two compete for cores; until it ends, wait_for_model_load waits for it. The error is the
// task runner's when the task cannot start.
Status start_configured_model_load(Context& ctx);
// The same without marking the load as running first (a caller that claimed it).
Status run_configured_model_load(Context& ctx);
// Model files that appeared while the program runs (installed by hand, or left by a download the
// launch did not see) are loaded once a status query finds them: starts the configured model's load
// unless a recognizer is set or a load runs. True when it started one.
bool load_model_that_appeared(Context& ctx);
// Waits at most `limit` for the launch's load; false when it is still running then.
bool wait_for_model_load(Context& ctx, std::chrono::milliseconds limit);

// A load asked for by a command: take the ticket while holding the state lock (so tickets follow
// the order of the requests), load without it, then install_recognizer takes the lock and makes the
// recognizer current unless a newer request came meanwhile (then false, and nothing changes).
std::uint64_t take_model_ticket(Context& ctx);
bool install_recognizer(Context& ctx, std::uint64_t ticket,
                        std::shared_ptr<dictation::transcribe::SherpaRecognizer> recognizer);

// Behind the account gate: downloads and installs the model, then loads it with the
// beamSearch setting.
Status download_model(Context& ctx, const std::string& model);
// download_model from another address or with other time-outs.
Status download_model_from(Context& ctx, const std::string& model,
                           const dictation::transcribe::DownloadOptions& options);

store::state::ModelStatus get_model_status(const std::string& model);

void register_model_commands(dispatch::Table& table);

}  // namespace app_lib::commands
