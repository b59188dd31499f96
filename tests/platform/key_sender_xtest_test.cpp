// The XTest key sender against the test X server.
#include <atomic>
#include <barrier>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/key_listener.h"
#include "platform/key_sender.h"
#include "support/private_x_server.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef Status
#undef None

namespace app_lib::platform {
namespace {

bool is_down(Display* d, KeySym sym) {
    char keys[32];
    XQueryKeymap(d, keys);
    const KeyCode code = XKeysymToKeycode(d, sym);
    return (keys[code / 8] & (1 << (code % 8))) != 0;
}

TEST(XTestKeySender, PressesAndReleasesAndLetsGoOfHeldKeysWhenDiscarded) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs scripts/with-test-services";
    Display* observer = XOpenDisplay(nullptr);
    ASSERT_NE(observer, nullptr);
    auto factory = create_key_sender_factory();
    {
        auto sender = factory->create();
        ASSERT_TRUE(sender.has_value()) << sender.error().text;
        ASSERT_TRUE((*sender)->press(SyntheticKey::Control).has_value());
        EXPECT_TRUE(is_down(observer, XK_Control_L));
        ASSERT_TRUE((*sender)->release(SyntheticKey::Control).has_value());
        EXPECT_FALSE(is_down(observer, XK_Control_L));
        ASSERT_TRUE((*sender)->press(SyntheticKey::Control).has_value());
    }
    EXPECT_FALSE(is_down(observer, XK_Control_L));
    // The next paste's sender works on the same connection.
    auto next = factory->create();
    ASSERT_TRUE(next.has_value()) << next.error().text;
    ASSERT_TRUE((*next)->press(SyntheticKey::Shift).has_value());
    EXPECT_TRUE(is_down(observer, XK_Shift_L));
    ASSERT_TRUE((*next)->release(SyntheticKey::Shift).has_value());
    EXPECT_FALSE(is_down(observer, XK_Shift_L));
    XCloseDisplay(observer);
}

TEST(XTestKeySender, NamesTheClassOfTheFocusedWindowFromItsTopLevel) {
    testing::PrivateXServer server;  // no other test moves the focus there
    if (!server.running()) GTEST_SKIP() << "needs Xvfb";
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window top = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
    const Window child = XCreateSimpleWindow(d, top, 0, 0, 50, 50, 0, 0, 0);
    char instance[] = "xterm", name[] = "XTerm";
    XClassHint hint{instance, name};
    XSetClassHint(d, top, &hint);
    XMapWindow(d, top);
    XMapWindow(d, child);
    XSync(d, False);
    XSetInputFocus(d, child, RevertToParent, CurrentTime);
    XSync(d, False);
    auto sender = create_key_sender_factory()->create();
    ASSERT_TRUE(sender.has_value()) << sender.error().text;
    const WindowClass found = (*sender)->focused_window_class();
    EXPECT_EQ(found.instance, "xterm");
    EXPECT_EQ(found.name, "XTerm");
    XDestroyWindow(d, top);
    XSync(d, False);
    EXPECT_EQ((*sender)->focused_window_class().name, "");  // the focus went back to the root
    XCloseDisplay(d);
}

// The sender's connection and the listener's check each open a display and make their first XTest
// call, and the check closes its display, on threads of their own, as at start-up. Unserialised,
// Xlib's extension lists corrupt the heap within a few rounds and the process aborts.
TEST(XTestKeySender, ConnectionsOpenAndCloseOnManyThreadsAtOnce) {
    testing::PrivateXServer server;
    if (!server.running()) GTEST_SKIP() << "needs Xvfb";
    constexpr int threads = 4, rounds = 40;
    std::barrier start_together(threads);
    std::atomic<int> opened{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                start_together.arrive_and_wait();
                const bool ok =
                    t % 2 == 0 ? create_key_sender_factory()->create().has_value() : create_x11_key_input()->trusted();
                if (ok) ++opened;
            }
        });
    }
    for (auto& worker : workers) worker.join();
    // The server may turn away a connection made the moment another closed; most are served.
    EXPECT_GT(opened.load(), threads * rounds / 2);
}

}  // namespace
}  // namespace app_lib::platform
