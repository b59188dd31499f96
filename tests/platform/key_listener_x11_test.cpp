// The X11 key listener against a real X server (a private Xvfb per test), keys sent with XTest.
#include "platform/key_listener.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "fakes/recording_emitter.h"
#include "hotkey/service.h"
#include "support/eventually.h"
#include "support/private_x_server.h"

// Last: Xlib's macros (True, KeyPress, ...) clash with names above.
#include "platform/x11/xlib_display.h"

namespace app_lib::platform {
namespace {

// X keycodes of left Super, left Shift, Space and A.
constexpr unsigned kSuperL = 133, kShiftL = 50, kSpace = 65, kA = 38;

// A second client that sends keys through XTest, as a user's keyboard would. Its connection opens
// as the program's do, since a listener's thread may close one meanwhile.
class XTestKeys {
public:
    XTestKeys()
        : display_(x11::open_xlib_display([](Display* display) {
              int first_event = 0, first_error = 0, major = 0, minor = 0;
              XTestQueryExtension(display, &first_event, &first_error, &major, &minor);
          })) {}
    bool ok() const { return display_ != nullptr; }
    void press(std::initializer_list<unsigned> keycodes) {
        for (unsigned k : keycodes) XTestFakeKeyEvent(display_.get(), k, True, CurrentTime);
        for (auto it = std::rbegin(keycodes); it != std::rend(keycodes); ++it)
            XTestFakeKeyEvent(display_.get(), *it, False, CurrentTime);
        XSync(display_.get(), False);
    }

private:
    x11::XlibDisplay display_;
};

std::size_t threads_named(const std::string& name) {
    std::size_t n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++n;
    }
    return n;
}

bool wait_for_thread(const std::string& name) {
    return testing::eventually([&] { return threads_named(name) > 0; }, std::chrono::seconds(5));
}

// A joined thread's task can stay listed for a moment after the join returns.
bool threads_settle_at(const std::string& name, std::size_t count) {
    return testing::eventually([&] { return threads_named(name) == count; }, std::chrono::seconds(2));
}

class X11Keys : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running()) << "Xvfb did not start";
        ASSERT_TRUE(keys.ok());
    }

    hotkey::Options quick() {
        hotkey::Options o;
        o.restart_pause = std::chrono::milliseconds(0);
        return o;
    }

    testing::PrivateXServer server;
    XTestKeys keys;
    std::unique_ptr<KeyInput> input = create_x11_key_input();
    testing::RecordingEmitter emitter;
};

TEST_F(X11Keys, XvfbOffersTheTrust) { EXPECT_TRUE(input->trusted()); }

TEST_F(X11Keys, DefaultHotkeyGivesPressedThenReleased) {
    hotkey::Service service(*input, emitter, quick());
    ASSERT_TRUE(service.start("MetaLeft+ShiftLeft+Space"));
    EXPECT_EQ(threads_named("hotkey-grab"), 1u);
    keys.press({kSuperL, kShiftL, kSpace});
    ASSERT_TRUE(emitter.wait_for("hotkey-released"));
    EXPECT_EQ(emitter.names(), (std::vector<std::string>{"hotkey-pressed", "hotkey-released"}));
}

TEST_F(X11Keys, TenRestartsLeaveOneListenerThread) {
    hotkey::Service service(*input, emitter, quick());
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(service.update("MetaLeft+ShiftLeft+Space"));
    EXPECT_TRUE(threads_settle_at("hotkey-grab", 1)) << threads_named("hotkey-grab");
    keys.press({kSuperL, kShiftL, kSpace});
    keys.press({kSuperL, kShiftL, kSpace});
    ASSERT_TRUE(emitter.wait_for("hotkey-released", 2));
    EXPECT_EQ(emitter.names(),
              (std::vector<std::string>{"hotkey-pressed", "hotkey-released", "hotkey-pressed", "hotkey-released"}));
    service.stop();
    EXPECT_TRUE(threads_settle_at("hotkey-grab", 0)) << threads_named("hotkey-grab");
}

// A client with the input focus, recording the key events the server sends it.
class FocusedWindow {
public:
    FocusedWindow() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 64, 64, 0, 0, 0);
        XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XMapWindow(display_, window_);
        XEvent event;
        do XNextEvent(display_, &event);
        while (event.type != MapNotify);
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
    }
    ~FocusedWindow() {
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }

    // "+keycode" / "-keycode" for each key event, up to and including the release of `last`.
    std::string events_until_release_of(unsigned last) {
        std::string seen;
        XEvent event;
        do {
            XNextEvent(display_, &event);
            if (event.type != KeyPress && event.type != KeyRelease) continue;
            if (!seen.empty()) seen += ' ';
            seen += event.type == KeyPress ? '+' : '-';
            seen += std::to_string(event.xkey.keycode);
        } while (event.type != KeyRelease || event.xkey.keycode != last);
        return seen;
    }

private:
    Display* display_;
    Window window_ = 0;
};

// From the Space press to its release the hotkey's keys reach only the listener; A marks the end.
TEST_F(X11Keys, TheFocusedWindowMissesTheHotkeysKeyWhileItIsHeld) {
    FocusedWindow app;
    ASSERT_TRUE(app.ok());
    hotkey::Service service(*input, emitter, quick());
    ASSERT_TRUE(service.start("MetaLeft+ShiftLeft+Space"));
    keys.press({kSuperL, kShiftL, kSpace});
    keys.press({kA});
    EXPECT_EQ(app.events_until_release_of(kA), "+133 +50 -50 -133 +38 -38");
    ASSERT_TRUE(emitter.wait_for("hotkey-released"));
    EXPECT_EQ(emitter.names(), (std::vector<std::string>{"hotkey-pressed", "hotkey-released"}));

    service.stop();
    keys.press({kSuperL, kShiftL, kSpace});
    keys.press({kA});
    EXPECT_EQ(app.events_until_release_of(kA), "+133 +50 +65 -65 -50 -133 +38 -38");
}

// xdotool releases the modifiers more than once.
TEST_F(X11Keys, XdotoolSequencesAreTolerated) {
    hotkey::Service service(*input, emitter, quick());
    ASSERT_TRUE(service.start("MetaLeft+ShiftLeft+Space"));
    ASSERT_EQ(std::system("xdotool key super+shift+space key super+shift+space"), 0);
    ASSERT_TRUE(emitter.wait_for("hotkey-released", 2));
    EXPECT_EQ(emitter.names(),
              (std::vector<std::string>{"hotkey-pressed", "hotkey-released", "hotkey-pressed", "hotkey-released"}));
}

TEST_F(X11Keys, CaptureAnswersTheNextKey) {
    hotkey::Service service(*input, emitter, quick());
    auto pending = std::async(std::launch::async, [&] { return service.capture_next_key(); });
    ASSERT_TRUE(wait_for_thread("hotkey-capture"));
    keys.press({kA});
    auto key = pending.get();
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(*key, (hotkey::CapturedKey{"KeyA", "A"}));
}

TEST(X11KeyListener, ALostServerIsReportedAndTheProcessGoesOn) {
    testing::PrivateXServer server;
    ASSERT_TRUE(server.running());
    auto input = create_x11_key_input();
    std::mutex mutex;
    std::condition_variable changed;
    std::string reason;
    auto listener = input->create_listener();
    KeyListenerHandlers handlers;
    handlers.on_event = [](const KeyEvent&) {};
    handlers.on_lost = [&](const std::string& why) {
        std::lock_guard lock(mutex);
        reason = why;
        changed.notify_all();
    };
    ASSERT_TRUE(listener->start("key-test", std::move(handlers), {}));
    server.kill();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return !reason.empty(); }));
    EXPECT_EQ(reason, "The connection to the X display was lost.");
    lock.unlock();
    listener->stop();
    // A new connection to the lost display goes on too; its answer is not checked, since a test
    // running beside this one may have taken the display's number by now.
    (void)input->trusted();
}

// Once a listener replaced Xlib's handlers, a protocol error on another client's connection is
// logged instead of ending the process (Xlib's default).
TEST_F(X11Keys, AnErrorOnAnotherConnectionDoesNotEndTheProcess) {
    hotkey::Service service(*input, emitter, quick());
    ASSERT_TRUE(service.start("MetaLeft+ShiftLeft+Space"));
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const unsigned long all = 0xFFFFFFFFUL;
    XChangeProperty(other, 1, XInternAtom(other, "_NET_WM_DESKTOP", False), 6 /* CARDINAL */, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&all), 1);
    XSync(other, False);
    XCloseDisplay(other);
    keys.press({kSuperL, kShiftL, kSpace});
    EXPECT_TRUE(emitter.wait_for("hotkey-released"));
}

TEST(X11KeyListener, NoDisplayIsAnError) {
    testing::ScopedEnv display("DISPLAY", ":987654");
    auto input = create_x11_key_input();
    EXPECT_FALSE(input->trusted());
    auto started = input->create_listener()->start("key-test", {}, {});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Cannot open the X display \":987654\".");
}

}  // namespace
}  // namespace app_lib::platform
