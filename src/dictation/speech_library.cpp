/*
 * Loads the speech library from a directory and hands out a table of its functions. library_in
 * looks in its map first and calls open_library only for a file not loaded yet. open_library
 * checks the version before it takes the other functions, and a table is stored only when all of
 * them were found.
 */
#include "dictation/speech_library.h"

#include <cstring>
#include <map>

#include <fmt/format.h>

#include "base/files.h"
#include "base/mutex.h"
#include "base/shared_library.h"

namespace app_lib::dictation::transcribe {

namespace abi = sherpa_abi;

namespace {

Result<SherpaApi> open_library(const fs::path& file) {
    // Never closed: the runtime keeps threads and static state for the life of the process.
    auto library = shared_library::open(file.string());
    if (!library) {
        return fail(fmt::format("Failed to load speech library {}: {}", paths::path_text(file), library.error()));
    }
    // The version comes first because the config layouts hold for one release only; no function
    // that takes a config is fetched before it matches.
    abi::GetVersionStrFn version = nullptr;
    if (auto ok = shared_library::take(*library, "SherpaOnnxGetVersionStr", version); !ok) {
        return fail("Speech library " + ok.error());
    }
    const char* found = version();
    // A null string counts as a mismatch and is reported as "unknown".
    if (!found || std::strcmp(found, abi::library_version) != 0) {
        return fail(fmt::format("Speech library {} is version {}, expected {}", paths::path_text(file),
                                found ? found : "unknown", abi::library_version));
    }
    SherpaApi api{};
    using shared_library::take;
    const Status taken = shared_library::all_taken({
        take(*library, "SherpaOnnxCreateOfflineRecognizer", api.create_recognizer),
        take(*library, "SherpaOnnxDestroyOfflineRecognizer", api.destroy_recognizer),
        take(*library, "SherpaOnnxCreateOfflineStream", api.create_stream),
        take(*library, "SherpaOnnxAcceptWaveformOffline", api.accept_waveform),
        take(*library, "SherpaOnnxDecodeOfflineStream", api.decode_stream),
        take(*library, "SherpaOnnxGetOfflineStreamResultAsJson", api.get_result_json),
        take(*library, "SherpaOnnxDestroyOfflineStreamResultJson", api.destroy_result_json),
        take(*library, "SherpaOnnxDestroyOfflineStream", api.destroy_stream),
    });
    if (!taken) return fail("Speech library " + taken.error());
    return api;
}

}  // namespace

// One loaded library per directory, kept for the life of the process.
Result<const SherpaApi*> library_in(const fs::path& dir) {
    static Mutex mutex;
    static std::map<fs::path, SherpaApi> loaded;  // under the mutex
    const fs::path file = dir / abi::library_file;
    // Held through the load as well, so two threads asking for the same file cannot both open it.
    MutexLock lock(mutex);
    if (auto it = loaded.find(file); it != loaded.end()) return &it->second;
    // A failure is not stored, so the next call tries the file again.
    Result<SherpaApi> api = open_library(file);
    if (!api) return fail(api.error());
    // Elements of a std::map stay where they are when others are added, and nothing is erased
    // here, so the returned pointer stays valid.
    return &loaded.emplace(file, *api).first->second;
}

}  // namespace app_lib::dictation::transcribe
