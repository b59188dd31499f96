// The model files of a recognizer: finding them, refusing those the library would end the
// process on, and the record of the sets already checked in the model check program.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "dictation/transcribe.h"

namespace app_lib::dictation::transcribe {

// The target that the model's download, check and load log under.
inline constexpr std::string_view kTranscribeLog = "app_lib::transcribe";
// The load's error for model files the library cannot use.
inline constexpr std::string_view create_failed_text =
    "Failed to create sherpa-onnx recognizer \u2014 check model files";

struct ModelFiles {
    fs::path encoder, decoder, joiner, tokens;
};

Result<ModelFiles> find_model_files(const fs::path& dir);

// What the library needs to build a recognizer without ending the process: well-formed
// models, the encoder holding the values the library reads of it, readable tokens.
bool model_files_usable(const ModelFiles& files);

// Builds the recognizer and decodes a short silence once in the model check program, so that a
// library that ends its process on these files ends that one. Each set of files is checked once,
// until one of them changes. Fails with create_failed_text when the check refused the files, and
// with a text of its own when the check did not run to its end (killed from outside, timed out).
Status check_in_child(const LoadOptions& options, const fs::path& library_dir, const fs::path& dir,
                      const ModelFiles& files, bool beam_search);

}  // namespace app_lib::dictation::transcribe
