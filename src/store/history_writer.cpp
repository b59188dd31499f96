#include "store/history_writer.h"

#include <memory>
#include <utility>

namespace app_lib::history {

Writer::Writer(Write write) : write_(std::move(write)), thread_([this](const std::stop_token& stop) { run(stop); }) {}

Writer::~Writer() {
    thread_.request_stop();  // the thread writes what is queued before it ends
    thread_.join();
}

void Writer::save(Entries entries, Done done) {
    {
        std::lock_guard lock(mutex_);
        next_ = std::move(entries);
        if (done) next_done_.push_back(std::move(done));
        ++asked_;
    }
    wake_.notify_one();
}

void Writer::flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = asked_;
    written_.wait(lock, [&] { return finished_ >= target; });
}

std::future<Status> Writer::save_with_result(Entries entries) {
    auto result = std::make_shared<std::promise<Status>>();
    std::future<Status> answer = result->get_future();
    save(std::move(entries), [result](const Status& status) { result->set_value(status); });
    return answer;
}

void Writer::run(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, stop, [&] { return next_.has_value(); });
        if (!next_) return;  // stopped with nothing queued
        Entries entries = std::move(*next_);
        next_.reset();
        std::vector<Done> done = std::exchange(next_done_, {});
        const std::uint64_t carried = asked_;
        lock.unlock();
        const Status status = write_(entries);
        for (const Done& d : done) d(status);
        lock.lock();
        finished_ = carried;
        written_.notify_all();
    }
}

}  // namespace app_lib::history
