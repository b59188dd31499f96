// The X selections the program writes, against a private X server, read by other programs: xclip,
// and a requestor of the test's own for what xclip does not ask.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clipboard.h"
#include "platform/x11/xcb_display.h"
#include "support/eventually.h"
#include "support/private_x_server.h"
#include "support/temp_dir.h"

namespace app_lib::platform {
namespace {

using x11::Reply;

std::string random_bytes(std::size_t size) {
    std::mt19937 random(11);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// What another program, xclip, reads of `target`; empty when it gets nothing.
std::string xclip_reads(const char* selection, const std::string& target) {
    const std::string command =
        std::string("timeout 10 xclip -o -selection ") + selection + " -t '" + target + "' 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string out;
    char buffer[65536];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    ::pclose(pipe);
    return out;
}

class ClipboardX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server_.running()) GTEST_SKIP() << "needs Xvfb";
        if (std::system("command -v xclip >/dev/null") != 0) GTEST_SKIP() << "needs xclip";
        clipboard_ = create_x11_clipboard();
        ASSERT_TRUE(clipboard_->open()) << clipboard_->open().error();
    }

    // xclip takes CLIPBOARD with `text` and serves it from the background.
    void xclip_copies(const std::string& text) {
        const auto file = dir_.path() / "copied";
        std::ofstream(file, std::ios::binary) << text;
        ASSERT_EQ(std::system(("xclip -selection clipboard -i '" + file.string() + "'").c_str()), 0);
    }

    testing::PrivateXServer server_;
    testing::TempDir dir_;
    std::unique_ptr<Clipboard> clipboard_;
};

// The dictated text is offered under every text target receivers ask for: UTF-8 under its names,
// Latin-1 as STRING.
TEST_F(ClipboardX11, TextIsAnsweredUnderEachTextTarget) {
    ASSERT_TRUE(clipboard_->set_text(Selection::Clipboard, "caf\xc3\xa9 \xe2\x98\x95 dictated"));
    const std::string targets = xclip_reads("clipboard", "TARGETS");
    for (const char* name : {"TARGETS", "TIMESTAMP", "MULTIPLE", "UTF8_STRING", "text/plain;charset=utf-8",
                             "text/plain", "STRING", "TEXT"}) {
        EXPECT_NE(targets.find(std::string(name) + "\n"), std::string::npos) << name << " in\n" << targets;
    }
    struct Case {
        const char* target;
        std::string bytes;
    };
    for (const Case& c : {Case{"UTF8_STRING", "caf\xc3\xa9 \xe2\x98\x95 dictated"},
                          Case{"text/plain;charset=utf-8", "caf\xc3\xa9 \xe2\x98\x95 dictated"},
                          Case{"text/plain", "caf\xc3\xa9 \xe2\x98\x95 dictated"},
                          Case{"TEXT", "caf\xc3\xa9 \xe2\x98\x95 dictated"}, Case{"STRING", "caf\xe9 ? dictated"}}) {
        EXPECT_EQ(xclip_reads("clipboard", c.target), c.bytes) << c.target;
    }
    auto text = clipboard_->text(Selection::Clipboard);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "caf\xc3\xa9 \xe2\x98\x95 dictated");

    ASSERT_TRUE(clipboard_->set_text(Selection::Primary, "for the terminal"));
    EXPECT_EQ(xclip_reads("primary", "UTF8_STRING"), "for the terminal");
    EXPECT_EQ(xclip_reads("clipboard", "UTF8_STRING"), "caf\xc3\xa9 \xe2\x98\x95 dictated");
}

// The formats put back are offered as they were read, a large one in chunks (INCR), which both
// xclip and the program's own reader take whole; the text among them keeps its aliases.
TEST_F(ClipboardX11, RestoredFormatsAreServedAsReadTheLargeInChunks) {
    const std::string image = random_bytes(3 * 1024 * 1024);
    ASSERT_TRUE(clipboard_->set_formats(
        Selection::Clipboard,
        {{"text/plain", "copied before"}, {"text/html", "<b>copied</b> before"}, {"image/png", image}}));
    EXPECT_EQ(xclip_reads("clipboard", "text/html"), "<b>copied</b> before");
    EXPECT_EQ(xclip_reads("clipboard", "UTF8_STRING"), "copied before");
    EXPECT_TRUE(xclip_reads("clipboard", "image/png") == image);
    EXPECT_EQ(xclip_reads("clipboard", "image/gif"), "");

    auto formats = clipboard_->formats(Selection::Clipboard);
    ASSERT_TRUE(formats) << formats.error();
    EXPECT_EQ(*formats, (std::vector<std::string>{"text/plain", "text/html", "image/png", "text/plain;charset=utf-8"}));
    auto read = clipboard_->data(Selection::Clipboard, "image/png", image.size());
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_TRUE(*read == image);
    auto cut = clipboard_->data(Selection::Clipboard, "image/png", 1024 * 1024);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().code, ReadError::TooLarge);
    EXPECT_EQ(xclip_reads("clipboard", "text/html"), "<b>copied</b> before");
}

// Another program's copy ends the ownership: the text is then that program's, and the count of
// changes has moved, as it does at each write of the program's own.
TEST_F(ClipboardX11, AnotherProgramsCopyIsNoticedAndTakesOver) {
    const std::uint64_t at_start = clipboard_->changes(Selection::Clipboard);
    ASSERT_TRUE(clipboard_->set_text(Selection::Clipboard, "dictated"));
    const std::uint64_t after_write = clipboard_->changes(Selection::Clipboard);
    EXPECT_NE(after_write, at_start);

    xclip_copies("copied elsewhere");
    EXPECT_TRUE(testing::eventually([&] { return clipboard_->changes(Selection::Clipboard) != after_write; }));
    auto text = clipboard_->text(Selection::Clipboard);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "copied elsewhere");
    EXPECT_EQ(clipboard_->changes(Selection::Primary), 0u);

    // An empty list clears the selection.
    ASSERT_TRUE(clipboard_->set_formats(Selection::Clipboard, {}));
    EXPECT_TRUE(testing::eventually([] { return xclip_reads("clipboard", "TARGETS").empty(); }));
    auto none = clipboard_->text(Selection::Clipboard);
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, std::nullopt);
}

// A requestor of the test's own on a connection of its own: one MULTIPLE request for a held and a
// missing target.
TEST_F(ClipboardX11, MultipleAnswersEachPairAndRefusesWhatIsNotHeld) {
    ASSERT_TRUE(clipboard_->set_formats(Selection::Clipboard, {{"text/html", "<i>held</i>"}}));
    auto display = x11::XcbDisplay::open();
    ASSERT_TRUE(display) << display.error();
    auto atoms = (*display)->atoms(
        {"CLIPBOARD", "MULTIPLE", "ATOM_PAIR", "text/html", "image/gif", "TEST_LIST", "TEST_HTML", "TEST_GIF"});
    ASSERT_TRUE(atoms) << atoms.error();
    const auto [clipboard, multiple, atom_pair, html, gif, list, html_property, gif_property] =
        std::array<xcb_atom_t, 8>{(*atoms)[0], (*atoms)[1], (*atoms)[2], (*atoms)[3],
                                  (*atoms)[4], (*atoms)[5], (*atoms)[6], (*atoms)[7]};
    xcb_connection_t* c = (*display)->connection();
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, (*display)->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const std::vector<xcb_atom_t> pairs = {html, html_property, gif, gif_property};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, list, atom_pair, 32, 4, pairs.data());
    xcb_convert_selection(c, window, clipboard, multiple, list, XCB_CURRENT_TIME);
    xcb_flush(c);
    xcb_atom_t answered = XCB_NONE;
    while (Reply<xcb_generic_event_t> event{xcb_wait_for_event(c)}) {
        if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) continue;
        answered = reinterpret_cast<xcb_selection_notify_event_t*>(event.get())->property;
        break;
    }
    ASSERT_EQ(answered, list);
    const auto property = [&](xcb_atom_t name) {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
        const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
        return std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    };
    EXPECT_EQ(property(html_property), "<i>held</i>");
    const std::string answer = property(list);
    ASSERT_EQ(answer.size(), 16u);
    std::vector<xcb_atom_t> after(4);
    std::memcpy(after.data(), answer.data(), answer.size());
    EXPECT_EQ(after, (std::vector<xcb_atom_t>{html, html_property, gif, XCB_NONE}));
}

}  // namespace
}  // namespace app_lib::platform
