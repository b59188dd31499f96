// Synthetic keys through the XTest extension, on one display connection of their own that every
// paste reuses.
#include <memory>
#include <optional>
#include <set>

#include "base/mutex.h"
#include "platform/key_sender.h"
#include "platform/x11/xlib_display.h"

namespace app_lib::platform {
namespace {

using x11::XlibDisplay;

// The display connection that every sender uses in turn.
struct SenderConnection {
    // The mutex sits beside the display so that both live as long as the last holder of the shared
    // pointer, be it the factory or a sender.
    Mutex turn{Mutex::Hold::AcrossWaits};  // held by a sender across a whole paste
    XlibDisplay display GUARDED_BY(turn);  // opened once, kept open
};

// Holds the connection for one paste: no other sender uses it meanwhile.
class XTestKeySender final : public KeySender {
public:
    // Waits for the connection's turn; its display must be open.
    explicit XTestKeySender(std::shared_ptr<SenderConnection> connection)
        : connection_(std::move(connection)), turn_(connection_->turn), display_(connection_->display.get()) {}

    // The body runs before the members are destroyed, so the turn is still held while keys left
    // down are let go. The sync makes the server process those releases before the next sender can
    // start.
    ~XTestKeySender() override {
        for (KeyCode code : held_) XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XSync(display_, False);
    }

    // Lets go of modifiers the user still holds, which would otherwise combine with the synthetic
    // keys. It leaves held_ alone, as that set tracks only keys pressed through press().
    Status release_held_modifiers() override {
        // One bit for each of 256 keycodes: code 50 is bit 2 of byte 6 (50 / 8 and 50 % 8).
        char keys[32];
        XQueryKeymap(display_, keys);
        XModifierKeymap* map = XGetModifierMapping(display_);
        if (map == nullptr) return fail("cannot read the modifier map");
        // The map has 8 modifiers with max_keypermod slots each; an unused slot holds 0 and is
        // skipped.
        for (int i = 0; i < 8 * map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[i];
            if (code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0) {
                // The last argument is a delay in milliseconds; CurrentTime is 0, so the event is
                // not delayed.
                XTestFakeKeyEvent(display_, code, False, CurrentTime);
            }
        }
        XFreeModifiermap(map);
        return flush();
    }

    Status press(SyntheticKey key) override {
        auto code = keycode(key);
        if (!code) return fail(code.error());
        if (!XTestFakeKeyEvent(display_, *code, True, CurrentTime)) return fail("the X server refused the key press");
        // Recorded only once the press went out, so that the destructor can release it if
        // release() is never called.
        held_.insert(*code);
        return flush();
    }

    // Queues press and release together and syncs once; the key never enters held_.
    Status click(SyntheticKey key) override {
        auto code = keycode(key);
        if (!code) return fail(code.error());
        if (!XTestFakeKeyEvent(display_, *code, True, CurrentTime) ||
            !XTestFakeKeyEvent(display_, *code, False, CurrentTime)) {
            return fail("the X server refused the key click");
        }
        return flush();
    }

    Status release(SyntheticKey key) override {
        auto code = keycode(key);
        if (!code) return fail(code.error());
        if (!XTestFakeKeyEvent(display_, *code, False, CurrentTime))
            return fail("the X server refused the key release");
        // Reached only after the release went out; a failed one stays in held_ and the destructor
        // tries again.
        held_.erase(*code);
        return flush();
    }

    WindowClass focused_window_class() override {
        Window focus = 0;
        int revert_to = 0;
        XGetInputFocus(display_, &focus, &revert_to);
        // The focus can also be 0 or PointerRoot, which are no real windows; the walk then finds
        // nothing and the active window is tried.
        if (auto found = class_of_window_or_ancestor(focus)) return *found;
        // The focus may rest on a window manager's frame: the manager names its client.
        if (auto found = class_of_window_or_ancestor(active_window())) return *found;
        return {};
    }

private:
    static KeySym keysym(SyntheticKey key) {
        switch (key) {
            case SyntheticKey::Control: return XK_Control_L;
            case SyntheticKey::Shift: return XK_Shift_L;
            case SyntheticKey::Insert: return XK_Insert;
            case SyntheticKey::V: return XK_v;
        }
        // Reached only by a value outside the enumerators.
        return XK_v;
    }

    // The focus often rests on a child of the top-level window that carries the class hint.
    std::optional<WindowClass> class_of_window_or_ancestor(Window window) {
        // Each step up costs round trips to the server, so the walk is bounded.
        constexpr int max_depth = 32;
        for (int depth = 0; depth < max_depth && window != 0 && window != PointerRoot; ++depth) {
            XClassHint hint{};
            if (XGetClassHint(display_, window, &hint) != 0) {
                WindowClass found{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
                // Xlib allocates both strings and leaves freeing them to the caller.
                if (hint.res_name) XFree(hint.res_name);
                if (hint.res_class) XFree(hint.res_class);
                return found;
            }
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(display_, window, &root, &parent, &children, &count) == 0) return std::nullopt;
            // Only the parent is wanted, but XQueryTree allocates the child list as well.
            if (children) XFree(children);
            // A child of the root is the last window asked; the root's own hint would not describe
            // an application.
            if (parent == root) return std::nullopt;
            window = parent;
        }
        return std::nullopt;
    }

    // _NET_ACTIVE_WINDOW of the root window, 0 when the window manager sets none.
    Window active_window() {
        // True looks the atom up without creating it; 0 means that no client has ever interned the
        // name, so no window can carry the property.
        const Atom property = XInternAtom(display_, "_NET_ACTIVE_WINDOW", True);
        if (property == 0) return 0;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Window active = 0;
        if (XGetWindowProperty(display_, DefaultRootWindow(display_), property, 0, 1, False, XA_WINDOW, &type, &format,
                               &count, &after, &data) == Success &&
            data != nullptr && format == 32 && count == 1) {
            // Xlib hands out format 32 items as unsigned long, 8 bytes each on 64-bit Linux, so
            // the item is read as a Window and not as a 32-bit integer.
            active = *reinterpret_cast<Window*>(data);
        }
        if (data) XFree(data);
        return active;
    }

    Result<KeyCode> keycode(SyntheticKey key) {
        const KeySym sym = keysym(key);
        const KeyCode code = XKeysymToKeycode(display_, sym);
        // XKeysymToKeycode gives 0 when no key carries the keysym; valid X keycodes start at 8.
        if (code == 0) return fail("no key of the keyboard layout types it");
        return code;
    }

    Status flush() {
        // Waits until the server has processed the queued requests; False keeps events already
        // received in the queue.
        XSync(display_, False);
        return {};
    }

    std::shared_ptr<SenderConnection> connection_;
    MutexLock turn_;  // released before the connection
    Display* display_;
    // Keys pressed and not yet released; as a set it gives one release for a key pressed twice.
    std::set<KeyCode> held_;
};

// Opens the connection at the first paste and keeps it; a failed open is tried again next time.
class XTestKeySenderFactory final : public KeySenderFactory {
public:
    tl::expected<std::unique_ptr<KeySender>, SenderFailure> create() override {
        {
            // This lock ends with the block because the sender's constructor takes the same mutex.
            // If an earlier sender is still alive, create() waits here until it is destroyed.
            MutexLock turn(connection_->turn);
            if (!connection_->display) {
                auto opened = open_display();
                if (!opened) return tl::unexpected(opened.error());
                connection_->display = std::move(*opened);
            }
        }
        return std::unique_ptr<KeySender>(new XTestKeySender(connection_));
    }

private:
    static tl::expected<XlibDisplay, SenderFailure> open_display() {
        bool has_xtest = false;
        XlibDisplay display = x11::open_xlib_display([&has_xtest](Display* opened) {
            int event_base = 0, error_base = 0, major = 0, minor = 0;
            has_xtest = XTestQueryExtension(opened, &event_base, &error_base, &major, &minor);
        });
        // Tested before has_xtest, which starts false: a failed open must be reported as
        // Unavailable, not as NotTrusted.
        if (!display) return tl::unexpected(SenderFailure{SenderError::Unavailable, "cannot open the X display"});
        if (!has_xtest) {
            return tl::unexpected(
                SenderFailure{SenderError::NotTrusted,
                              "the X server lacks the XTest extension, so the process is not trusted to send keys"});
        }
        return display;
    }

    // Shared with the senders, so one that outlives the factory keeps its connection.
    std::shared_ptr<SenderConnection> connection_ = std::make_shared<SenderConnection>();
};

}  // namespace

std::unique_ptr<KeySenderFactory> create_key_sender_factory() { return std::make_unique<XTestKeySenderFactory>(); }

}  // namespace app_lib::platform
