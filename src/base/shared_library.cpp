/*
 * Turns dlopen and dlsym failures into error values with a readable reason. open() and loaded()
 * share one helper and differ only in RTLD_NOLOAD.
 */
#include "base/shared_library.h"

#include <dlfcn.h>

namespace app_lib::shared_library {

namespace {

Result<Library> open_with(const std::string& file, int flags) {
    void* handle = dlopen(file.c_str(), flags);
    if (!handle) {
        // Reading the message also clears it, so dlerror() is called once and its result kept.
        const char* reason = dlerror();
        return fail(reason ? reason : file + ": cannot be loaded");
    }
    return Library{handle, file};
}

}  // namespace

Result<Library> open(const std::string& file) { return open_with(file, RTLD_NOW | RTLD_LOCAL); }

Result<Library> loaded(const std::string& file) { return open_with(file, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD); }

Result<void*> symbol(const Library& library, const char* name) {
    void* found = dlsym(library.handle, name);
    if (!found) return fail(library.file + " lacks " + name);
    return found;
}

Status all_taken(std::initializer_list<Status> taken) {
    // Every take() in the list has already run by now; this only looks for the first that failed.
    for (const Status& each : taken) {
        if (!each) return each;
    }
    return {};
}

}  // namespace app_lib::shared_library
