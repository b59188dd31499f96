// Synthetic keys through the XTest extension, on a display connection of their own.
#include <optional>
#include <set>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status  // Xlib's macro; ours is app_lib::Status

#include "platform/key_sender.h"

namespace app_lib::platform {
namespace {

// Sends fake key events to the X server and finds the class of the window that has the focus. The
// factory opens a display, checks for XTest and hands the connection to a new sender, which owns
// it until its destructor. press() and release() keep the set of keys this sender holds down, and
// the destructor lets go of what is left in it. The sending methods end in flush(), so the server
// has processed their events when they return.
class XTestKeySender final : public KeySender {
public:
    explicit XTestKeySender(Display* display) : display_(display) {}

    ~XTestKeySender() override {
        // The releases must be sent and synced while the connection is still open, or the keys
        // would stay down for the whole desktop.
        for (KeyCode code : held_) XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XSync(display_, False);
        XCloseDisplay(display_);
    }

    // Compares the server's map of pressed keys with its list of modifier keys and releases those
    // in both. Call it before press(): a modifier pressed through this sender also reads as down
    // and would be released while held_ still lists it.
    Status release_held_modifiers() override {
        char keys[32];
        XQueryKeymap(display_, keys);
        XModifierKeymap* map = XGetModifierMapping(display_);
        if (map == nullptr) return fail("cannot read the modifier map");
        // The map holds eight modifiers with max_keypermod slots each; unused slots are 0.
        for (int i = 0; i < 8 * map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[i];
            // The keymap has one bit per key code: code 37 is byte 4 (37 / 8), bit 5 (37 % 8).
            if (code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0) {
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
        // Recorded only once the event was accepted, so the destructor releases just what was
        // pressed.
        held_.insert(*code);
        return flush();
    }

    // Sends down and up together before a single flush; the key does not stay down, so held_ is
    // left alone.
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
        // Erasing a code that is not in the set does nothing, so a release without a press is no
        // error here.
        held_.erase(*code);
        return flush();
    }

    WindowClass focused_window_class() override {
        Window focus = 0;
        int revert_to = 0;
        // The answer may be 0 (no focus) or PointerRoot instead of a window; the walk below ends
        // at once for both, and the active window is tried next.
        XGetInputFocus(display_, &focus, &revert_to);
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
        return XK_v;
    }

    // The focus often rests on a child of the top-level window that carries the class hint.
    std::optional<WindowClass> class_of_window_or_ancestor(Window window) {
        constexpr int max_depth = 32;
        for (int depth = 0; depth < max_depth && window != 0 && window != PointerRoot; ++depth) {
            XClassHint hint{};
            if (XGetClassHint(display_, window, &hint) != 0) {
                // The strings belong to Xlib, so they are copied before XFree; either may be null
                // and then becomes empty.
                WindowClass found{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
                if (hint.res_name) XFree(hint.res_name);
                if (hint.res_class) XFree(hint.res_class);
                return found;
            }
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(display_, window, &root, &parent, &children, &count) == 0) return std::nullopt;
            // Only the parent is wanted, but XQueryTree allocates the child list too.
            if (children) XFree(children);
            // This window was the top-level one and had no hint; the root itself is not asked.
            if (parent == root) return std::nullopt;
            window = parent;
        }
        return std::nullopt;
    }

    // _NET_ACTIVE_WINDOW of the root window, 0 when the window manager sets none.
    Window active_window() {
        // True asks only for an existing atom: if no client ever created the name, no window
        // manager can have set the property.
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
            // Xlib delivers format 32 items as longs, whatever their size on the wire, which
            // matches Window, an unsigned long.
            active = *reinterpret_cast<Window*>(data);
        }
        if (data) XFree(data);
        return active;
    }

    // Looked up at each call, since the code of a key symbol depends on the keyboard mapping; 0
    // means that no key carries the symbol.
    Result<KeyCode> keycode(SyntheticKey key) {
        const KeySym sym = keysym(key);
        const KeyCode code = XKeysymToKeycode(display_, sym);
        if (code == 0) return fail("no key of the keyboard layout types it");
        return code;
    }

    Status flush() {
        // XSync waits until the server has handled the requests, where XFlush would only send
        // them. False keeps queued events.
        XSync(display_, False);
        return {};
    }

    Display* display_;
    std::set<KeyCode> held_;
};

class XTestKeySenderFactory final : public KeySenderFactory {
public:
    Result<std::unique_ptr<KeySender>> create() override {
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) return fail("cannot open the X display");
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
            // No sender exists yet to own the connection, so this path closes it.
            XCloseDisplay(display);
            return fail("the X server lacks the XTest extension, so the process is not trusted to send keys");
        }
        return std::unique_ptr<KeySender>(new XTestKeySender(display));
    }
};

}  // namespace

std::unique_ptr<KeySenderFactory> create_key_sender_factory() { return std::make_unique<XTestKeySenderFactory>(); }

}  // namespace app_lib::platform
