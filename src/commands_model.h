// Speech model commands (download_model, get_model_status) and the model services of the
// setup step and update_settings.
#pragma once

#include <string>

#include "commands.h"
#include "model_download.h"
#include "records.h"
#include "result.h"

namespace app_lib::dispatch {
class Table;
}

namespace app_lib::commands {

// Fills the speech-model entries of ctx.services (on disk; load into the locked state).
void install_model_services(Context& ctx);

// Whether `model` is installed in the data directory's models directory.
bool speech_model_exists(const std::string& model);
// Loads `model` and makes it the state's recognizer; on failure the old one stays. The caller
// holds the state lock.
Status load_speech_model(state::AppState& locked, const std::string& model, bool beam_search);

// Behind the account gate: downloads and installs the model, then loads it with the
// beamSearch setting.
Status download_model(Context& ctx, const std::string& model);
// download_model from another address or with other time-outs.
Status download_model_from(Context& ctx, const std::string& model,
                           const transcribe::DownloadOptions& options);

state::ModelStatus get_model_status(const std::string& model);

void register_model_commands(dispatch::Table& table);

}  // namespace app_lib::commands
