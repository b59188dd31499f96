// Installs a synthetic model fixture where the program looks for the speech model.
#pragma once

#include <filesystem>
#include <string_view>

#include "dictation/transcribe.h"

namespace app_lib::testing {

// The family of the model the program downloads (a NeMo TDT transducer, files named *.int8.onnx),
// and a zipformer-layout transducer for tests that need a model of another family.
inline constexpr std::string_view nemo_fixture = "synthetic-nemo-tdt";
inline constexpr std::string_view zipformer_fixture = "synthetic-transducer";

// Copies fixtures/`fixture` into the model directory below `models_dir`.
inline std::filesystem::path install_fixture_model(const std::filesystem::path& fixtures_dir,
                                                   const std::filesystem::path& models_dir,
                                                   std::string_view fixture = nemo_fixture) {
    const std::filesystem::path dir = dictation::transcribe::model_dir(models_dir, "parakeet-tdt-0.6b");
    std::filesystem::create_directories(dir);
    std::filesystem::copy(fixtures_dir / fixture, dir,
                          std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive);
    return dir;
}

}  // namespace app_lib::testing
