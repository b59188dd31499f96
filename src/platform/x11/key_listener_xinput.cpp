// Key listener on X11: XInput 2.1+ raw key events of the master keyboards, selected on the
// root window over a display connection owned by the listener thread.
#include "platform/key_listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "base/errno_text.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/unique_fd.h"
#include "base/runtime.h"
#include "platform/x11/keycodes.h"
#include "platform/x11/xlib_display.h"

namespace app_lib::platform {
namespace {

constexpr std::string_view kNativeHotkeyLog = "app_lib::native_hotkey";

// What Xlib's handlers record about one of our connections. Lives as long as the connection.
struct ConnectionFaults {
    std::atomic<bool> lost{false};
    std::atomic<int> error_code{0};
};

// Xlib reports failures through process-wide handlers whose defaults end the process. Ours keep
// the process alive for the connections registered here and hand every other connection to the
// handler that was installed before; where that is Xlib's default, a protocol error is logged
// instead of ending the process.
class XFaultRouter {
public:
    static XFaultRouter& instance() {
        static XFaultRouter router;
        return router;
    }

    void adopt(Display* display, ConnectionFaults* faults) EXCLUDES(mutex_) {
        install_handlers();
        {
            MutexLock lock(mutex_);
            ours_.emplace(display, faults);
        }
        XSetIOErrorExitHandler(display, &XFaultRouter::on_io_exit, faults);
    }

    void release(Display* display, ConnectionFaults* faults) EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        auto [first, last] = ours_.equal_range(display);
        for (auto it = first; it != last; ++it) {
            if (it->second == faults) {
                ours_.erase(it);
                return;
            }
        }
    }

private:
    void install_handlers() EXCLUDES(install_mutex_) {
        MutexLock lock(install_mutex_);
        if (default_error_ == nullptr) {
            // Installing "no handler" puts Xlib's default in place; the next call returns it.
            XErrorHandler current = XSetErrorHandler(nullptr);
            default_error_ = XSetErrorHandler(current);
        }
        // Reinstalled each time: a toolkit that opened its own connection later may have
        // replaced them; what it installed becomes the handler we pass its displays to.
        XErrorHandler previous_error = XSetErrorHandler(&XFaultRouter::on_error);
        if (previous_error != &XFaultRouter::on_error) previous_error_ = previous_error;
        XIOErrorHandler previous_io = XSetIOErrorHandler(&XFaultRouter::on_io_error);
        if (previous_io != &XFaultRouter::on_io_error) previous_io_ = previous_io;
    }

    ConnectionFaults* faults_of(Display* display) EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        auto it = ours_.find(display);
        return it != ours_.end() ? it->second : nullptr;
    }

    static int on_error(Display* display, XErrorEvent* event) {
        auto& router = instance();
        if (ConnectionFaults* faults = router.faults_of(display)) {
            faults->error_code = event->error_code;
            log::warn(kNativeHotkeyLog, "X error {} (request {}.{}) on the key listener connection",
                      static_cast<int>(event->error_code), static_cast<int>(event->request_code),
                      static_cast<int>(event->minor_code));
            return 0;
        }
        XErrorHandler previous = router.previous_error_;
        if (previous != nullptr && previous != router.default_error_) return previous(display, event);
        log::warn(kNativeHotkeyLog, "X error {} (request {}.{}) on another connection; ignored",
                  static_cast<int>(event->error_code), static_cast<int>(event->request_code),
                  static_cast<int>(event->minor_code));
        return 0;
    }

    static int on_io_error(Display* display) {
        auto& router = instance();
        // For our connections Xlib goes on to the connection's exit handler, which returns.
        if (router.faults_of(display) != nullptr) return 0;
        return router.previous_io_ != nullptr ? router.previous_io_(display) : 0;
    }

    static void on_io_exit(Display*, void* user_data) { static_cast<ConnectionFaults*>(user_data)->lost = true; }

    Mutex install_mutex_;  // one installation at a time; the handlers read what it set unlocked
    XErrorHandler default_error_ = nullptr;
    std::atomic<XErrorHandler> previous_error_{nullptr};
    XIOErrorHandler previous_io_ = nullptr;
    Mutex mutex_;
    // A multimap: a freed Display's address may be handed out again before its release.
    std::multimap<Display*, ConnectionFaults*> ours_ GUARDED_BY(mutex_);
};

// A display connection whose faults are recorded instead of ending the process.
class ListenerConnection {
public:
    static Result<std::unique_ptr<ListenerConnection>> open() {
        std::unique_ptr<ListenerConnection> connection(new ListenerConnection());
        connection->display_ = x11::open_xlib_display([&connection](Display* display) {
            XFaultRouter::instance().adopt(display, &connection->faults_);
            // A held key repeats as presses only: no made-up release that would end the hotkey.
            XkbSetDetectableAutoRepeat(display, True, nullptr);
            connection->xinput_opcode_ = query_xinput(display);
            connection->has_xtest_ = query_xtest(display);
        });
        if (!connection->display_) {
            const char* name = std::getenv("DISPLAY");
            return fail(fmt::format("Cannot open the X display \"{}\".", name ? name : ""));
        }
        return connection;
    }

    ~ListenerConnection() {
        Display* display = display_.get();
        display_.reset();
        if (display != nullptr) XFaultRouter::instance().release(display, &faults_);
    }

    ListenerConnection(const ListenerConnection&) = delete;
    ListenerConnection& operator=(const ListenerConnection&) = delete;

    Display* display() const { return display_.get(); }
    const ConnectionFaults& faults() const { return faults_; }
    // The X error recorded since the last call (0: none).
    int take_error() { return faults_.error_code.exchange(0); }

    // The XInput major opcode, when the server offers XInput 2.1 or newer.
    const Result<int>& xinput_opcode() const { return xinput_opcode_; }
    bool has_xtest() const { return has_xtest_; }

private:
    ListenerConnection() = default;

    static Result<int> query_xinput(Display* display) {
        int opcode = 0, first_event = 0, first_error = 0;
        if (!XQueryExtension(display, "XInputExtension", &opcode, &first_event, &first_error))
            return fail("The X server does not offer the XInput extension.");
        int major = 2, minor = 2;
        if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1))
            return fail(fmt::format("The X server offers XInput {}.{}; observing keys needs XInput 2.1 or newer.",
                                    major, minor));
        return opcode;
    }

    static bool query_xtest(Display* display) {
        int first_event = 0, first_error = 0, major = 0, minor = 0;
        return XTestQueryExtension(display, &first_event, &first_error, &major, &minor);
    }

    x11::XlibDisplay display_;
    ConnectionFaults faults_;
    Result<int> xinput_opcode_ = fail("The X display is not open.");
    bool has_xtest_ = false;
};

class X11KeyListener final : public KeyListener {
public:
    ~X11KeyListener() override { stop(); }

    Status start(const std::string& thread_name, KeyListenerHandlers handlers,
                 const std::vector<std::uint16_t>& withheld) override {
        if (started_) return fail("The key listener was started already.");
        started_ = true;
        auto connection = ListenerConnection::open();
        if (!connection) return fail(connection.error());
        auto opcode = (*connection)->xinput_opcode();
        if (!opcode) return fail(opcode.error());
        if (auto selected = select_raw_keys(**connection); !selected) return selected;
        if (!withheld.empty()) withhold(**connection, withheld);
        wake_fd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!wake_fd_)
            return fail(fmt::format("Cannot create the key listener's wake-up descriptor: {}", system_reason(errno)));
        connection_ = std::move(*connection);
        xi_opcode_ = *opcode;
        handlers_ = std::move(handlers);
        auto thread = runtime::start_named_thread(thread_name, [this] { run(); });
        if (!thread) {
            connection_.reset();
            return fail(fmt::format("Failed to spawn {} thread: {}", thread_name, thread.error()));
        }
        thread_ = std::move(*thread);
        return {};
    }

    void stop() override {
        request_stop();
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }

private:
    // Asks the thread to end and returns at once.
    void request_stop() {
        stop_requested_ = true;
        if (wake_fd_) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto written = write(wake_fd_.get(), &one, sizeof one);
        }
    }

    static Status select_raw_keys(ListenerConnection& connection) {
        Display* display = connection.display();
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
        XSync(display, False);
        if (connection.faults().lost) return fail("The connection to the X display was lost.");
        if (int code = connection.take_error(); code != 0)
            return fail(fmt::format("The X server refused raw key events (X error {}).", code));
        return {};
    }

    // A passive grab of the combination's one ordinary key with its modifiers held: from the
    // press of that key to its release, every key event goes to this connection only. Raw events
    // still reach every listener. Other combinations cannot be withheld on X11.
    static void withhold(ListenerConnection& connection, const std::vector<std::uint16_t>& codes) {
        Display* display = connection.display();
        XModifierKeymap* map = XGetModifierMapping(display);
        if (map == nullptr) return;
        unsigned modifiers = 0;
        std::vector<int> keys;
        for (std::uint16_t code : codes) {
            const int keycode = x11_keycode_of(code);
            const unsigned mask = keycode ? modifier_mask_of(map, keycode) : 0;
            if (mask != 0 && mask != LockMask)
                modifiers |= mask;
            else
                keys.push_back(keycode);
        }
        const unsigned num_lock = modifier_mask_of(map, x11_keycode_of(kNumLockCode));
        XFreeModifiermap(map);
        if (keys.size() != 1 || keys[0] == 0) return;
        for (unsigned locks : {0u, unsigned(LockMask), num_lock, LockMask | num_lock})
            XGrabKey(display, keys[0], modifiers | locks, DefaultRootWindow(display), False, GrabModeAsync,
                     GrabModeAsync);
        XSync(display, False);
        if (int code = connection.take_error(); code != 0)
            log::warn(kNativeHotkeyLog,
                      "The hotkey could not be reserved (X error {}; another program may "
                      "hold it): its keys also reach the focused application",
                      code);
    }

    static int x11_keycode_of(std::uint16_t code) {
        for (int keycode = 8; keycode < 256; ++keycode)
            if (keycode_from_x11(static_cast<std::uint32_t>(keycode)) == code) return keycode;
        return 0;
    }

    static unsigned modifier_mask_of(const XModifierKeymap* map, int keycode) {
        for (int modifier = 0; modifier < 8; ++modifier)
            for (int i = 0; i < map->max_keypermod; ++i)
                if (keycode != 0 && map->modifiermap[modifier * map->max_keypermod + i] == keycode)
                    return 1u << modifier;
        return 0;
    }

    static constexpr std::uint16_t kNumLockCode = 71;

    void run() {
        try {
            if (auto reason = pump_events(); !reason.empty() && handlers_.on_lost) handlers_.on_lost(reason);
        } catch (const std::exception& e) {
            log::error(kNativeHotkeyLog, "Key listener stopped: {}", e.what());
        }
        connection_.reset();
    }

    // Delivers events until stopped (returns "") or the connection fails (returns why).
    std::string pump_events() {
        Display* display = connection_->display();
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_fd_.get(), POLLIN, 0}};
        while (!stop_requested_) {
            while (!stop_requested_ && !connection_->faults().lost && XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                deliver(event);
            }
            if (connection_->faults().lost) return "The connection to the X display was lost.";
            if (stop_requested_) break;
            if (poll(fds, 2, -1) < 0 && errno != EINTR)
                return fmt::format("Waiting for X events failed: {}", system_reason(errno));
        }
        return {};
    }

    void deliver(XEvent& event) {
        // While the withheld combination's grab is active the server sends this connection core
        // key events instead of raw ones; a key may then arrive both ways, which repeats a press
        // or a release and changes nothing.
        if (event.type == KeyPress || event.type == KeyRelease) {
            if (handlers_.on_event)
                handlers_.on_event({event.type == KeyPress ? KeyEvent::Kind::Down : KeyEvent::Kind::Up,
                                    keycode_from_x11(event.xkey.keycode)});
            return;
        }
        XGenericEventCookie& cookie = event.xcookie;
        if (cookie.type != GenericEvent || cookie.extension != xi_opcode_) return;
        if (!XGetEventData(connection_->display(), &cookie)) return;
        std::optional<KeyEvent> key;
        if (cookie.evtype == XI_RawKeyPress || cookie.evtype == XI_RawKeyRelease) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
            key = KeyEvent{cookie.evtype == XI_RawKeyPress ? KeyEvent::Kind::Down : KeyEvent::Kind::Up,
                           keycode_from_x11(static_cast<std::uint32_t>(raw->detail))};
        }
        XFreeEventData(connection_->display(), &cookie);
        if (key && handlers_.on_event) handlers_.on_event(*key);
    }

    bool started_ = false;
    std::unique_ptr<ListenerConnection> connection_;
    int xi_opcode_ = 0;
    UniqueFd wake_fd_;
    std::atomic<bool> stop_requested_{false};
    KeyListenerHandlers handlers_;
    std::thread thread_;
};

class X11KeyInput final : public KeyInput {
public:
    std::unique_ptr<KeyListener> create_listener() override { return std::make_unique<X11KeyListener>(); }

    // The server's extensions do not change while it runs: asked once, on a connection of its own.
    bool trusted() override {
        std::call_once(trusted_once_, [this] {
            auto connection = ListenerConnection::open();
            trusted_ = connection && (*connection)->xinput_opcode() && (*connection)->has_xtest();
        });
        return trusted_;
    }

private:
    std::once_flag trusted_once_;
    bool trusted_ = false;
};

}  // namespace

std::unique_ptr<KeyInput> create_x11_key_input() { return std::make_unique<X11KeyInput>(); }

}  // namespace app_lib::platform
