#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "fakes/command_context.h"

namespace app_lib::testing {
namespace {

using namespace std::chrono_literals;

// Sets its flag when destroyed, with whatever holds it.
struct DestroyedFlag {
    explicit DestroyedFlag(std::atomic<bool>& flag) : destroyed(flag) {}
    DestroyedFlag(const DestroyedFlag&) = delete;
    DestroyedFlag& operator=(const DestroyedFlag&) = delete;
    std::atomic<bool>& destroyed;
    ~DestroyedFlag() { destroyed = true; }
};

// A task still running when the fixture goes finds `ctx` there: it waits for the teardown to begin
// (the timers drop a pending callback, whose promise breaks) and then looks at `ctx`.
TEST(CommandContextFixture, ATaskRunningAtTeardownEndsBeforeTheContextGoes) {
    std::atomic<bool> ctx_destroyed = false;
    std::atomic<bool> task_saw_ctx_destroyed = true;
    auto teardown = std::make_shared<std::promise<void>>();
    std::shared_future<void> teardown_began = teardown->get_future().share();
    {
        CommandContext c{fresh_state()};
        c.ctx.wait = [flag = std::make_shared<DestroyedFlag>(ctx_destroyed)](std::chrono::milliseconds) {};
        c.timers.after(1h, [teardown = std::move(teardown)] {});
        ASSERT_TRUE(c.tasks.run([&, teardown_began] {
            teardown_began.wait();
            task_saw_ctx_destroyed = ctx_destroyed.load();
        }));
    }
    EXPECT_TRUE(ctx_destroyed);
    EXPECT_FALSE(task_saw_ctx_destroyed);
}

}  // namespace
}  // namespace app_lib::testing
