// Clipboard and key sender for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "platform/clipboard.h"
#include "platform/key_sender.h"

namespace app_lib::fakes {

// Its calls check that no lock is held, as the real ones do: they wait for the GUI thread or for
// the selection's owner.
class FakeClipboard final : public platform::Clipboard {
public:
    using Formats = std::vector<platform::ClipboardFormat>;

    // Reads and writes reach this list and `primary` through held(), so a test may assign either
    // one directly at any time.
    Formats content;  // CLIPBOARD, in the order offered
    Formats primary;
    std::optional<std::string> open_error;
    std::optional<std::string> formats_error;
    std::set<std::string> unreadable;  // offered, but reading them fails
    int failing_sets = 0;              // the next N writes fail
    int stale_reads = 0;               // the next N reads after a write return the old content
    // One slot for both selections: each successful write puts here what its own selection held
    // before, so the last write decides what a stale read returns.
    Formats stale_value;
    // Only a successful data() runs it; text() and failed reads do not.
    std::function<void()> after_read;  // runs once a format's bytes are out, as the owner's next step
    int format_queries = 0;            // calls of formats()

    // What set_text offers.
    static Formats plain(const std::string& text) { return {{"text/plain", text}}; }

    // Another program copies this to CLIPBOARD. (Tests that assign `content` leave the count alone.)
    void copy(const Formats& formats) {
        // Leaves `written_` and `stale_value` alone, so another program's copy never starts the
        // stale reads; only set_formats does.
        content = formats;
        ++clipboard_changes_;
    }

    Status open() override {
        waits();
        if (open_error) return fail(*open_error);
        return {};
    }
    Result<std::optional<std::string>> text(platform::Selection selection) override {
        waits();
        // The count is used up only after a first successful write. With stale_reads = 2 and "old"
        // replaced by "new", two calls give "old" and the third gives "new". formats() and data()
        // show the new content at once.
        if (stale_reads > 0 && written_) {
            --stale_reads;
            return text_of(stale_value);
        }
        return text_of(held(selection));
    }
    // Goes through set_formats, so failing_sets, the stale copy and the change count apply here
    // too, and the other formats held before are replaced as well.
    Status set_text(platform::Selection selection, const std::string& text) override {
        return set_formats(selection, plain(text));
    }
    Result<std::vector<std::string>> formats(platform::Selection selection) override {
        waits();
        // Counted before the error check, so failed queries count too.
        ++format_queries;
        if (formats_error) return fail(*formats_error);
        std::vector<std::string> types;
        for (const auto& format : held(selection)) types.push_back(format.type);
        return types;
    }
    tl::expected<std::string, platform::ReadFailure> data(platform::Selection selection, const std::string& type,
                                                          std::size_t limit) override {
        waits();
        // Comes before the search, so a type listed here fails this way whether it is offered or
        // not.
        if (unreadable.contains(type)) return failed("the owner did not answer");
        for (const auto& format : held(selection)) {
            if (format.type != type) continue;
            // The limit itself still passes: with limit 4, 4 bytes are returned and 5 bytes give
            // TooLarge with the text "5 bytes".
            if (format.bytes.size() > limit) {
                return tl::unexpected(platform::ReadFailure{platform::ReadError::TooLarge,
                                                            std::to_string(format.bytes.size()) + " bytes"});
            }
            // Copied before the hook runs, because after_read may replace the list that `format`
            // refers into.
            std::string bytes = format.bytes;
            if (after_read) after_read();
            return bytes;
        }
        return failed(type + " is not offered");
    }
    Status set_formats(platform::Selection selection, const Formats& formats) override {
        waits();
        // A refused write changes nothing but this counter: content, stale copy and change count
        // stay. With 2 set, the third write succeeds.
        if (failing_sets > 0) {
            --failing_sets;
            return fail("pasteboard busy");
        }
        // Has to come before the assignment below, which overwrites the same list.
        stale_value = held(selection);
        held(selection) = formats;
        written_ = true;
        // The conditional yields the counter itself, not a copy, so exactly one of the two goes
        // up.
        ++(selection == platform::Selection::Primary ? primary_changes_ : clipboard_changes_);
        return {};
    }
    // Does not call waits(), so a caller may hold a lock here. Refused writes do not show in the
    // count.
    std::uint64_t changes(platform::Selection selection) override {
        return selection == platform::Selection::Primary ? primary_changes_ : clipboard_changes_;
    }

private:
    static void waits() { assert_no_lock_held("the clipboard is reached while a lock is held"); }
    static tl::unexpected<platform::ReadFailure> failed(std::string text) {
        return tl::unexpected(platform::ReadFailure{platform::ReadError::Failed, std::move(text)});
    }
    // Takes the first entry whose type is exactly "text/plain"; a type with a charset suffix does
    // not match. No match is a success without a value, not an error.
    static std::optional<std::string> text_of(const Formats& formats) {
        for (const auto& format : formats) {
            if (format.type == "text/plain") return format.bytes;
        }
        return std::nullopt;
    }
    // Returns a reference so that set_formats can assign through it.
    Formats& held(platform::Selection selection) {
        return selection == platform::Selection::Primary ? primary : content;
    }
    bool written_ = false;
    std::uint64_t clipboard_changes_ = 0;
    std::uint64_t primary_changes_ = 0;
};

// A desktop's consent to the keys: kept or not; ask() grants it unless a refusal is set.
class FakeConsent final : public platform::KeyConsent {
public:
    bool kept = false;
    std::optional<platform::SenderFailure> refusal;
    int asked = 0;

    bool granted() override { return kept; }
    tl::expected<void, platform::SenderFailure> ask() override {
        ++asked;
        // A refused request still counts in `asked` and leaves `kept` as it was.
        if (refusal) return tl::unexpected(*refusal);
        kept = true;
        return {};
    }
};

// Each sender from create() writes into this object's `sent` and reads `fail_on` and `focused` on
// every call, so changes reach senders already made. They hold a reference: this object must
// outlive them.
class FakeKeys final : public platform::KeySenderFactory {
public:
    platform::KeyConsent* consent_asked = nullptr;  // what consent() answers
    std::optional<platform::SenderFailure> create_error;
    std::optional<std::string> fail_on;  // "press", "click" or "release"
    std::vector<std::string> sent;
    platform::WindowClass focused;  // the class of the window the keys reach

    tl::expected<std::unique_ptr<platform::KeySender>, platform::SenderFailure> create() override {
        if (create_error) return tl::unexpected(*create_error);
        return std::unique_ptr<platform::KeySender>(new Sender(*this));
    }
    platform::KeyConsent* consent() override { return consent_asked; }

private:
    class Sender final : public platform::KeySender {
    public:
        explicit Sender(FakeKeys& owner) : owner_(owner) {}
        Status release_held_modifiers() override { return record("release-modifiers", ""); }
        Status press(platform::SyntheticKey key) override { return record("press", name(key)); }
        Status click(platform::SyntheticKey key) override { return record("click", name(key)); }
        Status release(platform::SyntheticKey key) override { return record("release", name(key)); }
        platform::WindowClass focused_window_class() override { return owner_.focused; }

    private:
        static std::string name(platform::SyntheticKey key) {
            switch (key) {
                case platform::SyntheticKey::Control: return "Control";
                case platform::SyntheticKey::Shift: return "Shift";
                case platform::SyntheticKey::Insert: return "Insert";
                case platform::SyntheticKey::V: return "V";
            }
            return "?";
        }
        Status record(const std::string& what, const std::string& key) {
            // Compares the whole word, so "release" does not stop "release-modifiers". A failing
            // call is not added to `sent`, and it keeps failing until fail_on changes.
            if (owner_.fail_on == what) return fail("X server said no");
            // press(Control) is logged as "press Control"; an empty key leaves just the word,
            // without a trailing space.
            owner_.sent.push_back(key.empty() ? what : what + " " + key);
            return {};
        }
        FakeKeys& owner_;
    };
};

}  // namespace app_lib::fakes
