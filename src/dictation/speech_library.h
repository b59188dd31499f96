// The sherpa-onnx library, loaded at run time: the functions the recognizer calls.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "dictation/sherpa_abi.h"

namespace app_lib::dictation::transcribe {

namespace fs = std::filesystem;

struct SherpaApi {
    sherpa_abi::CreateOfflineRecognizerFn create_recognizer;
    sherpa_abi::DestroyOfflineRecognizerFn destroy_recognizer;
    sherpa_abi::CreateOfflineStreamFn create_stream;
    sherpa_abi::AcceptWaveformOfflineFn accept_waveform;
    sherpa_abi::DecodeOfflineStreamFn decode_stream;
    sherpa_abi::GetOfflineStreamResultAsJsonFn get_result_json;
    sherpa_abi::DestroyOfflineStreamResultJsonFn destroy_result_json;
    sherpa_abi::DestroyOfflineStreamFn destroy_stream;
};

// The library in `dir`, loaded once per directory and kept for the life of the process.
Result<const SherpaApi*> library_in(const fs::path& dir);

}  // namespace app_lib::dictation::transcribe
