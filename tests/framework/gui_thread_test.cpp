// The shell's GUI-thread checks in the build the tests run: a GUI call that reaches another thread
// aborts the program, the same call on the GUI thread runs.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <functional>
#include <memory>
#include <thread>

#include "base/gui_thread.h"
#include "framework/clipboard_qt.h"

namespace app_lib::framework {
namespace {

// A dispatch that runs the work where it is asked for, as a missing hand-over to the GUI thread would.
class WhereCalled final : public platform::MainThread {
public:
    void run(std::function<void()> work) override { work(); }
};

// The GUI thread is this one; its clipboard is the offscreen platform's.
class GuiThreadCheck : public testing::Test {
protected:
    GuiThreadCheck() { gui_thread::record_current(); }

    int argc_ = 3;
    char program_[5] = "test";
    char option_[10] = "-platform";
    char platform_[10] = "offscreen";
    char* argv_[4] = {program_, option_, platform_, nullptr};
    QGuiApplication application_{argc_, argv_};
    std::unique_ptr<platform::Clipboard> clipboard_ = create_clipboard(std::make_shared<WhereCalled>(), nullptr);
};

TEST_F(GuiThreadCheck, AClipboardCallOnTheGuiThreadRuns) {
    ASSERT_TRUE(clipboard_->set_text(platform::Selection::Clipboard, "dictated"));
    auto text = clipboard_->text(platform::Selection::Clipboard);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "dictated");
}

TEST_F(GuiThreadCheck, AClipboardCallOffTheGuiThreadAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child starts afresh: Qt's threads do not fork
    EXPECT_DEATH(
        {
            std::thread caller([this] { (void)clipboard_->set_text(platform::Selection::Clipboard, "dictated"); });
            caller.join();
        },
        "check failed: must run on the GUI thread");
}

}  // namespace
}  // namespace app_lib::framework
