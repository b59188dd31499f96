#include "dictation/speech_library.h"

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/files.h"

namespace app_lib::transcribe {

namespace abi = sherpa_abi;

namespace {

template <class Fn>
Status resolve(void* handle, const fs::path& file, const char* name, Fn& out) {
    void* symbol = dlsym(handle, name);
    if (!symbol) return fail(fmt::format("Speech library {} lacks {}", paths::path_text(file), name));
    out = reinterpret_cast<Fn>(symbol);
    return {};
}

Result<SherpaApi> open_library(const fs::path& file) {
    // Never closed: the runtime keeps threads and static state for the life of the process.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        return fail(fmt::format("Failed to load speech library {}: {}", paths::path_text(file), dlerror()));
    }
    abi::GetVersionStrFn version = nullptr;
    if (auto ok = resolve(handle, file, "SherpaOnnxGetVersionStr", version); !ok) {
        return fail(ok.error());
    }
    const char* found = version();
    if (!found || std::strcmp(found, abi::library_version) != 0) {
        return fail(fmt::format("Speech library {} is version {}, expected {}", paths::path_text(file),
                                found ? found : "unknown", abi::library_version));
    }
    SherpaApi api{};
    for (const Status& ok : {
             resolve(handle, file, "SherpaOnnxCreateOfflineRecognizer", api.create_recognizer),
             resolve(handle, file, "SherpaOnnxDestroyOfflineRecognizer", api.destroy_recognizer),
             resolve(handle, file, "SherpaOnnxCreateOfflineStream", api.create_stream),
             resolve(handle, file, "SherpaOnnxAcceptWaveformOffline", api.accept_waveform),
             resolve(handle, file, "SherpaOnnxDecodeOfflineStream", api.decode_stream),
             resolve(handle, file, "SherpaOnnxGetOfflineStreamResultAsJson", api.get_result_json),
             resolve(handle, file, "SherpaOnnxDestroyOfflineStreamResultJson", api.destroy_result_json),
             resolve(handle, file, "SherpaOnnxDestroyOfflineStream", api.destroy_stream),
         }) {
        if (!ok) return fail(ok.error());
    }
    return api;
}

}  // namespace

// One loaded library per directory, kept for the life of the process.
Result<const SherpaApi*> library_in(const fs::path& dir) {
    static std::mutex mutex;
    static std::map<fs::path, SherpaApi> loaded;
    const fs::path file = dir / abi::library_file;
    std::lock_guard lock(mutex);
    if (auto it = loaded.find(file); it != loaded.end()) return &it->second;
    Result<SherpaApi> api = open_library(file);
    if (!api) return fail(api.error());
    return &loaded.emplace(file, *api).first->second;
}

}  // namespace app_lib::transcribe
