// The order of the stores' changes: each store's one at a time, its file written with the state lock
// released.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "store/records.h"
#include "store/settings.h"
#include "store/state.h"

namespace app_lib::store::state {

// One store's file and the lock of its changes. A change holds changing() from the value it starts
// from until its own is in place, and writes the file meanwhile without the state lock: no change
// starts from a value that another is about to replace, and the file follows the changes in order.
template <class T>
class Store {
public:
    using Write = std::function<Status(const T&)>;

    explicit Store(Write write) : write_(std::move(write)) {}
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Taken before the state lock (state.h gives the order).
    Mutex& changing() RETURN_CAPABILITY(changing_) { return changing_; }

    Status write(const T& value) REQUIRES(changing_) { return write_(value); }

    // `make` gives the new value from the state, under the state lock; the file is written with that
    // lock released; once stored, `keep` puts the value in place under the lock again. A value `make`
    // refuses, or a failed save, changes nothing in memory and is the answer.
    template <class Make, class Keep>
    Status change(SharedState& shared, Make make, Keep keep) REQUIRES(changing_) {
        Result<T> next = shared.with(make);
        if (!next) return fail(next.error());
        if (Status saved = write_(*next); !saved) return saved;
        shared.with([&](AppState& s) { keep(s, std::move(*next)); });
        return {};
    }

    // Writes with `write` from now on (a slow or failing disk in tests).
    void replace_write(Write write) EXCLUDES(changing_) {
        MutexLock changing(changing_);
        write_ = std::move(write);
    }

private:
    Mutex changing_ ACQUIRED_BEFORE(SharedState::mutex){Mutex::Hold::AcrossWaits};
    Write write_ GUARDED_BY(changing_);
};

struct Stores {
    Store<Settings> settings{settings::save_settings};
    Store<std::vector<SnippetEntry>> snippets{settings::save_snippets};
    Store<std::vector<DictionaryEntry>> dictionary{settings::save_dictionary};
    Store<AuthState> auth{settings::save_auth_state};
    // The history's change lock; its saves go through history::Writer in the order they are asked for.
    Mutex history ACQUIRED_BEFORE(SharedState::mutex){Mutex::Hold::AcrossWaits};
};

}  // namespace app_lib::store::state
