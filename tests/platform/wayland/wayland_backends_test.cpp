// The Wayland backends against a real compositor: run inside tests/support/wayland-session (a
// headless sway), with wl-clipboard's programs, a GTK 3 window and foot as the other side.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/process.h"
#include "dictation/inject.h"
#include "platform/clipboard.h"
#include "platform/key_sender.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace app_lib::platform {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

const char* sway_socket() { return std::getenv("SWAYSOCK"); }

// Every test here needs the session.
class SwaySession : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so the tests can use sway_socket() without
    // checking it for null again.
    void SetUp() override {
        if (sway_socket() == nullptr)
            GTEST_SKIP()
                << "needs a sway session: run under tests/support/wayland-session (ctest's platform_wayland does)";
    }
};

// Runs a program of the session to its end and gives its standard output.
std::string output_of(std::vector<std::string> command) {
    process::SpawnOptions options;
    options.program = *process::find_on_path(command.front());
    // The arguments leave out the program's name, which is command's first element; command must
    // therefore not be empty.
    options.args.assign(command.begin() + 1, command.end());
    options.stdout_to = process::Output::capture();
    auto done = process::run(options, 10s);
    EXPECT_TRUE(done.has_value()) << command.front() << ": " << (done ? "" : done.error().text);
    // A failed run is recorded without ending the test, as ASSERT can't be used in a function that
    // returns a value. The caller then gets an empty string, which its own comparison reports too.
    return done ? done->out : "";
}

// Copies from another program, as a user would: wl-copy goes on serving it in the background.
void copy_elsewhere(const std::string& shell_command) {
    process::SpawnOptions options;
    options.program = "/bin/sh";
    // The command goes through a shell because callers quote arguments and redirect files, as in
    // "wl-copy --type image/png < 'file'".
    options.args = {"-c", shell_command};
    auto done = process::run(options, 10s);
    EXPECT_TRUE(done.has_value()) << shell_command << ": " << (done ? "" : done.error().text);
}

using testing::read_file;

// Gives null after recording the failure, so each caller has to ASSERT the pointer before using
// it.
std::unique_ptr<Clipboard> data_control_clipboard() {
    auto clipboard = create_data_control_clipboard(DataControlProtocol::Wlr, 2);
    EXPECT_TRUE(clipboard.has_value()) << clipboard.error();
    return clipboard ? std::move(*clipboard) : nullptr;
}

// The insertion with the backends given, its restores run when the test says.
struct Insertion {
    // Both are references: the clipboard and the factory must outlive the Insertion.
    Clipboard& clipboard;
    KeySenderFactory& keys;
    std::vector<std::function<void()>> later;

    // The sleeps are real, but work to be done later is only queued and its delay dropped. The
    // second function captures `this`, so the Insertion must stay where it is for as long as the
    // services are in use.
    dictation::inject::Services services() {
        return {clipboard, keys, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
                [this](std::chrono::milliseconds, std::function<void()> f) { later.push_back(std::move(f)); }};
    }
    // Runs the queued work in the order it came and then empties the queue, so a second call does
    // nothing. The work must not queue more through the same services, since growing the vector
    // would invalidate the loop's iterators.
    void restore_now() {
        for (auto& restore : later) restore();
        later.clear();
    }
};

// A factory whose senders only name a window: the insertion's clipboard half alone.
class NoKeys final : public KeySenderFactory {
public:
    // Each call succeeds with a new sender whose key methods report success and do nothing, and
    // whose window class is empty. An insertion thus runs through to its end without a key
    // reaching any window.
    tl::expected<std::unique_ptr<KeySender>, SenderFailure> create() override {
        class Sender final : public KeySender {
        public:
            Status release_held_modifiers() override { return {}; }
            Status press(SyntheticKey) override { return {}; }
            Status click(SyntheticKey) override { return {}; }
            Status release(SyntheticKey) override { return {}; }
            WindowClass focused_window_class() override { return {}; }
        };
        return std::unique_ptr<KeySender>(new Sender());
    }
};

using WaylandClipboard = SwaySession;

TEST_F(WaylandClipboard, TextSetFromTheBackgroundIsWhatOtherProgramsPaste) {
    auto clipboard = data_control_clipboard();
    ASSERT_TRUE(clipboard);
    ASSERT_TRUE(clipboard->open().has_value());
    // Non-ASCII letters and a line break show that the bytes arrive unchanged. wl-paste is run
    // with --no-newline because it would otherwise add a line break of its own to text.
    const std::string text = "Grüße — dictated from the background\nsecond line";
    ASSERT_TRUE(clipboard->set_text(Selection::Clipboard, text).has_value());
    EXPECT_EQ(output_of({"wl-paste", "--no-newline"}), text);
    // text() can fail, and can also succeed without any text. value_or(std::nullopt) folds both
    // into an empty optional, which never equals the expected string.
    EXPECT_EQ(clipboard->text(Selection::Clipboard).value_or(std::nullopt), text);  // our own offer, read back
    ASSERT_TRUE(clipboard->set_text(Selection::Primary, "the primary selection").has_value());
    EXPECT_EQ(output_of({"wl-paste", "--primary", "--no-newline"}), "the primary selection");
    EXPECT_EQ(output_of({"wl-paste", "--no-newline"}), text);  // the clipboard kept its own
}

TEST_F(WaylandClipboard, CountsAnotherProgramsCopyFromTheCompositorsEvents) {
    auto clipboard = data_control_clipboard();
    ASSERT_TRUE(clipboard);
    // The count is taken before the copy; taken after it, it might already include the change, and
    // the wait below would run out. Only a difference is looked for, so it doesn't matter by how
    // much one copy raises the count.
    const std::uint64_t before = clipboard->changes(Selection::Clipboard);
    copy_elsewhere("wl-copy 'copied in another program'");
    ASSERT_TRUE(testing::eventually([&] { return clipboard->changes(Selection::Clipboard) != before; }));
    EXPECT_EQ(clipboard->text(Selection::Clipboard).value_or(std::nullopt), "copied in another program");
    // The primary selection has a count of its own, so it needs its own starting value.
    const std::uint64_t primary_before = clipboard->changes(Selection::Primary);
    copy_elsewhere("wl-copy --primary 'a primary copy'");
    ASSERT_TRUE(testing::eventually([&] { return clipboard->changes(Selection::Primary) != primary_before; }));
    EXPECT_EQ(clipboard->text(Selection::Primary).value_or(std::nullopt), "a primary copy");
}

TEST_F(WaylandClipboard, ADictationPutsBackTheImageTheClipboardHeld) {
    testing::TempDir dir;
    // The s suffix makes a std::string of the literal's full length. Without it the string would
    // end at the first zero byte, after the 8 bytes of the PNG signature.
    const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89"s;
    ASSERT_TRUE(paths::replace_file(dir.path() / "image.png", png).has_value());
    auto clipboard = data_control_clipboard();
    ASSERT_TRUE(clipboard);
    const std::uint64_t before = clipboard->changes(Selection::Clipboard);
    copy_elsewhere("wl-copy --type image/png < '" + (dir.path() / "image.png").string() + "'");
    // The insertion may start only once our clipboard has seen the image arrive, or there would be
    // nothing for it to put back.
    ASSERT_TRUE(testing::eventually([&] { return clipboard->changes(Selection::Clipboard) != before; }));

    NoKeys keys;
    Insertion insertion{*clipboard, keys, {}};
    auto typed = dictation::inject::inject_text(insertion.services(), "Dictated.");
    ASSERT_TRUE(typed.has_value()) << typed.error().text;
    // The restore is still queued at this point, so other programs must see the dictated text.
    EXPECT_EQ(output_of({"wl-paste", "--no-newline"}), "Dictated.");
    ASSERT_EQ(insertion.later.size(), 1u);
    insertion.restore_now();
    // The list must hold the image type alone: a text type left over from the dictation would add
    // a line.
    EXPECT_EQ(output_of({"wl-paste", "--list-types"}), "image/png\n");
    EXPECT_EQ(output_of({"wl-paste", "--type", "image/png"}), png);
}

// The receivers, each started once the virtual keyboard exists: a seat without a keyboard gives
// no window the keyboard focus.
class WaylandKeys : public SwaySession {
protected:
    void SetUp() override {
        SwaySession::SetUp();
        // The skip in the base class returns only from its own SetUp, so this one has to stop by
        // itself before it reaches for a compositor.
        if (IsSkipped()) return;
        clipboard_ = data_control_clipboard();
        ASSERT_TRUE(clipboard_);
        // The focused window is asked for whenever the function is called, not once here, because
        // the receiver's window opens later.
        auto keys = create_virtual_keyboard_sender_factory([] { return sway_focused_window(sway_socket()); });
        ASSERT_TRUE(keys.has_value()) << keys.error();
        keys_ = std::move(*keys);
    }

    // Starts `command` and waits until sway gives the focus to a window of `app_id`.
    void start_receiver(std::vector<std::string> command, const std::string& app_id) {
        process::SpawnOptions options;
        options.program = *process::find_on_path(command.front());
        options.args.assign(command.begin() + 1, command.end());
        // Makes GTK open a Wayland window even where XWayland is available; foot is started with
        // it as well.
        options.extra_env = {{"GDK_BACKEND", "wayland"}};
        auto started = process::start_child(options);
        ASSERT_TRUE(started.has_value()) << started.error();
        // The fixture keeps the child for the rest of the test. Members are destroyed in reverse
        // order, so it goes before the keyboard, the clipboard and the directory it writes to.
        receiver_ = std::move(*started);
        ASSERT_TRUE(testing::eventually([&] { return sway_focused_window(sway_socket()).name == app_id; }, 60s))
            << app_id << " never had the focus";
    }

    // The queued restores are dropped with the local Insertion and never run. The text thus stays
    // in the clipboard for a receiver that fetches it after this returns.
    Status paste(const std::string& text) {
        Insertion insertion{*clipboard_, *keys_, {}};
        auto typed = dictation::inject::inject_text(insertion.services(), text);
        if (!typed) return fail(typed.error().text);
        return {};
    }

    testing::TempDir dir_;
    std::unique_ptr<Clipboard> clipboard_;
    std::unique_ptr<KeySenderFactory> keys_;
    std::unique_ptr<process::Child> receiver_;
};

TEST_F(WaylandKeys, PastesIntoAGtkWindowWithControlV) {
    const auto received = dir_.path() / "entry";
    start_receiver({BRANSEL_GTK_ENTRY, "Paste target", received.string()}, "bransel-gtk-entry");
    // Sway's focus on the window isn't taken as enough: the test also waits for the .focus file
    // before it pastes.
    ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(received.string() + ".focus"); }, 60s));
    const std::string text = "Hello from dictation — ünïcode ✓";
    ASSERT_TRUE(paste(text).has_value());
    EXPECT_TRUE(testing::eventually([&] { return read_file(received) == text; })) << read_file(received);
}

TEST_F(WaylandKeys, PastesIntoFootWithControlShiftV) {
    const auto received = dir_.path() / "foot";
    // -icanon hands cat the bytes as they come; the pasted text has no line break, so a terminal
    // reading by lines would hold it back. The .ready file is made after stty, so once it exists
    // the mode is set.
    const std::string script =
        "stty -icanon -echo; touch '" + received.string() + ".ready'; exec cat > '" + received.string() + "'";
    start_receiver({"foot", "--", "bash", "-c", script}, "foot");
    ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(received.string() + ".ready"); }, 60s));
    const std::string text = "echo typed into foot";
    ASSERT_TRUE(paste(text).has_value());
    // cat writes the file some time after the keys are sent, so it is read again until it matches;
    // the last content is printed on failure.
    EXPECT_TRUE(testing::eventually([&] { return read_file(received) == text; })) << read_file(received);
}

}  // namespace
}  // namespace app_lib::platform
