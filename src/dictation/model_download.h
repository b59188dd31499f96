// Download and installation of the speech model archive, with progress events.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/events.h"
#include "base/result.h"

namespace app_lib::dictation::transcribe {

struct DownloadOptions {
    // The archive's address; empty means the model's `download_url`.
    std::string url;
    std::chrono::milliseconds connect_timeout{15'000};
    // The transfer fails when no byte arrives for this long.
    std::chrono::milliseconds stall_timeout{60'000};
};

// Fetches the model archive below `models_dir`/sherpa as "<archive>.part", renames it, unpacks
// it into a staging directory and moves the result into place, sending
// "model-download-progress" (0..95 while receiving, 96, 100). One download per target at a
// time: a second call while one runs is refused.
Status download_model(const std::filesystem::path& models_dir, std::string_view model_id, events::Emitter& emitter,
                      const DownloadOptions& options = {});

}  // namespace app_lib::dictation::transcribe
