// Synthetic keys through the XTest extension, on a display connection of their own.
#include <set>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status  // Xlib's macro; ours is app_lib::Status

#include "platform/key_sender.h"

namespace app_lib::platform {
namespace {

class XTestKeySender final : public KeySender {
public:
    explicit XTestKeySender(Display* display) : display_(display) {}

    ~XTestKeySender() override {
        for (KeyCode code : held_) XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XSync(display_, False);
        XCloseDisplay(display_);
    }

    Status release_held_modifiers() override {
        char keys[32];
        XQueryKeymap(display_, keys);
        XModifierKeymap* map = XGetModifierMapping(display_);
        if (map == nullptr) return fail("cannot read the modifier map");
        for (int i = 0; i < 8 * map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[i];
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
        held_.insert(*code);
        return flush();
    }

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
        held_.erase(*code);
        return flush();
    }

private:
    Result<KeyCode> keycode(SyntheticKey key) {
        const KeySym sym = key == SyntheticKey::V ? XK_v : XK_Control_L;
        const KeyCode code = XKeysymToKeycode(display_, sym);
        if (code == 0) return fail("no key of the keyboard layout types it");
        return code;
    }

    Status flush() {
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
            XCloseDisplay(display);
            return fail("the X server lacks the XTest extension, so the process is not trusted to send keys");
        }
        return std::unique_ptr<KeySender>(new XTestKeySender(display));
    }
};

}  // namespace

std::unique_ptr<KeySenderFactory> create_key_sender_factory() { return std::make_unique<XTestKeySenderFactory>(); }

}  // namespace app_lib::platform
