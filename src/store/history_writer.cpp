/*
 * Passes lists to the writing thread through one slot under mutex_: save() overwrites the slot and
 * counts the request, take() empties it, and run() writes with the lock released, runs the
 * callbacks, then publishes the count flush() waits on.
 */
#include "store/history_writer.h"

#include <memory>
#include <utility>

namespace app_lib::store::history {

Writer::Writer(Write write) : write_(std::move(write)), thread_([this] { run(); }) {}

Writer::~Writer() {
    {
        MutexLock lock(mutex_);
        stopping_ = true;  // the thread writes what is queued before it ends
    }
    wake_.notify_one();
    thread_.join();
}

void Writer::save(History entries, Done done) {
    {
        MutexLock lock(mutex_);
        next_ = std::move(entries);
        if (done) next_done_.push_back(std::move(done));
        ++asked_;
    }
    wake_.notify_one();
}

void Writer::flush() {
    MutexLock lock(mutex_);
    const std::uint64_t target = asked_;
    while (finished_ < target) mutex_.wait(written_);
}

Status Writer::save_and_wait(History entries) {
    assert_no_lock_held("a wait for the history's save while a lock is held");
    auto result = std::make_shared<std::promise<Status>>();
    std::future<Status> answer = result->get_future();
    // std::function needs a copyable callable and a promise only moves, hence the shared_ptr.
    save(std::move(entries), [result](const Status& status) { result->set_value(status); });
    return answer.get();
}

std::optional<Writer::Batch> Writer::take() {
    MutexLock lock(mutex_);
    while (!next_ && !stopping_) mutex_.wait(wake_);
    if (!next_) return std::nullopt;
    // Three saves asked for before this leave one list and a count of 3; once it is written,
    // finished_ jumps to 3.
    Batch batch{std::move(*next_), std::exchange(next_done_, {}), asked_};
    next_.reset();
    return batch;
}

void Writer::run() {
    while (auto batch = take()) {
        const Status status = write_(batch->entries);
        for (const Done& d : batch->done) d(status);
        MutexLock lock(mutex_);
        finished_ = batch->carried;
        written_.notify_all();
    }
}

}  // namespace app_lib::store::history
