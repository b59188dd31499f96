/*
 * Checks the order and merging of background history saves with a write function that the test can
 * hold open. The usual path is to save one list, wait until its write has started, queue more
 * lists and then release it, so that the later saves are known to have waited. The last case uses
 * the writer's default write and reads the file back.
 */
#include "store/history_writer.h"

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/data_dir_fixture.h"

namespace app_lib::store::history {
namespace {

History list_of(std::string text) {
    return state::share({{std::move(text), "2026-01-01T00:00:00+00:00", 1, 100, 50, false}});
}

// A write that records the first entry's text of each list it gets; the first write waits for
// release() after it has said it started.
class HeldWrites {
public:
    // The function keeps a pointer to this object, so HeldWrites must outlive the Writer; the
    // tests declare it first, which destroys it last.
    Writer::Write write(Status answer = {}) {
        return [this, answer](const History& entries) {
            bool first = false;
            {
                std::lock_guard lock(mutex_);
                texts_.push_back(entries.empty() ? "" : entries.front()->text);
                first = texts_.size() == 1;
            }
            // The wait happens outside the lock, so texts() can be called while the write is held.
            if (first) {
                started_.set_value();
                released_.wait();
            }
            return answer;
        };
    }
    // Good for one call per object, since a promise gives out its future once; release() is
    // likewise limited to one.
    void wait_started() { started_.get_future().wait(); }
    void release() { release_.set_value(); }
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
    std::promise<void> started_, release_;
    // Built from release_, so it must stay declared after it.
    std::shared_future<void> released_ = release_.get_future().share();
};

TEST(HistoryWriter, WritesInOrderAndOfTheSavesThatWaitedOnlyTheNewest) {
    HeldWrites writes;
    Writer writer(writes.write());
    std::vector<std::string> done;
    std::mutex done_mutex;
    auto note = [&](std::string name) {
        return [&, name](const Status& status) {
            std::lock_guard lock(done_mutex);
            done.push_back(name + (status ? " ok" : " failed"));
        };
    };
    writer.save(list_of("a"), note("a"));
    writes.wait_started();
    writer.save(list_of("b"), note("b"));
    writer.save(list_of("c"), note("c"));
    writes.release();
    // flush returns after the callbacks have run, which is why done is read below without its
    // mutex.
    writer.flush();
    EXPECT_EQ(writes.texts(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(done, (std::vector<std::string>{"a ok", "b ok", "c ok"})) << "b is on disk with c";
}

TEST(HistoryWriter, AFailedWriteIsTheAnswerOfEverySaveItCarried) {
    HeldWrites writes;
    Writer writer(writes.write(fail("Failed to write history: No space left on device")));
    std::vector<Status> answers;
    std::mutex answers_mutex;
    const auto keep = [&](const Status& status) {
        std::lock_guard lock(answers_mutex);
        answers.push_back(status);
    };
    writer.save(list_of("a"), keep);
    writes.wait_started();
    writer.save(list_of("b"), keep);
    // save_and_wait blocks until its write is done, so on this thread it would never reach
    // release(). Whether c joins b's write or gets its own, the answer is the same failure.
    auto waited = std::async(std::launch::async, [&] { return writer.save_and_wait(list_of("c")); });
    writes.release();
    EXPECT_EQ(waited.get().error(), "Failed to write history: No space left on device");
    writer.flush();
    ASSERT_EQ(answers.size(), 2u);
    for (const Status& answer : answers) EXPECT_EQ(answer.error(), "Failed to write history: No space left on device");
}

TEST(HistoryWriter, TheEndWritesWhatWasAskedForBeforeTheThreadStops) {
    HeldWrites writes;
    {
        Writer writer(writes.write());
        writer.save(list_of("a"));
        writes.wait_started();
        writer.save(list_of("b"));
        // The first write must be released inside the scope, or the destructor would wait for it
        // without end.
        writes.release();
    }
    EXPECT_EQ(writes.texts(), (std::vector<std::string>{"a", "b"}));
}

using HistoryWriterStore = testing::DataDirTest;

TEST_F(HistoryWriterStore, FlushReturnsWithTheLatestListOnDisk) {
    Writer writer;
    for (const char* text : {"a", "b", "c"}) writer.save(list_of(text));
    writer.flush();
    EXPECT_EQ(load_history(), state::values(list_of("c")));
}

}  // namespace
}  // namespace app_lib::store::history
