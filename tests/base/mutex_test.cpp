/*
 * Runs calls that may block while the same thread holds a brief lock, and expects the process to
 * die with a message naming what was done. One function builds a table pairing such calls with the
 * text of the failed check, and the first test runs its entries one by one in death-test children,
 * under a fresh lock each time. The second test covers the other side: similar calls must pass
 * once the brief lock is released, or when the lock held was created with Hold::AcrossWaits.
 */
#include "base/mutex.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/http.h"
#include "base/process.h"
#include "base/runtime.h"
#include "support/temp_dir.h"

namespace app_lib {
namespace {

using namespace std::chrono_literals;

struct Blocking {
    const char* name;
    std::function<void()> call;
    const char* check;  // what the failed check says
};

// The calls that block, each as brief as it can be.
std::vector<Blocking> blocking_calls(const std::filesystem::path& dir) {
    return {
        {"sleep", [] { runtime::sleep_for(0ms); }, "a sleep while a lock is held"},
        {"condition wait",
         [] {
             // The wait lets go of other alone, so a lock the caller took earlier stays held and
             // must trip the check. The predicate stays false, so without such a lock the wait
             // just ends after 1 ms.
             Mutex other;
             std::condition_variable changed;
             MutexLock waiting(other);
             other.wait_for(changed, 1ms, [] { return false; });
         },
         "a condition wait while another lock is held"},
        {"file replace", [dir] { (void)paths::replace_file(dir / "file", "bytes"); },
         "a file is replaced while a lock is held"},
        {"process wait",
         [] {
             // The child outlives the 1 ms limit, so wait_for really has to wait. It is expected
             // to fail with the condition wait's message, the same text as the entry above.
             process::SpawnOptions sleeper;
             sleeper.program = "/bin/sleep";
             sleeper.args = {"60"};
             auto child = process::start_child(sleeper);
             if (child) (void)(*child)->wait_for(1ms);
         },
         "a condition wait while another lock is held"},
        {"network request",
         [] {
             http::Request request;
             request.url = "http://127.0.0.1:9/";
             (void)http::send(request);
         },
         "a network request while a lock is held"},
        {"join of the task runner's workers", [] { runtime::TaskRunner(0).shutdown(); },
         "the task runner's workers are joined while a lock is held"},
    };
}

TEST(LockCheck, EveryBlockingCallTripsItWhileABriefLockIsHeld) {
    // This style starts the test binary again for the death test, and the child runs this test
    // from its top, making its own directory, table and lock.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const testing::TempDir dir;
    for (const Blocking& blocking : blocking_calls(dir.path())) {
        Mutex brief;
        // The text is matched against what the child writes to stderr, so a death for some other
        // reason fails the test too.
        EXPECT_DEATH(
            {
                MutexLock held(brief);
                blocking.call();
            },
            std::string("check failed: ") + blocking.check)
            << blocking.name;
    }
}

// A lock that orders slow steps is not counted; a condition wait lets go of its own lock; a lock
// let go of, or held by another thread, is no longer the caller's.
TEST(LockCheck, WaitsPassWithNoBriefLockHeld) {
    const testing::TempDir dir;
    Mutex ordering(Mutex::Hold::AcrossWaits);
    Mutex brief;
    std::condition_variable changed;
    MutexLock ordered(ordering);
    {
        MutexLock taken(brief);
        // The sleep is allowed only between unlock and lock; the lock is taken again because the
        // condition wait below needs it held.
        taken.unlock();
        runtime::sleep_for(0ms);
        taken.lock();
        EXPECT_FALSE(brief.wait_for(changed, 1ms, [] { return false; }));
    }
    ASSERT_TRUE(paths::replace_file(dir.path() / "file", "bytes"));
    // Here the lock is taken by try_lock and given back by the adopting guard. If either were
    // missed in the bookkeeping, the sleep below could trip the check.
    if (brief.try_lock()) {
        const MutexLock adopted(brief, std::adopt_lock);
    }
    runtime::sleep_for(0ms);
}

}  // namespace
}  // namespace app_lib
