/*
 * Tests running work in the background: a pool of workers, named threads and timers that hand
 * their callbacks to the pool. Promises signal from a task to the test, with long timeouts that
 * matter only on failure. Calling shutdown lets queued tasks finish first, so several tests read
 * plain results after it without further locking.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <vector>

#include "base/runtime.h"

namespace app_lib::runtime {
namespace {

using namespace std::chrono_literals;

TEST(TaskRunner, ManyBlockedTasksDoNotStarveALaterOne) {
    // Six tasks block and a seventh must still run, so the two workers asked for here have to grow
    // to at least seven.
    TaskRunner runner(2);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // More waiting tasks than idle workers: the pool must grow for the last task to run.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(runner.run([released] { released.wait(); }));
    std::promise<void> ran;
    ASSERT_TRUE(runner.run([&] { ran.set_value(); }));
    EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
    // This must come before shutdown, which would otherwise wait for tasks that never end.
    release.set_value();
    runner.shutdown();
}

TEST(TaskRunner, TasksBeyondTheWorkerLimitWaitAndStartInOrder) {
    std::vector<int> started;
    {
        // The last argument allows a single worker, so no two tasks overlap and the vector needs
        // no lock; its order is the order of starting.
        TaskRunner runner(0, 30s, 1);
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(runner.run([&started, i] { started.push_back(i); }));
        runner.shutdown();
    }
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i) expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(started, expected);
}

TEST(TaskRunner, AThrowingTaskLeavesTheRunnerWorking) {
    TaskRunner runner(1);
    // The exception must stop inside the worker; escaping from a thread's function would end the
    // program.
    ASSERT_TRUE(runner.run([] { throw std::runtime_error("boom"); }));
    std::promise<void> ran;
    ASSERT_TRUE(runner.run([&] { ran.set_value(); }));
    EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

TEST(TaskRunner, ShutdownRunsQueuedTasksAndIdleWorkersRetire) {
    std::atomic<int> done{0};
    {
        TaskRunner runner(0, 1ms);
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(runner.run([&] { ++done; }));
        runner.shutdown();
        // The call reports success although the task is dropped, which is why the count below
        // stays at 20.
        EXPECT_TRUE(runner.run([&] { ++done; }));  // ignored after shutdown, not an error
    }
    EXPECT_EQ(done.load(), 20);
}

TEST(NamedThread, RunsTheWorkUnderTheFirst15BytesOfItsName) {
    std::promise<std::string> named;
    auto thread = start_named_thread("a-name-longer-than-fifteen", [&named] {
        // Linux allows 16 bytes for a thread name including the final zero, and setting a longer
        // one fails, so the name has to be cut to 15 beforehand.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        named.set_value(name);
    });
    ASSERT_TRUE(thread) << thread.error();
    thread->join();
    EXPECT_EQ(named.get_future().get(), "a-name-longer-t");
}

TEST(Timers, DueOnesFireAndACancelledOneNeverRuns) {
    TaskRunner runner;
    // Declared after the runner it uses, so it is destroyed before it.
    Timers timers(runner);
    std::mutex mutex;
    std::vector<int> order;
    std::promise<void> last;
    // Callbacks may run on different workers at once, so the shared vector is guarded.
    auto record = [&](int n) {
        std::lock_guard lock(mutex);
        order.push_back(n);
    };
    timers.after(40ms, [&] { record(2); });
    TimerId cancelled = timers.after(20ms, [&] { record(99); });
    timers.after(10ms, [&] { record(1); });
    timers.after(60ms, [&] {
        record(3);
        last.set_value();
    });
    EXPECT_TRUE(timers.cancel(cancelled));
    // A second cancel finds nothing left to cancel and says so.
    EXPECT_FALSE(timers.cancel(cancelled));
    ASSERT_EQ(last.get_future().wait_for(10s), std::future_status::ready);
    runner.shutdown();                      // the earlier callbacks were handed over before the last one
    std::sort(order.begin(), order.end());  // handed over in order, but they may run on different workers
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(Timers, CancelAfterFiringReportsFalse) {
    TaskRunner runner;
    Timers timers(runner);
    std::promise<void> fired;
    TimerId id = timers.after(0ms, [&] { fired.set_value(); });
    ASSERT_EQ(fired.get_future().wait_for(10s), std::future_status::ready);
    // False tells the caller that the callback was already handed over and cannot be stopped.
    EXPECT_FALSE(timers.cancel(id));
}

}  // namespace
}  // namespace app_lib::runtime
