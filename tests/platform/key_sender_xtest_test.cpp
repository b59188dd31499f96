// The XTest key sender against the test X server.
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/key_sender.h"

#include <X11/Xlib.h>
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
        ASSERT_TRUE(sender.has_value()) << sender.error();
        ASSERT_TRUE((*sender)->press(SyntheticKey::PasteModifier).has_value());
        EXPECT_TRUE(is_down(observer, XK_Control_L));
        ASSERT_TRUE((*sender)->release(SyntheticKey::PasteModifier).has_value());
        EXPECT_FALSE(is_down(observer, XK_Control_L));
        ASSERT_TRUE((*sender)->press(SyntheticKey::PasteModifier).has_value());
    }
    EXPECT_FALSE(is_down(observer, XK_Control_L));
    XCloseDisplay(observer);
}

}  // namespace
}  // namespace app_lib::platform
