/*
 * Pastes dictated text through a fake clipboard and fake keys, and checks that the earlier
 * clipboard content comes back afterwards. inject_text saves what the clipboard holds, writes the
 * text, reads it back to verify, sends the paste keys and schedules a restore. Sleeps and restores
 * are only recorded, so a test decides when a restore runs and what happens before it.
 * remember_content can read the content ahead of the paste. Tests whose calls build on each other
 * pass the same Services object to each of them.
 */
#include <future>

#include <gtest/gtest.h>

#include "dictation/inject.h"
#include "fakes/fake_clipboard.h"
#include "support/data_dir_fixture.h"
#include "support/eventually.h"

namespace app_lib::dictation::inject {
namespace {

using namespace std::string_literals;
using fakes::FakeClipboard;

// The s suffix makes a std::string with its full length; a plain C string would end at the first
// zero byte and shorten the picture.
const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;

// Kept apart from the fixture so that loops can make a fresh one for each case, with no clipboard
// content, keys or restores left from the case before.
struct Injector {
    fakes::FakeClipboard clipboard;
    fakes::FakeKeys keys;
    std::vector<std::chrono::milliseconds> sleeps;
    // Delayed work is stored with its delay and runs only when a test calls it.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> later;

    // The callbacks capture this, so the Injector must outlive the returned Services and each copy
    // of it.
    Services services() {
        return {clipboard, keys,
                [this](std::chrono::milliseconds d) {
                    // Checked on each wait, so any test that sleeps also covers the locking rule.
                    assert_no_lock_held("a sleep while a lock is held");
                    sleeps.push_back(d);
                },
                [this](std::chrono::milliseconds d, std::function<void()> f) { later.emplace_back(d, std::move(f)); }};
    }
};

struct InjectFixture : testing::DataDirTest, Injector {};

// The clipboard's calls and the waits between them run with no lock held (the fake clipboard and
// the sleeps check it), the restore's too.
TEST_F(InjectFixture, TheClipboardIsReachedAndWaitedForWithNoLockHeld) {
    // This style runs the statement in a freshly started copy of the test program, so threads of
    // the current process cannot disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    clipboard.content = FakeClipboard::plain("hello");
    clipboard.stale_reads = 1;  // a second attempt, after a wait
    // The body runs in the child process, and its changes to the clipboard and to later never
    // reach this one. The exit code carries the verdict: 0 only if the paste worked, exactly one
    // restore was scheduled and the old text came back.
    EXPECT_EXIT(
        {
            const bool typed = inject_text(services(), "Dictated text.").has_value();
            if (typed && later.size() == 1) later[0].second();
            std::_Exit(typed && clipboard.content == FakeClipboard::plain("hello") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(InjectFixture, PastesAndRestoresThePreviousTextLater) {
    clipboard.content = FakeClipboard::plain("hello");
    ASSERT_TRUE(inject_text(services(), "Dictated text.").has_value());
    // Until the restore runs, the clipboard holds the dictated text, because the target window may
    // read it some time after the keys.
    EXPECT_EQ(clipboard.content, FakeClipboard::plain("Dictated text."));
    // Modifiers the user still holds are released first, or they would turn the paste into another
    // shortcut.
    EXPECT_EQ(keys.sent,
              (std::vector<std::string>{"release-modifiers", "press Control", "click V", "release Control"}));
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].first, std::chrono::milliseconds(3000));
    later[0].second();
    EXPECT_EQ(clipboard.content, FakeClipboard::plain("hello"));
}

TEST_F(InjectFixture, EveryFormatComesBackAsItWasOffered) {
    // Several formats at once, private types and zero bytes must all survive. The last row is a
    // text that exists but is empty: it counts as content and is restored, unlike a clipboard with
    // no formats.
    const std::vector<FakeClipboard::Formats> held = {
        {{"image/png", png}},
        {{"text/html", "<b>hi</b>"}, {"text/plain", "hi"}, {"image/png", png}},
        {{"x-special/gnome-copied-files", "copy\nfile:///a"}, {"text/uri-list", "file:///a\r\n"}},
        {{"text/plain", ""}},
    };
    for (const auto& formats : held) {
        Injector f;
        f.clipboard.content = formats;
        ASSERT_TRUE(inject_text(f.services(), "Dictated.").has_value());
        EXPECT_EQ(f.clipboard.content, FakeClipboard::plain("Dictated."));
        ASSERT_EQ(f.later.size(), 1u) << formats[0].type;
        f.later[0].second();
        EXPECT_EQ(f.clipboard.content, formats) << formats[0].type;
    }
}

TEST_F(InjectFixture, FormatsPastTheBoundOrUnreadableAreLeftOutAndLogged) {
    // With a bound of 10 bytes, the 8 of the first picture fit, the 20 of the second do not, the
    // HTML cannot be read, and the 2 of the text fill the bound exactly. A format left out does
    // not end the search for later ones that fit.
    clipboard.content = {{"image/png", std::string(8, 'p')},
                         {"image/bmp", std::string(20, 'b')},
                         {"text/html", "<i>x</i>"},
                         {"text/plain", "xy"}};
    clipboard.unreadable = {"text/html"};
    Services s = services();
    s.kept_bytes = 10;
    ASSERT_TRUE(inject_text(s, "Dictated.").has_value());
    later.at(0).second();
    EXPECT_EQ(clipboard.content, (FakeClipboard::Formats{{"image/png", std::string(8, 'p')}, {"text/plain", "xy"}}));
    EXPECT_NE(log_text().find("Not kept for the restore of the clipboard: image/bmp (20 bytes, past the 10 kept), "
                              "text/html (unreadable: the owner did not answer)"),
              std::string::npos)
        << log_text();
}

TEST_F(InjectFixture, UnreadableFormatsKeepTheDictatedTextAndSaySo) {
    clipboard.content = {{"image/png", png}};
    // Here the list of formats itself fails, so nothing is known about the old content. The paste
    // still succeeds, but no restore is scheduled.
    clipboard.formats_error = "no answer to TARGETS";
    ASSERT_TRUE(inject_text(services(), "Dictated.").has_value());
    EXPECT_TRUE(later.empty());
    EXPECT_EQ(clipboard.content, FakeClipboard::plain("Dictated."));
    EXPECT_NE(log_text().find("Nothing of the clipboard kept for the restore: no answer to TARGETS"), std::string::npos)
        << log_text();
}

// Either name is enough: "guake" is known by its instance alone and "terminology" by its class
// alone. The match is on the whole name, so "xtermish" is no terminal. Window names missing from
// the terminals get Control+V.
TEST(PasteShortcut, TerminalsByEitherNameOfTheirClassOthersControlV) {
    struct Case {
        platform::WindowClass window;
        PasteShortcut expected;
    };
    // The classes as the terminals set them (seen with xprop where Debian has the terminal).
    const std::vector<Case> cases = {
        {{"xterm", "XTerm"}, PasteShortcut::ShiftInsert},
        {{"urxvt", "URxvt"}, PasteShortcut::ShiftInsert},
        {{"gnome-terminal-server", "Gnome-terminal"}, PasteShortcut::ControlShiftV},
        {{"xfce4-terminal", "Xfce4-terminal"}, PasteShortcut::ControlShiftV},
        {{"mate-terminal", "Mate-terminal"}, PasteShortcut::ControlShiftV},
        {{"lxterminal", "Lxterminal"}, PasteShortcut::ControlShiftV},
        {{"terminator", "Terminator"}, PasteShortcut::ControlShiftV},
        {{"tilix", "Tilix"}, PasteShortcut::ControlShiftV},
        {{"guake", ""}, PasteShortcut::ControlShiftV},
        {{"guake", "Guake"}, PasteShortcut::ControlShiftV},
        {{"tilda", "Tilda"}, PasteShortcut::ControlShiftV},
        {{"sakura", "Sakura"}, PasteShortcut::ControlShiftV},
        {{"roxterm", "Roxterm"}, PasteShortcut::ControlShiftV},
        {{"io.elementary.terminal", "Io.elementary.terminal"}, PasteShortcut::ControlShiftV},
        {{"kgx", "org.gnome.Console"}, PasteShortcut::ControlShiftV},
        {{"konsole", "konsole"}, PasteShortcut::ControlShiftV},
        {{"qterminal", "qterminal"}, PasteShortcut::ControlShiftV},
        {{"deepin-terminal", "deepin-terminal"}, PasteShortcut::ControlShiftV},
        {{"cool-retro-term", "cool-retro-term"}, PasteShortcut::ControlShiftV},
        {{"main", "terminology"}, PasteShortcut::ControlShiftV},
        {{"st-256color", "st-256color"}, PasteShortcut::ControlShiftV},
        {{"Alacritty", "Alacritty"}, PasteShortcut::ControlShiftV},
        {{"kitty", "kitty"}, PasteShortcut::ControlShiftV},
        {{"", "org.wezfurlong.wezterm"}, PasteShortcut::ControlShiftV},
        // Wayland app ids, as the compositor names them (both names)
        {{"foot", "foot"}, PasteShortcut::ControlShiftV},
        {{"footclient", "footclient"}, PasteShortcut::ControlShiftV},
        {{"org.gnome.Terminal", "org.gnome.Terminal"}, PasteShortcut::ControlShiftV},
        {{"org.gnome.Console", "org.gnome.Console"}, PasteShortcut::ControlShiftV},
        {{"org.gnome.Ptyxis", "org.gnome.Ptyxis"}, PasteShortcut::ControlShiftV},
        {{"org.kde.konsole", "org.kde.konsole"}, PasteShortcut::ControlShiftV},
        {{"org.kde.yakuake", "org.kde.yakuake"}, PasteShortcut::ControlShiftV},
        {{"com.gexperts.Tilix", "com.gexperts.Tilix"}, PasteShortcut::ControlShiftV},
        {{"com.raggesilver.BlackBox", "com.raggesilver.BlackBox"}, PasteShortcut::ControlShiftV},
        {{"com.mitchellh.ghostty", "com.mitchellh.ghostty"}, PasteShortcut::ControlShiftV},
        {{"org.wezfurlong.wezterm", "org.wezfurlong.wezterm"}, PasteShortcut::ControlShiftV},
        {{"Alacritty", "Alacritty"}, PasteShortcut::ControlShiftV},
        {{"org.gnome.TextEditor", "org.gnome.TextEditor"}, PasteShortcut::ControlV},
        {{"firefox", "firefox"}, PasteShortcut::ControlV},
        {{"gedit", "Gedit"}, PasteShortcut::ControlV},
        {{"xtermish", "Xtermish"}, PasteShortcut::ControlV},
        {{"main", "Main"}, PasteShortcut::ControlV},
        {{"", ""}, PasteShortcut::ControlV},
    };
    // ControlV is passed as the choice for unnamed windows, which the last row, with both names
    // empty, falls back to.
    for (const auto& c : cases) {
        EXPECT_EQ(paste_shortcut_for(c.window, PasteShortcut::ControlV), c.expected)
            << c.window.instance << "/" << c.window.name;
    }
}

// The user's choice holds only where the desktop named no window: a named one keeps its own keys.
TEST(PasteShortcut, AWindowWithoutANamePastesAsTheUserChose) {
    struct Case {
        platform::WindowClass window;
        PasteShortcut unnamed;
        PasteShortcut expected;
    };
    // One name is enough to count as named: the row with only a class ignores the user's choice
    // and gets Control+V. Terminals keep their own keys whichever choice is set.
    const std::vector<Case> cases = {
        {{"", ""}, PasteShortcut::ControlShiftV, PasteShortcut::ControlShiftV},
        {{"", ""}, PasteShortcut::ControlV, PasteShortcut::ControlV},
        {{"firefox", "firefox"}, PasteShortcut::ControlShiftV, PasteShortcut::ControlV},
        {{"", "org.gnome.TextEditor"}, PasteShortcut::ControlShiftV, PasteShortcut::ControlV},
        {{"xterm", "XTerm"}, PasteShortcut::ControlShiftV, PasteShortcut::ShiftInsert},
        {{"foot", "foot"}, PasteShortcut::ControlV, PasteShortcut::ControlShiftV},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(paste_shortcut_for(c.window, c.unnamed), c.expected)
            << c.window.instance << "/" << c.window.name << " unnamed " << static_cast<int>(c.unnamed);
    }
}

TEST_F(InjectFixture, TerminalsGetTheirOwnPasteKeys) {
    clipboard.content = FakeClipboard::plain("before");
    keys.focused = {"gnome-terminal-server", "Gnome-terminal"};
    ASSERT_TRUE(inject_text(services(), "Dictated.").has_value());
    // The modifiers are released in the reverse order of their presses, so none stays down after
    // the paste.
    EXPECT_EQ(keys.sent, (std::vector<std::string>{"release-modifiers", "press Control", "press Shift", "click V",
                                                   "release Shift", "release Control"}));
    EXPECT_TRUE(clipboard.primary.empty());  // PRIMARY is left alone where it is not pasted
    ASSERT_EQ(later.size(), 1u);
}

TEST_F(InjectFixture, AWindowWithoutANameGetsTheChosenPasteKeys) {
    clipboard.content = FakeClipboard::plain("before");
    Services s = services();
    // The fake reports a window with empty names here, so this setting decides the keys.
    s.unnamed_window_paste = PasteShortcut::ControlShiftV;
    ASSERT_TRUE(inject_text(s, "Dictated.").has_value());
    EXPECT_EQ(keys.sent, (std::vector<std::string>{"release-modifiers", "press Control", "press Shift", "click V",
                                                   "release Shift", "release Control"}));
    EXPECT_NE(log_text().find("Pasting into a window of class \"\" with Control+Shift+V"), std::string::npos)
        << log_text();
}

TEST_F(InjectFixture, XtermPastesThePrimarySelectionAndBothComeBack) {
    const FakeClipboard::Formats copied = {{"image/png", png}, {"text/html", "<img>"}};
    clipboard.content = copied;
    // Shift+Insert in this terminal pastes the primary selection, so the text has to be written
    // there as well, and that selection then needs its own restore.
    clipboard.primary = FakeClipboard::plain("selected");
    keys.focused = {"xterm", "XTerm"};
    ASSERT_TRUE(inject_text(services(), "Dictated.").has_value());
    EXPECT_EQ(keys.sent,
              (std::vector<std::string>{"release-modifiers", "press Shift", "click Insert", "release Shift"}));
    EXPECT_EQ(clipboard.content, FakeClipboard::plain("Dictated."));
    EXPECT_EQ(clipboard.primary, FakeClipboard::plain("Dictated."));
    // One restore for each selection that was overwritten.
    ASSERT_EQ(later.size(), 2u);
    // Only the primary selection changes before the restores. Each restore looks at its own
    // selection, so this one is left alone while the clipboard still gets its picture back.
    clipboard.primary = FakeClipboard::plain("selected by the user meanwhile");
    for (auto& [delay, restore] : later) {
        EXPECT_EQ(delay, std::chrono::milliseconds(3000));
        restore();
    }
    EXPECT_EQ(clipboard.content, copied);
    EXPECT_EQ(clipboard.primary, FakeClipboard::plain("selected by the user meanwhile"));
}

TEST_F(InjectFixture, RestoreLeavesWhatWasCopiedMeanwhile) {
    // The restore acts only if the clipboard still holds exactly the dictated text. The third row
    // comes close, with an extra format and one trailing space, and still counts as the user's.
    // The last row is a clipboard that was cleared, which must stay empty.
    const std::vector<FakeClipboard::Formats> meanwhile = {
        FakeClipboard::plain("copied by the user"),
        {{"image/png", png}},
        {{"text/html", "<p>Dictated.</p>"}, {"text/plain", "Dictated. "}},
        {},
    };
    for (const auto& formats : meanwhile) {
        Injector f;
        f.clipboard.content = {{"image/png", png}, {"text/plain", "hello"}};
        ASSERT_TRUE(inject_text(f.services(), "Dictated.").has_value());
        f.clipboard.content = formats;
        f.later.at(0).second();
        EXPECT_EQ(f.clipboard.content, formats);
    }
}

// A dictation that comes before the earlier one's restore: the same text twice defeats the check
// on the dictated text, so only the restore after the last brings back what was copied before both.
TEST_F(InjectFixture, BackToBackDictationsRestoreTheContentFromBeforeBothOnce) {
    // The equal text is the hard case, since the clipboard looks the same after either dictation;
    // the different one checks the ordinary path.
    for (const std::string second : {"Dictated.", "Dictated again."}) {
        Injector f;
        const auto services = f.services();
        f.clipboard.content = FakeClipboard::plain("copied before");
        ASSERT_TRUE(inject_text(services, "Dictated.").has_value());
        ASSERT_TRUE(inject_text(services, second).has_value());
        ASSERT_EQ(f.later.size(), 2u);
        // The first restore finds that a newer dictation has taken over and changes nothing;
        // otherwise the second paste could lose its text before the window reads it.
        f.later[0].second();
        EXPECT_EQ(f.clipboard.content, FakeClipboard::plain(second)) << second;
        // The second dictation found the first one's text on the clipboard, yet what it brings
        // back is the content from before both.
        f.later[1].second();
        EXPECT_EQ(f.clipboard.content, FakeClipboard::plain("copied before")) << second;
    }
}

// The second write fails: the first dictation's restore still brings back what was copied before.
TEST_F(InjectFixture, AFailedWriteLeavesTheEarlierRestoreInPlace) {
    const auto shared = services();
    clipboard.content = FakeClipboard::plain("copied before");
    ASSERT_TRUE(inject_text(shared, "Dictated.").has_value());
    // Five failures use up all the attempts of one dictation, so its text never reaches the
    // clipboard.
    clipboard.failing_sets = 5;
    ASSERT_FALSE(inject_text(shared, "Dictated again.").has_value());
    // The failed dictation adds no restore of its own, so the one from the first must stay valid.
    ASSERT_EQ(later.size(), 1u);
    later[0].second();
    EXPECT_EQ(clipboard.content, FakeClipboard::plain("copied before"));
}

TEST_F(InjectFixture, ACopyBetweenDictationsIsWhatTheLaterRestoreBringsBack) {
    const auto shared = services();
    clipboard.content = FakeClipboard::plain("copied before");
    ASSERT_TRUE(inject_text(shared, "Dictated.").has_value());
    // The copy replaces the first dictation's text, so the second dictation has new content to
    // save. Its text is the same as the first, so the earlier restore cannot tell from the
    // clipboard alone that it is out of date.
    clipboard.content = FakeClipboard::plain("copied meanwhile");
    ASSERT_TRUE(inject_text(shared, "Dictated.").has_value());
    // Run in the order they were scheduled. "copied before" must not win, whichever restore
    // writes.
    for (auto& [delay, restore] : later) restore();
    EXPECT_EQ(clipboard.content, FakeClipboard::plain("copied meanwhile"));
}

TEST_F(InjectFixture, AnEmptyClipboardKeepsTheDictatedText) {
    ASSERT_TRUE(inject_text(services(), "Dictated.").has_value());
    // With nothing to bring back, no restore is scheduled, and the dictated text stays available
    // for another paste.
    EXPECT_TRUE(later.empty());
    EXPECT_EQ(clipboard.content, FakeClipboard::plain("Dictated."));
}

TEST_F(InjectFixture, RetriesUntilTheTextSticks) {
    clipboard.content = FakeClipboard::plain("old");
    // One failed write followed by one read that returns old text makes the first two attempts
    // fail in different ways.
    clipboard.failing_sets = 1;
    clipboard.stale_reads = 1;
    ASSERT_TRUE(inject_text(services(), "new").has_value());
    // attempt 1: write fails, 20 ms; attempt 2: 30 ms, stale read, 20 ms; attempt 3: 30 ms, verified
    using ms = std::chrono::milliseconds;
    EXPECT_EQ(sleeps, (std::vector<ms>{ms(20), ms(30), ms(20), ms(30)}));
}

TEST(Inject, FailureTexts) {
    // Each case sets up one fault and states the exact text, the code, whether any key event went
    // out and whether the clipboard was left untouched.
    struct Case {
        std::function<void(Injector&)> arrange;
        std::string error;
        bool keys_sent;
        // The defaults describe an ordinary failure, so only the rows about making the sender
        // spell these out.
        InjectError code = InjectError::Failed;
        bool clipboard_kept = false;  // a sender that cannot be made leaves the clipboard as it was
    };
    const std::vector<Case> cases = {
        {[](auto& f) { f.clipboard.open_error = "no display"; }, "Failed to access clipboard: no display", false},
        {[](auto& f) { f.clipboard.failing_sets = 5; },
         "Failed to set clipboard — text did not persist after 5 attempts", false},
        // The sender's code decides, whatever its text says.
        {[](auto& f) {
             f.keys.create_error = {platform::SenderError::NotTrusted, "XTest is missing"};
         },
         "Key events may not be sent: XTest is missing", false, InjectError::NotTrusted, true},
        {[](auto& f) {
             f.keys.create_error = {platform::SenderError::Unavailable, "display closed"};
         },
         "Failed to initialise the key-event sender: display closed", false, InjectError::Failed, true},
        {[](auto& f) {
             f.keys.create_error = {platform::SenderError::Unavailable, "no permission, not trusted"};
         },
         "Failed to initialise the key-event sender: no permission, not trusted", false, InjectError::Failed, true},
        // A desktop that lets no paste reach the window: its own sentence, as the user reads it.
        {[](auto& f) {
             f.keys.create_error = {platform::SenderError::Unsupported, "This desktop cannot paste here."};
         },
         "This desktop cannot paste here.", false, InjectError::Unsupported, true},
        {[](auto& f) { f.keys.fail_on = "press"; }, "Key press failed: X server said no", true},
        {[](auto& f) { f.keys.fail_on = "click"; }, "Key click failed: X server said no", true},
    };
    for (const auto& c : cases) {
        Injector f;
        // Content worth restoring, so an empty later afterwards shows that the failure prevented
        // the restore, not an empty clipboard.
        f.clipboard.content = FakeClipboard::plain("previous");
        c.arrange(f);
        auto result = inject_text(f.services(), "text");
        ASSERT_FALSE(result.has_value()) << c.error;
        EXPECT_EQ(result.error().text, c.error);
        EXPECT_EQ(result.error().code, c.code) << c.error;
        EXPECT_TRUE(f.later.empty()) << c.error;  // nothing restored after a failure
        // A failed press or click comes after at least one recorded key event, while the other
        // faults stop the injection before any key is sent.
        EXPECT_EQ(!f.keys.sent.empty(), c.keys_sent) << c.error;
        // The old content can survive only because the sender is made before the clipboard is
        // written. Swapping those steps would cost the user's content on a desktop where the paste
        // cannot work.
        if (c.clipboard_kept) {
            EXPECT_EQ(f.clipboard.content, FakeClipboard::plain("previous")) << c.error;
        }
    }
}

// Stands in for starting a thread: the task is finished when this returns, so the content is
// already remembered when remember_content comes back.
Status run_at_once(std::function<void()> task) {
    task();
    return {};
}

// The read ahead stands in for the owner: a paste after it asks no more, and the content comes back.
TEST_F(InjectFixture, ContentReadAheadComesBackWithoutAskingTheOwnerAgain) {
    const FakeClipboard::Formats copied = {{"image/png", png}, {"text/plain", "hi"}};
    clipboard.copy(copied);
    const auto shared = services();
    ASSERT_TRUE(remember_content(shared, run_at_once).has_value());
    // From here on the formats cannot be listed. A paste that asked again would have nothing to
    // save and would schedule no restore, so the check on later shows that the remembered content
    // was used.
    clipboard.formats_error = "the owner did not answer";
    ASSERT_TRUE(inject_text(shared, "Dictated.").has_value());
    ASSERT_EQ(later.size(), 1u);
    later[0].second();
    EXPECT_EQ(clipboard.content, copied);
}

// Any change after the read ahead (a copy elsewhere, a write of this program's, a restore) makes the
// paste read what the clipboard holds then.
TEST_F(InjectFixture, AChangeAfterTheReadAheadIsWhatComesBack) {
    // The write and the clear go through the clipboard's own calls, and each must make the
    // remembered "copied before" out of date, just as a copy does.
    const std::vector<std::pair<const char*, std::function<void(FakeClipboard&)>>> changes = {
        {"copy", [](FakeClipboard& c) { c.copy(FakeClipboard::plain("copied while speaking")); }},
        {"write",
         [](FakeClipboard& c) { ASSERT_TRUE(c.set_text(platform::Selection::Clipboard, "written").has_value()); }},
        {"clear", [](FakeClipboard& c) { ASSERT_TRUE(c.set_formats(platform::Selection::Clipboard, {}).has_value()); }},
    };
    for (const auto& [what, change] : changes) {
        Injector f;
        const auto shared = f.services();
        f.clipboard.copy(FakeClipboard::plain("copied before"));
        ASSERT_TRUE(remember_content(shared, run_at_once).has_value());
        change(f.clipboard);
        // Taken after the change and before the paste, so it is what the restore has to bring
        // back.
        const FakeClipboard::Formats at_paste = f.clipboard.content;
        ASSERT_TRUE(inject_text(shared, "Dictated.").has_value());
        for (auto& [delay, restore] : f.later) restore();
        // After the clear there is nothing to save and no restore runs, so the dictated text
        // stays. In the other two cases the changed content returns.
        EXPECT_EQ(f.clipboard.content, at_paste.empty() ? FakeClipboard::plain("Dictated.") : at_paste) << what;
    }
}

// A copy while the read ahead takes the bytes out: the count taken before the read tells the paste.
TEST_F(InjectFixture, ACopyDuringTheReadAheadIsWhatComesBack) {
    clipboard.copy(FakeClipboard::plain("copied before"));
    // The hook runs once: it removes itself before copying, so the paste's own read does not
    // trigger another copy.
    clipboard.after_read = [this] {
        clipboard.after_read = nullptr;
        clipboard.copy(FakeClipboard::plain("copied during the read"));
    };
    const auto shared = services();
    ASSERT_TRUE(remember_content(shared, run_at_once).has_value());
    // The remembered content no longer matches the clipboard, so the paste reads it again and
    // saves the newer copy.
    ASSERT_TRUE(inject_text(shared, "Dictated.").has_value());
    later.at(0).second();
    EXPECT_EQ(clipboard.content, FakeClipboard::plain("copied during the read"));
}

// The paste comes while the read ahead still runs: it waits for it and asks the owner nothing itself.
TEST_F(InjectFixture, APasteWaitsForTheReadAheadStillRunning) {
    const FakeClipboard::Formats copied = {{"image/png", png}};
    clipboard.copy(copied);
    const auto shared = services();
    std::function<void()> read_ahead;
    // Reports a successful start but only stores the task, which leaves the read ahead pending for
    // as long as the test needs.
    ASSERT_TRUE(remember_content(shared, [&](std::function<void()> task) -> Status {
                    read_ahead = std::move(task);
                    return {};
                }).has_value());
    // The paste blocks until the read ahead is done, so it needs its own thread; on this one the
    // test would never reach the call that releases it.
    auto pasted = std::async(std::launch::async, [&] { return inject_text(shared, "Dictated."); });
    // The log line is the sign that the paste has reached its wait. Going on earlier could finish
    // the read ahead first, and no waiting would be tested.
    ASSERT_TRUE(testing::eventually([this] {
        return log_text().find("The paste waits for the clipboard's content read ahead") != std::string::npos;
    }));
    // Still zero: the read ahead has not started its work and the waiting paste has not asked by
    // itself.
    EXPECT_EQ(clipboard.format_queries, 0);
    read_ahead();
    // Waits for the other thread to finish, so the fake's counters and later can be read
    // afterwards.
    ASSERT_TRUE(pasted.get().has_value());
    // The single query is the read ahead's own.
    EXPECT_EQ(clipboard.format_queries, 1);
    later.at(0).second();
    EXPECT_EQ(clipboard.content, copied);
}

// Of the earlier content 64 MiB are kept: a byte more is not, and the log says so.
TEST_F(InjectFixture, SixtyFourMebibytesAreKept) {
    clipboard.content.push_back({"image/png", std::string(64 * 1024 * 1024 + 1, 'p')});
    ASSERT_TRUE(inject_text(services(), "Dictated.").has_value());
    // The only format was left out, so there is nothing to restore and the dictated text stays.
    EXPECT_TRUE(later.empty());
    EXPECT_NE(log_text().find("Not kept for the restore of the clipboard: image/png (67108865 bytes, past the "
                              "67108864 kept)"),
              std::string::npos)
        << log_text();
}

// A read ahead that could not start leaves nothing for the paste to wait for.
TEST_F(InjectFixture, ARefusedReadAheadLetsThePasteReadItself) {
    clipboard.copy(FakeClipboard::plain("copied before"));
    const auto shared = services();
    // The launcher refuses and drops the task, so it will never run. If the read ahead still
    // counted as pending, the paste below would wait without end.
    EXPECT_FALSE(remember_content(shared, [](std::function<void()>) -> Status { return fail("no thread"); }));
    ASSERT_TRUE(inject_text(shared, "Dictated.").has_value());
    // A restore exists, so the paste read and saved the content by itself.
    later.at(0).second();
    EXPECT_EQ(clipboard.content, FakeClipboard::plain("copied before"));
}

}  // namespace
}  // namespace app_lib::dictation::inject
