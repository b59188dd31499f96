// The paste keys through the RemoteDesktop portal: one session with a keyboard, made at start-up
// and kept, so that a paste costs only its key calls (NotifyKeyboardKeycode, evdev codes). The codes
// are those of the seat's keymap, the user's layout, where V may sit on another key than in a US one.
// (The portal's NotifyKeyboardKeysym looked the first keys of a session up in a US layout.)
#include <condition_variable>
#include <set>

#include "base/log.h"
#include "base/mutex.h"
#include "platform/log_targets.h"
#include "platform/portal/backends.h"
#include "platform/seat_keymap.h"

namespace app_lib::platform::portal {
namespace {

// The session the senders share, and the turn one sender holds while it lives.
struct Keyboard {
    enum class Phase { Opening, Open, Closed };
    Mutex turn ACQUIRED_BEFORE(mutex){Mutex::Hold::AcrossWaits};  // held across a whole paste
    SeatKeymap keymap;                                            // read under turn
    Mutex mutex;
    std::condition_variable changed;  // notified when the phase leaves Opening
    Phase phase GUARDED_BY(mutex) = Phase::Opening;
    std::shared_ptr<Session> session GUARDED_BY(mutex);
    SenderFailure failure GUARDED_BY(mutex){SenderError::Unavailable, ""};  // why it is Closed
};

void set_open(Keyboard& keyboard, std::shared_ptr<Session> session) {
    MutexLock lock(keyboard.mutex);
    keyboard.phase = Keyboard::Phase::Open;
    keyboard.session = std::move(session);
    keyboard.changed.notify_all();
}

// Ends `session` (the current one when null) with why.
void set_closed(Keyboard& keyboard, const RequestFailure& failure, const Session* session = nullptr) {
    std::shared_ptr<Session> ended;  // closed after the lock
    {
        MutexLock lock(keyboard.mutex);
        if (session && keyboard.session.get() != session) return;
        ended = std::move(keyboard.session);
        keyboard.phase = Keyboard::Phase::Closed;
        // A user who declined the session did not let the program send keys.
        keyboard.failure = {
            failure.code == RequestError::Cancelled ? SenderError::NotTrusted : SenderError::Unavailable, failure.text};
        keyboard.changed.notify_all();
    }
    log::warn(kPortalLog, "No remote-control session for the paste keys: {}", failure.text);
}

RequestFailure failure_of(std::string text) { return {RequestError::Failed, std::move(text)}; }

// CreateSession, SelectDevices (a keyboard), Start: each answer's callback asks the next. They hold
// the bus weakly, so that a request the desktop never answers does not keep it.
void open_keyboard(const std::shared_ptr<Bus>& bus, const std::shared_ptr<Keyboard>& keyboard) {
    const std::weak_ptr<Bus> weak = bus;
    create_session_async(bus, remote_desktop_interface, {}, [weak, keyboard](auto created) {
        if (!created) return set_closed(*keyboard, created.error());
        std::shared_ptr<Session> session = std::move(created->session);
        const auto with_session = [&session](GVariant* options) {
            return g_variant_new("(o@a{sv})", session->handle().c_str(), options);
        };
        const std::shared_ptr<Bus> held = weak.lock();
        if (!held) return;
        held->request_async(
            remote_desktop_interface, "SelectDevices", {{"types", g_variant_new_uint32(keyboard_device)}}, with_session,
            [weak, keyboard, session](Answer selected) {
                if (!selected) return set_closed(*keyboard, selected.error());
                const auto start_args = [&session](GVariant* options) {
                    return g_variant_new("(os@a{sv})", session->handle().c_str(), "", options);
                };
                const std::shared_ptr<Bus> still = weak.lock();
                if (!still) return;
                still->request_async(
                    remote_desktop_interface, "Start", {}, start_args, [keyboard, session](Answer started) {
                        if (!started) return set_closed(*keyboard, started.error());
                        guint32 devices = 0;
                        if (!g_variant_lookup(started->get(), "devices", "u", &devices) ||
                            (devices & keyboard_device) == 0) {
                            return set_closed(*keyboard, failure_of("The desktop gave the session no keyboard"));
                        }
                        session->watch([weak_keyboard = std::weak_ptr<Keyboard>(keyboard),
                                        ended = session.get()](const std::string& reason) {
                            if (auto alive = weak_keyboard.lock()) {
                                set_closed(*alive, failure_of("The remote-control session ended: " + reason), ended);
                            }
                        });
                        log::info(kPortalLog, "The desktop portal's remote-control session sends the paste keys");
                        set_open(*keyboard, session);
                    });
            });
    });
}

class PortalKeySender final : public KeySender {
public:
    PortalKeySender(const std::shared_ptr<Keyboard>& keyboard, std::shared_ptr<Bus> bus, std::string session,
                    const std::function<WindowClass()>& focused)
        : keyboard_(keyboard),
          turn_(keyboard->turn),
          bus_(std::move(bus)),
          session_(std::move(session)),
          focused_(focused),
          codes_(seat_paste_key_codes_or_us(keyboard->keymap)) {}

    ~PortalKeySender() override {
        for (std::uint32_t code : std::set(held_)) (void)send(code, false);
    }

    // The portal cannot read the keyboard: the user's keys are theirs to release.
    Status release_held_modifiers() override { return {}; }

    Status press(SyntheticKey key) override {
        if (auto sent = send(codes_.of(key), true); !sent) return sent;
        held_.insert(codes_.of(key));
        return {};
    }

    Status click(SyntheticKey key) override {
        if (auto sent = send(codes_.of(key), true); !sent) return sent;
        return send(codes_.of(key), false);
    }

    Status release(SyntheticKey key) override {
        held_.erase(codes_.of(key));
        return send(codes_.of(key), false);
    }

    WindowClass focused_window_class() override { return focused_ ? focused_() : WindowClass{}; }

private:
    Status send(std::uint32_t code, bool pressed) {
        auto sent = bus_->call(desktop_name, desktop_path, remote_desktop_interface, "NotifyKeyboardKeycode",
                               g_variant_new("(o@a{sv}iu)", session_.c_str(), empty_options(),
                                             static_cast<gint32>(code), pressed ? 1U : 0U));
        if (!sent) return fail(sent.error());
        return {};
    }

    std::shared_ptr<Keyboard> keyboard_;
    MutexLock turn_;
    std::shared_ptr<Bus> bus_;
    std::string session_;
    std::function<WindowClass()> focused_;
    PasteKeyCodes codes_;
    std::set<std::uint32_t> held_;
};

class RemoteDesktopKeys final : public KeySenderFactory {
public:
    RemoteDesktopKeys(std::shared_ptr<Bus> bus, std::function<WindowClass()> focused)
        : bus_(std::move(bus)), focused_(std::move(focused)) {
        open_keyboard(bus_, keyboard_);
    }

    tl::expected<std::unique_ptr<KeySender>, SenderFailure> create() override {
        std::string session;
        {
            MutexLock lock(keyboard_->mutex);
            if (keyboard_->phase == Keyboard::Phase::Closed) {
                keyboard_->phase = Keyboard::Phase::Opening;
                lock.unlock();  // the answers take the lock on the bus thread
                open_keyboard(bus_, keyboard_);
                lock.lock();
            }
            keyboard_->mutex.wait(keyboard_->changed, [this]() REQUIRES(keyboard_->mutex) {
                return keyboard_->phase != Keyboard::Phase::Opening;
            });
            if (keyboard_->phase == Keyboard::Phase::Closed) return tl::unexpected(keyboard_->failure);
            session = keyboard_->session->handle();
        }
        return std::make_unique<PortalKeySender>(keyboard_, bus_, std::move(session), focused_);
    }

private:
    std::shared_ptr<Bus> bus_;
    std::function<WindowClass()> focused_;
    std::shared_ptr<Keyboard> keyboard_ = std::make_shared<Keyboard>();
};

}  // namespace

PasteKeyCodes seat_paste_key_codes_or_us(SeatKeymap& keymap) {
    auto codes = keymap.paste_key_codes();
    if (codes) return *codes;
    log::warn(kPortalLog, "Sending the paste keys of a US layout: {}", codes.error());
    return us_paste_key_codes();
}

std::unique_ptr<KeySenderFactory> create_remote_desktop_keys(std::shared_ptr<Bus> bus,
                                                             std::function<WindowClass()> focused) {
    return std::make_unique<RemoteDesktopKeys>(std::move(bus), std::move(focused));
}

}  // namespace app_lib::platform::portal
