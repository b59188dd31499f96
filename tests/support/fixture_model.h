// Installs the synthetic transducer fixture where the program looks for the speech model.
#pragma once

#include <filesystem>
#include <string_view>

#include "dictation/transcribe.h"

namespace app_lib::testing {

// Copies fixtures/synthetic-transducer into the model directory below `models_dir`.
inline std::filesystem::path install_fixture_model(const std::filesystem::path& fixtures_dir,
                                                   const std::filesystem::path& models_dir,
                                                   std::string_view model_id = "parakeet-tdt-0.6b") {
    const std::filesystem::path dir = dictation::transcribe::model_dir(models_dir, model_id);
    std::filesystem::create_directories(dir);
    std::filesystem::copy(fixtures_dir / "synthetic-transducer", dir,
                          std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive);
    return dir;
}

}  // namespace app_lib::testing
