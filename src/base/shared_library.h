// Libraries opened when a feature first needs them rather than at the program's start: the loader
// then maps and relocates them, and the many libraries they need in turn, only if the feature runs.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "base/result.h"

namespace app_lib::shared_library {

// An opened library; never closed, as its state may outlive any caller.
struct Library {
    void* handle = nullptr;
    std::string file;
};

// Opens `file` (a library name the loader searches for, or a path) with its symbols bound now and
// kept to itself; the error is the loader's reason.
Result<Library> open(const std::string& file);

// `file` if the process has already loaded it (another library needed it), else an error; loads nothing.
Result<Library> loaded(const std::string& file);

// The address of the symbol `name` in `library`, or "<file> lacks <name>".
Result<void*> symbol(const Library& library, const char* name);

// Sets `out` to the function `name` of `library`.
template <class Fn>
Status take(const Library& library, const char* name, Fn*& out) {
    auto found = symbol(library, name);
    if (!found) return fail(std::move(found.error()));
    out = reinterpret_cast<Fn*>(*found);
    return {};
}

// The first failure among `taken` (a list of take() calls), or success.
Status all_taken(std::initializer_list<Status> taken);

// The functions of the library `file` in an `Api`, filled by `take_functions` (take_functions(library,
// api) returns all_taken({...})): the library is opened and its functions taken at the first call,
// once for the process; later calls answer that call's result. Each `Api` belongs to one library.
template <class Api>
const Result<Api>& functions(const char* file, Status (*take_functions)(const Library&, Api&)) {
    static const Result<Api> api = [&]() -> Result<Api> {
        auto library = open(file);
        if (!library) return fail(std::move(library.error()));
        Api taken;
        if (auto all = take_functions(*library, taken); !all) return fail(std::move(all.error()));
        return taken;
    }();
    return api;
}

}  // namespace app_lib::shared_library
