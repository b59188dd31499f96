// GNOME's route to the clipboard and the paste keys: a RemoteDesktop session with the Clipboard
// portal, opened when first needed (the dictation's read-ahead at the hotkey's press) and closed once
// idle after the restore, so that the desktop's screen-sharing indicator shows only meanwhile. The
// desktop's consent is asked only when the program's window asks for it (KeyConsent::ask) and kept
// as a restore token (persist_mode 2) in the keyring; every Start answers a new one, which replaces
// it. A dictation opens a session only from a kept consent, so it never meets the desktop's dialog;
// a consent the desktop refuses is forgotten.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include <linux/input-event-codes.h>

#include "base/log.h"
#include "base/mutex.h"
#include "base/runtime.h"
#include "platform/log_targets.h"
#include "platform/portal/backends.h"
#include "platform/seat_keymap.h"

namespace app_lib::platform::portal {
namespace {

constexpr const char* clipboard_interface = "org.freedesktop.portal.Clipboard";
constexpr guint32 persist_until_revoked = 2;
// The keyring item of the restore token, beside the account's tokens.
constexpr const char* token_service = "com.bransel.tts.desktop-auth";
constexpr const char* token_account = "remote-desktop-restore-token";
// The session closes this long after its last use: past the clipboard's restore.
constexpr std::chrono::seconds idle_close{5};
// A read of the earlier content that stalls this long fails.
constexpr int read_stall_ms = 2000;
constexpr const char* utf8_text = "text/plain;charset=utf-8";
// Why a dictation meets no session where no consent is kept.
constexpr const char* no_consent =
    "No consent to the desktop's remote control is kept: the paste needs it to type the text and put "
    "the clipboard back. Allow it in the program's window (Settings, Hotkey)";
// A session opened from a kept consent that took longer than this met the desktop's dialog.
constexpr std::chrono::milliseconds asked_again_after{1500};
// How long a new session waits to hear of the clipboard's owner.
constexpr std::chrono::milliseconds owner_wait{300};
// GNOME serves one read of the clipboard at a time: it refuses the next until it has seen the end
// of the last one, which can come after the reader saw the data end, and its portal service ends
// at the refusal. Reads start at least this long after the last one ended, and text offered as
// UTF-8 is read once, under that type: its other names are the same text, which the compositor
// converts for X clients.
constexpr std::chrono::milliseconds read_settle{50};

// The types worth a read of their own: all but the other names of UTF-8 text, where it is offered.
std::vector<std::string> types_to_read(std::vector<std::string> types) {
    if (std::find(types.begin(), types.end(), utf8_text) == types.end()) return types;
    std::erase_if(types, [](const std::string& type) {
        return type != utf8_text && (type == "COMPOUND_TEXT" || type.starts_with("text/plain;charset=") ||
                                     std::find(text_types.begin(), text_types.end(), type) != text_types.end());
    });
    return types;
}

// The owner's types, each once: an `as`, which GNOME sends inside a tuple, `(as)`.
std::vector<std::string> mime_types_of(GVariant* options) {
    std::vector<std::string> types;
    Variant list(g_variant_lookup_value(options, "mime_types", nullptr));
    if (list && g_variant_is_of_type(list.get(), G_VARIANT_TYPE("(as)")))
        list.reset(g_variant_get_child_value(list.get(), 0));
    if (!list || !g_variant_is_of_type(list.get(), G_VARIANT_TYPE_STRING_ARRAY)) return types;
    gsize count = 0;
    const gchar** strings = g_variant_get_strv(list.get(), &count);
    for (gsize i = 0; i < count; ++i) {
        if (std::find(types.begin(), types.end(), strings[i]) == types.end()) types.emplace_back(strings[i]);
    }
    g_free(static_cast<gpointer>(strings));
    return types;
}

// Reads a non-blocking descriptor to its end, at most `limit` bytes, and closes it.
tl::expected<std::string, ReadFailure> read_all(int fd, std::size_t limit) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            bytes.append(buffer, static_cast<std::size_t>(got));
            if (bytes.size() > limit) {
                ::close(fd);
                return tl::unexpected(ReadFailure{ReadError::TooLarge, "more than the restore keeps"});
            }
            continue;
        }
        if (got == 0) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) {
            const std::string reason = std::strerror(errno);
            ::close(fd);
            return tl::unexpected(ReadFailure{ReadError::Failed, "the read failed: " + reason});
        }
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, read_stall_ms) <= 0) {
            ::close(fd);
            return tl::unexpected(ReadFailure{ReadError::Failed, "the clipboard's owner did not answer"});
        }
    }
    ::close(fd);
    return bytes;
}

// Writes all of `bytes` to a descriptor that may be non-blocking, and closes it.
bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        pollfd wait{fd, POLLOUT, 0};
        if (put < 0 && errno == EAGAIN && ::poll(&wait, 1, read_stall_ms) > 0) continue;
        break;
    }
    ::close(fd);
    return done == bytes.size();
}

class RemoteSession : public std::enable_shared_from_this<RemoteSession> {
public:
    RemoteSession(std::shared_ptr<Bus> bus, std::shared_ptr<SecretStore> secrets)
        : bus_(std::move(bus)), secrets_(std::move(secrets)) {}

    ~RemoteSession() {
        bus_->run([this] {
            if (timer_ != 0) bus_->cancel_timer(timer_);
        });
        close();
    }

    // The session's handle, opened first from the kept consent where none is. Fails as NotTrusted,
    // asking nothing, where no consent is kept or the desktop is asking for one.
    tl::expected<std::string, SenderFailure> open() {
        MutexLock lock(mutex_);
        mutex_.wait(changed_, [this]() REQUIRES(mutex_) { return !opening_ || asking_; });
        if (session_) return session_->handle();
        if (asking_) {
            return tl::unexpected(SenderFailure{SenderError::NotTrusted,
                                                "The desktop is still asking for its consent to remote control"});
        }
        opening_ = true;
        lock.unlock();
        const auto began = std::chrono::steady_clock::now();
        auto token = kept_token();
        auto started = token ? start_or_forget(*token) : tl::unexpected(token.error());
        lock.lock();
        opening_ = false;
        changed_.notify_all();
        if (!started) return tl::unexpected(started.error());
        // A kept consent starts a session at once; a start that took this long waited for the desktop
        // to ask again (it forgot the consent), and the dictation meanwhile went on beneath its dialog.
        asked_during_dictation_ = std::chrono::steady_clock::now() - began > asked_again_after;
        adopt(std::move(*started));
        return session_->handle();
    }

    // Whether the desktop asked for its consent while a dictation opened the session; once: the
    // paste that follows is not sent, as the keys' window may have changed beneath the dialog.
    bool take_asked_during_dictation() {
        MutexLock lock(mutex_);
        return std::exchange(asked_during_dictation_, false);
    }

    // Asks for the desktop's consent by opening a session, which then closes once idle; the desktop
    // shows its dialog unless the consent kept spares it.
    tl::expected<void, SenderFailure> ask() {
        {
            MutexLock lock(mutex_);
            mutex_.wait(changed_, [this]() REQUIRES(mutex_) { return !opening_; });
            if (session_) return {};
            opening_ = true;
            asking_ = true;
        }
        log::info(kPortalLog, "Asking the desktop for its consent to remote control");
        auto started = start_or_forget(kept_token().value_or(""));
        {
            MutexLock lock(mutex_);
            opening_ = false;
            asking_ = false;
            changed_.notify_all();
            if (!started) return tl::unexpected(started.error());
            adopt(std::move(*started));
        }
        touch(0);
        return {};
    }

    // A consent is kept and not known refused.
    bool granted() { return kept_token().has_value(); }

    // Marks a use, which the idle close counts from; `senders` counts the senders made (1) or ended (-1).
    void touch(int senders) {
        {
            MutexLock lock(mutex_);
            senders_ += senders;
            last_use_ = std::chrono::steady_clock::now();
        }
        bus_->run([self = shared_from_this()] { self->follow_idle(); });
    }

    Status send_key(const std::string& handle, int code, bool pressed) {
        auto sent = bus_->call(desktop_name, desktop_path, remote_desktop_interface, "NotifyKeyboardKeycode",
                               g_variant_new("(o@a{sv}iu)", handle.c_str(), empty_options(), code, pressed ? 1U : 0U));
        if (!sent) return fail(sent.error());
        return {};
    }

    // GNOME tells a new session the clipboard's owner soon after its start; a session that heard of
    // none takes it for empty (a read with no owner ends GNOME's portal service too).
    Result<std::vector<std::string>> formats() {
        MutexLock lock(mutex_);
        mutex_.wait_for(changed_, owner_wait, [this]() REQUIRES(mutex_) { return owned_ || offered_.has_value(); });
        std::vector<std::string> types;
        if (owned_) {
            for (const ClipboardFormat& format : ours_) types.push_back(format.type);
        } else if (offered_) {
            types = types_to_read(*offered_);
        }
        return types;
    }

    tl::expected<std::string, ReadFailure> data(const std::string& type, std::size_t limit) {
        auto handle = open();
        if (!handle) return tl::unexpected(ReadFailure{ReadError::Failed, handle.error().text});
        std::chrono::steady_clock::time_point settled;
        {
            // Asking the portal for our own selection ends GNOME's portal service.
            MutexLock lock(mutex_);
            if (owned_) {
                for (const ClipboardFormat& format : ours_) {
                    if (format.type == type) return format.bytes;
                }
                return tl::unexpected(ReadFailure{ReadError::Failed, "not offered: " + type});
            }
            settled = last_read_end_ + read_settle;
        }
        if (const auto wait = settled - std::chrono::steady_clock::now();
            wait > std::chrono::steady_clock::duration::zero())
            runtime::sleep_for(std::chrono::ceil<std::chrono::milliseconds>(wait));
        touch(0);
        auto fd = bus_->call_for_fd(clipboard_interface, "SelectionRead",
                                    g_variant_new("(os)", handle->c_str(), type.c_str()));
        if (!fd) return tl::unexpected(ReadFailure{ReadError::Failed, fd.error()});
        auto bytes = read_all(*fd, limit);
        {
            MutexLock lock(mutex_);
            last_read_end_ = std::chrono::steady_clock::now();
        }
        if (bytes && bytes->empty())
            return tl::unexpected(ReadFailure{ReadError::Failed, "nothing offered as " + type});
        return bytes;
    }

    Status offer(const std::vector<ClipboardFormat>& formats) {
        auto handle = open();
        if (!handle) return fail(handle.error().text);
        GVariantBuilder types;
        g_variant_builder_init(&types, G_VARIANT_TYPE_STRING_ARRAY);
        for (const ClipboardFormat& format : formats) g_variant_builder_add(&types, "s", format.type.c_str());
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "mime_types", g_variant_builder_end(&types));
        {
            MutexLock lock(mutex_);
            ours_ = formats;
            owned_ = true;
            ++changes_;
        }
        touch(0);
        auto set = bus_->call(desktop_name, desktop_path, clipboard_interface, "SetSelection",
                              g_variant_new("(o@a{sv})", handle->c_str(), g_variant_builder_end(&options)));
        if (!set) return fail(set.error());
        return {};
    }

    std::uint64_t changes() {
        MutexLock lock(mutex_);
        return changes_;
    }

private:
    // The restore token of the consent kept in the keyring, read at the first use; NotTrusted where
    // none is kept. Without the lock.
    tl::expected<std::string, SenderFailure> kept_token() {
        {
            MutexLock lock(mutex_);
            if (token_ && !token_->empty()) return *token_;
            if (token_) return tl::unexpected(SenderFailure{SenderError::NotTrusted, no_consent});
        }
        auto entry = consent_entry();
        if (!entry) return tl::unexpected(SenderFailure{SenderError::NotTrusted, entry.error()});
        auto kept = (*entry)->read(Unlock::DoNotAsk);
        if (!kept && kept.error().code != SecretError::Missing) {
            return tl::unexpected(
                SenderFailure{SenderError::NotTrusted,
                              "The remote-control consent could not be read from the keyring: " + kept.error().text});
        }
        std::string token = kept ? std::move(*kept) : std::string();
        MutexLock lock(mutex_);
        token_ = token;
        if (token.empty()) return tl::unexpected(SenderFailure{SenderError::NotTrusted, no_consent});
        return token;
    }

    Result<std::unique_ptr<SecretEntry>> consent_entry() {
        if (!secrets_) return fail("no keyring");
        return secrets_->open(token_service, token_account);
    }

    // The desktop's new restore token, kept for this run also where the keyring does not take it.
    void keep(const std::string& token) {
        {
            MutexLock lock(mutex_);
            token_ = token;
        }
        auto entry = consent_entry();
        std::string failure = entry ? std::string() : entry.error();
        if (entry) {
            if (auto kept = (*entry)->write(token); !kept) failure = kept.error().text;
        }
        if (!failure.empty())
            log::warn(kPortalLog, "The remote-control consent could not be kept in the keyring: {}", failure);
    }

    // A consent the desktop refused (or a dialog declined): asked again only from the program's window.
    void forget(const SenderFailure& why) {
        log::warn(kPortalLog, "The remote-control consent is forgotten: {}", why.text);
        {
            MutexLock lock(mutex_);
            token_ = std::string();
        }
        auto entry = consent_entry();
        if (!entry) return;
        if (auto removed = (*entry)->remove(); !removed && removed.error().code != SecretError::Missing) {
            log::warn(kPortalLog, "The refused remote-control consent stays in the keyring: {}", removed.error().text);
        }
    }

    tl::expected<std::unique_ptr<Session>, SenderFailure> start_or_forget(const std::string& token) {
        auto started = start(token);
        if (!started && started.error().code == SenderError::NotTrusted) forget(started.error());
        return started;
    }

    void adopt(std::unique_ptr<Session> session) REQUIRES(mutex_) {
        session_ = std::move(session);
        ++changes_;  // what the clipboard offers is not known until its owner changes
        offered_.reset();
        owned_ = false;
    }

    // CreateSession, SelectDevices (a keyboard, the consent of `token` where there is one),
    // RequestClipboard, Start; then the new restore token into the keyring. A Start refused despite
    // the token is a consent refused. Off the bus thread, without the lock.
    tl::expected<std::unique_ptr<Session>, SenderFailure> start(const std::string& token) {
        const auto refused = [](const RequestFailure& failure) {
            return tl::unexpected(SenderFailure{
                failure.code == RequestError::Cancelled ? SenderError::NotTrusted : SenderError::Unavailable,
                failure.code == RequestError::Cancelled
                    ? "The desktop's remote control was not allowed: the paste needs it (" + failure.text + ")"
                    : failure.text});
        };
        const auto began = std::chrono::steady_clock::now();
        auto created = create_session(bus_, remote_desktop_interface, {});
        if (!created) return refused(created.error());
        std::unique_ptr<Session> session = std::move(created->session);
        const std::string handle = session->handle();
        const auto with_session = [&handle](GVariant* options) {
            return g_variant_new("(o@a{sv})", handle.c_str(), options);
        };
        Options devices = {{"types", g_variant_new_uint32(keyboard_device)},
                           {"persist_mode", g_variant_new_uint32(persist_until_revoked)}};
        if (!token.empty()) devices.emplace_back("restore_token", g_variant_new_string(token.c_str()));
        auto selected = bus_->request(remote_desktop_interface, "SelectDevices", devices, with_session);
        if (!selected) return refused(selected.error());
        watch_clipboard(handle);
        auto requested = bus_->call(desktop_name, desktop_path, clipboard_interface, "RequestClipboard",
                                    g_variant_new("(o@a{sv})", handle.c_str(), empty_options()));
        if (!requested) return tl::unexpected(SenderFailure{SenderError::Unavailable, requested.error()});
        auto started = bus_->request(remote_desktop_interface, "Start", {}, [&handle](GVariant* options) {
            return g_variant_new("(os@a{sv})", handle.c_str(), "", options);
        });
        if (!started && !token.empty() && started.error().code == RequestError::Failed) {
            return tl::unexpected(
                SenderFailure{SenderError::NotTrusted,
                              "The desktop refused the remote-control consent kept: " + started.error().text});
        }
        if (!started) return refused(started.error());
        guint32 given = 0;
        gboolean clipboard = FALSE;
        if (!g_variant_lookup(started->get(), "devices", "u", &given) || (given & keyboard_device) == 0) {
            return tl::unexpected(SenderFailure{SenderError::Unavailable, "The desktop gave the session no keyboard"});
        }
        if (!g_variant_lookup(started->get(), "clipboard_enabled", "b", &clipboard) || !clipboard) {
            return tl::unexpected(
                SenderFailure{SenderError::Unavailable, "The desktop gave the remote-control session no clipboard"});
        }
        if (std::string renewed = lookup_string(started->get(), "restore_token"); !renewed.empty()) keep(renewed);
        session->watch([weak = weak_from_this(), ended = session.get()](const std::string& reason) {
            if (auto self = weak.lock()) self->closed(ended, reason);
        });
        // A new session's first key may be lost before its keyboard reaches the seat: a harmless one.
        (void)send_key(handle, KEY_LEFTSHIFT, true);
        (void)send_key(handle, KEY_LEFTSHIFT, false);
        log::info(
            kPortalLog, "Remote-control session opened in {} ms{}",
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count(),
            token.empty() ? " (the consent asked)" : "");
        return session;
    }

    // The clipboard's signals for the session `handle`, on the bus thread.
    void watch_clipboard(const std::string& handle) {
        const std::weak_ptr<RemoteSession> weak = weak_from_this();
        const unsigned owner_changed =
            bus_->subscribe(desktop_name, clipboard_interface, "SelectionOwnerChanged", desktop_path,
                            [weak, handle](GVariant* parameters) {
                                auto self = weak.lock();
                                const char* session = nullptr;
                                GVariant* options = nullptr;
                                if (!self || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa{sv})"))) return;
                                g_variant_get(parameters, "(&o@a{sv})", &session, &options);
                                Variant held(options);
                                if (handle != session) return;
                                gboolean owner = FALSE;
                                (void)g_variant_lookup(options, "session_is_owner", "b", &owner);
                                MutexLock lock(self->mutex_);
                                self->owned_ = owner;
                                if (!owner) {
                                    self->offered_ = mime_types_of(options);
                                    ++self->changes_;
                                }
                                self->changed_.notify_all();
                            });
        const unsigned transfer = bus_->subscribe(
            desktop_name, clipboard_interface, "SelectionTransfer", desktop_path, [weak, handle](GVariant* parameters) {
                auto self = weak.lock();
                if (!self || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osu)"))) return;
                const char* session = nullptr;
                const char* type = nullptr;
                guint32 serial = 0;
                g_variant_get(parameters, "(&o&su)", &session, &type, &serial);
                if (handle == session) self->transfer(handle, type, serial);
            });
        MutexLock lock(mutex_);
        subscriptions_ = {owner_changed, transfer};
    }

    // Hands the desktop the bytes of one format of what we offer.
    void transfer(const std::string& handle, const std::string& type, guint32 serial) {
        std::optional<std::string> bytes;
        {
            MutexLock lock(mutex_);
            for (const ClipboardFormat& format : ours_) {
                if (format.type == type) bytes = format.bytes;
            }
        }
        bool written = false;
        if (bytes) {
            auto fd =
                bus_->call_for_fd(clipboard_interface, "SelectionWrite", g_variant_new("(ou)", handle.c_str(), serial));
            if (fd) written = write_all(*fd, *bytes);
            if (!fd) log::warn(kPortalLog, "The clipboard's text could not be handed over: {}", fd.error());
        }
        (void)bus_->call(desktop_name, desktop_path, clipboard_interface, "SelectionWriteDone",
                         g_variant_new("(oub)", handle.c_str(), serial, written));
    }

    void closed(const Session* ended, const std::string& reason) {
        std::unique_ptr<Session> gone;
        {
            MutexLock lock(mutex_);
            if (session_.get() != ended) return;
            gone = std::move(session_);
        }
        log::warn(kPortalLog, "The remote-control session ended: {}", reason);
        unwatch_clipboard();
    }

    void unwatch_clipboard() {
        std::vector<unsigned> ids;
        {
            MutexLock lock(mutex_);
            ids = std::exchange(subscriptions_, {});
        }
        for (unsigned id : ids) bus_->unsubscribe(id);
    }

    void close() {
        std::unique_ptr<Session> gone;
        {
            MutexLock lock(mutex_);
            gone = std::move(session_);
            asked_during_dictation_ = false;  // a dictation that opened it and pasted nothing is over
        }
        unwatch_clipboard();
    }

    // On the bus thread: closes the session once idle, else looks again when it may be.
    void follow_idle() {
        if (timer_ != 0) bus_->cancel_timer(std::exchange(timer_, 0));
        std::chrono::steady_clock::duration left{};
        {
            MutexLock lock(mutex_);
            if (!session_) return;
            if (senders_ > 0) return;  // the sender's end looks again
            left = last_use_ + idle_close - std::chrono::steady_clock::now();
        }
        if (left <= std::chrono::steady_clock::duration::zero()) {
            log::info(kPortalLog, "Remote-control session closed");
            return close();
        }
        timer_ = bus_->start_timer(std::chrono::ceil<std::chrono::milliseconds>(left), [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->timer_ = 0;
                self->follow_idle();
            }
        });
    }

    std::shared_ptr<Bus> bus_;
    std::shared_ptr<SecretStore> secrets_;
    Mutex mutex_;
    std::condition_variable changed_;  // notified when opening_ turns false and when the owner changes
    bool opening_ GUARDED_BY(mutex_) = false;
    bool asking_ GUARDED_BY(mutex_) = false;  // the opening asks for the consent
    bool asked_during_dictation_ GUARDED_BY(mutex_) = false;
    // The kept consent's restore token, empty where there is none; unset until read from the keyring.
    std::optional<std::string> token_ GUARDED_BY(mutex_);
    std::unique_ptr<Session> session_ GUARDED_BY(mutex_);
    std::uint64_t changes_ GUARDED_BY(mutex_) = 0;
    std::optional<std::vector<std::string>> offered_ GUARDED_BY(mutex_);  // by another owner
    bool owned_ GUARDED_BY(mutex_) = false;
    std::vector<ClipboardFormat> ours_ GUARDED_BY(mutex_);
    int senders_ GUARDED_BY(mutex_) = 0;
    std::chrono::steady_clock::time_point last_use_ GUARDED_BY(mutex_);
    std::chrono::steady_clock::time_point last_read_end_ GUARDED_BY(mutex_);  // of a SelectionRead
    std::vector<unsigned> subscriptions_ GUARDED_BY(mutex_);                  // of the clipboard's signals
    unsigned timer_ = 0;                                                      // the bus thread's
};

class PortalClipboard final : public Clipboard {
public:
    explicit PortalClipboard(std::shared_ptr<RemoteSession> remote) : remote_(std::move(remote)) {}

    Status open() override {
        auto opened = remote_->open();
        if (!opened) return fail(opened.error().text);
        remote_->touch(0);
        return {};
    }

    Result<std::vector<std::string>> formats(Selection selection) override {
        if (selection == Selection::Primary) return std::vector<std::string>{};
        return remote_->formats();
    }

    tl::expected<std::string, ReadFailure> data(Selection selection, const std::string& type,
                                                std::size_t limit) override {
        if (selection == Selection::Primary) return tl::unexpected(ReadFailure{ReadError::Failed, no_primary});
        return remote_->data(type, limit);
    }

    Result<std::optional<std::string>> text(Selection selection) override {
        if (selection == Selection::Primary) return std::optional<std::string>{};
        auto read = remote_->data(utf8_text, 64 * 1024 * 1024);
        if (!read) return std::optional<std::string>{};
        return std::optional<std::string>(std::move(*read));
    }

    Status set_text(Selection selection, const std::string& text) override {
        return set_formats(selection, {{utf8_text, text}, {"text/plain", text}});
    }

    Status set_formats(Selection selection, const std::vector<ClipboardFormat>& formats) override {
        if (selection == Selection::Primary) return fail(no_primary);
        return remote_->offer(formats);
    }

    std::uint64_t changes(Selection selection) override {
        return selection == Selection::Primary ? 0 : remote_->changes();
    }

private:
    static constexpr const char* no_primary = "The desktop's clipboard portal has no primary selection";
    std::shared_ptr<RemoteSession> remote_;
};

class SessionKeySender final : public KeySender {
public:
    // Made after the session's Start, when the seat has the session's keyboard: the codes are its keymap's.
    SessionKeySender(std::shared_ptr<RemoteSession> remote, std::string handle, Mutex& turn, SeatKeymap& keymap)
        : remote_(std::move(remote)),
          handle_(std::move(handle)),
          turn_(turn),
          codes_(seat_paste_key_codes_or_us(keymap)) {
        remote_->touch(1);
    }

    ~SessionKeySender() override {
        for (int code : std::set(held_)) (void)remote_->send_key(handle_, code, false);
        remote_->touch(-1);
    }

    // The portal cannot read the keyboard: the user's keys are theirs to release.
    Status release_held_modifiers() override { return {}; }

    Status press(SyntheticKey key) override {
        if (auto sent = remote_->send_key(handle_, code_of(key), true); !sent) return sent;
        held_.insert(code_of(key));
        return {};
    }

    Status click(SyntheticKey key) override {
        if (auto sent = remote_->send_key(handle_, code_of(key), true); !sent) return sent;
        return remote_->send_key(handle_, code_of(key), false);
    }

    Status release(SyntheticKey key) override {
        held_.erase(code_of(key));
        return remote_->send_key(handle_, code_of(key), false);
    }

    int code_of(SyntheticKey key) const { return static_cast<int>(codes_.of(key)); }

    // GNOME names the focused window to no client.
    WindowClass focused_window_class() override { return {}; }

private:
    std::shared_ptr<RemoteSession> remote_;
    std::string handle_;
    MutexLock turn_;
    PasteKeyCodes codes_;
    std::set<int> held_;
};

class SessionKeys final : public KeySenderFactory, public KeyConsent {
public:
    explicit SessionKeys(std::shared_ptr<RemoteSession> remote) : remote_(std::move(remote)) {}

    tl::expected<std::unique_ptr<KeySender>, SenderFailure> create() override {
        auto handle = remote_->open();
        if (!handle) return tl::unexpected(handle.error());
        if (remote_->take_asked_during_dictation()) {
            return tl::unexpected(SenderFailure{SenderError::NotTrusted,
                                                "The desktop asked for its consent to remote control again during "
                                                "the dictation, so nothing was typed: dictate again"});
        }
        return std::make_unique<SessionKeySender>(remote_, std::move(*handle), turn_, keymap_);
    }

    // Opens the session only: the paste's own sender is the one a dialog met during the dictation refuses.
    Status prepare() override {
        auto handle = remote_->open();
        if (!handle) return fail(handle.error().text);
        remote_->touch(0);
        return {};
    }

    KeyConsent* consent() override { return this; }
    bool granted() override { return remote_->granted(); }
    tl::expected<void, SenderFailure> ask() override { return remote_->ask(); }

private:
    Mutex turn_{Mutex::Hold::AcrossWaits};  // one sender at a time, across a whole paste
    SeatKeymap keymap_;                     // read under turn_
    std::shared_ptr<RemoteSession> remote_;
};

}  // namespace

Result<DesktopPortal::RemoteControl> create_remote_control(std::shared_ptr<Bus> bus,
                                                           std::shared_ptr<SecretStore> secrets) {
    if (auto offered = offers(*bus, clipboard_interface, "Clipboard"); !offered) return fail(offered.error());
    auto remote = std::make_shared<RemoteSession>(std::move(bus), std::move(secrets));
    return DesktopPortal::RemoteControl{std::make_unique<PortalClipboard>(remote),
                                        std::make_unique<SessionKeys>(remote)};
}

Status register_app(Bus& bus, const std::string& app_id) {
    auto registered = bus.call(desktop_name, desktop_path, "org.freedesktop.host.portal.Registry", "Register",
                               g_variant_new("(s@a{sv})", app_id.c_str(), empty_options()));
    if (!registered) return fail(registered.error());
    return {};
}

}  // namespace app_lib::platform::portal
