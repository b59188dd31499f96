// The shell's GUI-thread checks in the build the tests run: a GUI object made on another thread
// aborts the program, the same object made on the GUI thread is made.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <memory>
#include <thread>

#include "base/gui_thread.h"
#include "framework/x11_workspaces.h"

namespace app_lib::framework {
namespace {

// The GUI thread is this one, on the offscreen platform (no X display: the watch reports a compositor).
class GuiThreadCheck : public testing::Test {
protected:
    GuiThreadCheck() { gui_thread::record_current(); }

    int argc_ = 3;
    char program_[5] = "test";
    char option_[10] = "-platform";
    char platform_[10] = "offscreen";
    char* argv_[4] = {program_, option_, platform_, nullptr};
    QGuiApplication application_{argc_, argv_};
};

TEST_F(GuiThreadCheck, AGuiObjectMadeOnTheGuiThreadIsMade) {
    CompositorWatch watch;
    EXPECT_TRUE(watch.running());
}

TEST_F(GuiThreadCheck, AGuiObjectMadeOffTheGuiThreadAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child starts afresh: Qt's threads do not fork
    EXPECT_DEATH(
        {
            std::thread caller([] { CompositorWatch watch; });
            caller.join();
        },
        "check failed: must run on the GUI thread");
}

}  // namespace
}  // namespace app_lib::framework
