// Writes the history on a thread of its own, so that no caller waits for the disk while it holds
// the state lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "store/history.h"
#include "store/state.h"

namespace app_lib::store::history {

// Saves run one at a time in the order they were asked for. Of the saves asked for while one is
// written only the newest is written next: it holds every change the ones it replaces made, so the
// file always ends at the latest list.
class Writer {
public:
    using Write = std::function<Status(const History&)>;
    // Runs on the writer's thread with the result of the write that carried the list.
    using Done = std::function<void(const Status&)>;

    explicit Writer(Write write = [](const History& entries) { return save_history(entries); });
    // Finishes the saves asked for, then ends the thread.
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Queues `entries` (the caller's copy of the list) and returns without waiting.
    void save(History entries, Done done = {}) EXCLUDES(mutex_);
    // Returns once every save asked for before the call is on disk (or has failed).
    void flush() EXCLUDES(mutex_);
    // save(), and waits for the write's result; never while a lock is held.
    Status save_and_wait(History entries);

private:
    // The newest list asked for, with the callbacks of the saves it carries.
    struct Batch {
        History entries;
        std::vector<Done> done;
        std::uint64_t carried = 0;  // the count of saves asked for when it was taken
    };

    void run() EXCLUDES(mutex_);
    // Waits for a list to write; none once stopping with nothing queued.
    std::optional<Batch> take() EXCLUDES(mutex_);

    Write write_;
    Mutex mutex_ ACQUIRED_AFTER(state::SharedState::mutex);
    std::condition_variable wake_;
    std::condition_variable written_;
    std::optional<History> next_ GUARDED_BY(mutex_);
    std::vector<Done> next_done_ GUARDED_BY(mutex_);
    std::uint64_t asked_ GUARDED_BY(mutex_) = 0;     // saves asked for
    std::uint64_t finished_ GUARDED_BY(mutex_) = 0;  // of those, the ones written or replaced by a written one
    bool stopping_ GUARDED_BY(mutex_) = false;       // the thread ends once nothing is queued
    std::thread thread_;                             // last: starts once the members above exist
};

}  // namespace app_lib::store::history
