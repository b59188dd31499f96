#include "base/shared_library.h"

#include <dlfcn.h>

namespace app_lib::shared_library {

Result<Library> open(const std::string& file) {
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        return fail(reason ? reason : file + ": cannot be loaded");
    }
    return Library{handle, file};
}

Result<void*> symbol(const Library& library, const char* name) {
    void* found = dlsym(library.handle, name);
    if (!found) return fail(library.file + " lacks " + name);
    return found;
}

Status all_taken(std::initializer_list<Status> taken) {
    for (const Status& each : taken) {
        if (!each) return each;
    }
    return {};
}

}  // namespace app_lib::shared_library
