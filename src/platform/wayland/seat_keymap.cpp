#include "platform/seat_keymap.h"

#include <cerrno>
#include <memory>
#include <string>

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/errno_text.h"
#include "base/unique_fd.h"
#include "platform/wayland/display.h"
#include "platform/wayland/keymap.h"

namespace app_lib::platform {
namespace {

struct ProxyDestroyer {
    void operator()(wl_proxy* proxy) const { wl_proxy_destroy(proxy); }
};
using Proxy = std::unique_ptr<wl_proxy, ProxyDestroyer>;

// What the seat and its keyboard told.
struct Reading {
    bool told_capabilities = false;
    std::uint32_t capabilities = 0;
    std::string keymap;
    std::string error;
};

void on_capabilities(void* data, wl_seat*, std::uint32_t capabilities) {
    auto* reading = static_cast<Reading*>(data);
    reading->told_capabilities = true;
    reading->capabilities = capabilities;
}

void on_name(void*, wl_seat*, const char*) {}

// The keymap's text from the file the compositor hands over (its size counts the final NUL).
void on_keymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
    auto* reading = static_cast<Reading*>(data);
    const UniqueFd file(fd);
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0) {
        reading->error = "The seat's keyboard has no xkb keymap.";
        return;
    }
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (mapped == MAP_FAILED) {
        reading->error = fmt::format("Cannot read the seat's keymap: {}", system_reason(errno));
        return;
    }
    const char* text = static_cast<const char*>(mapped);
    reading->keymap.assign(text, text[size - 1] == '\0' ? size - 1 : size);
    ::munmap(mapped, size);
}

void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void on_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}

const wl_seat_listener seat_listener{on_capabilities, on_name};
const wl_keyboard_listener keyboard_listener{on_keymap, on_enter, on_leave, on_key, on_modifiers, nullptr};

Result<std::string> read_seat_keymap() {
    auto display = wayland::connect_display();
    if (!display) return fail(display.error());
    auto registry = wayland::Registry::read(display->get());
    if (!registry) return fail(registry.error());
    // Version 1: the keyboard then tells no repeat rate, whose handler the listener leaves out.
    Proxy seat((*registry)->bind(wl_seat_interface, 1));
    if (!seat) return fail("The compositor offers no seat.");
    Reading reading;
    wl_seat_add_listener(reinterpret_cast<wl_seat*>(seat.get()), &seat_listener, &reading);
    if (wl_display_roundtrip(display->get()) < 0) return fail(wayland::display_fault(display->get()));
    if ((reading.capabilities & WL_SEAT_CAPABILITY_KEYBOARD) == 0) return fail("The seat has no keyboard.");
    Proxy keyboard(reinterpret_cast<wl_proxy*>(wl_seat_get_keyboard(reinterpret_cast<wl_seat*>(seat.get()))));
    wl_keyboard_add_listener(reinterpret_cast<wl_keyboard*>(keyboard.get()), &keyboard_listener, &reading);
    if (wl_display_roundtrip(display->get()) < 0) return fail(wayland::display_fault(display->get()));
    if (!reading.error.empty()) return fail(reading.error);
    if (reading.keymap.empty()) return fail("The seat's keyboard gave no keymap.");
    return reading.keymap;
}

}  // namespace

std::uint32_t PasteKeyCodes::of(SyntheticKey key) const {
    switch (key) {
        case SyntheticKey::Control: return control;
        case SyntheticKey::Shift: return shift;
        case SyntheticKey::Insert: return insert;
        case SyntheticKey::V: break;
    }
    return v;
}

PasteKeyCodes us_paste_key_codes() { return {KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_INSERT, KEY_V}; }

Result<PasteKeyCodes> read_seat_paste_key_codes() {
    auto text = read_seat_keymap();
    if (!text) return fail(text.error());
    auto keymap = wayland::Keymap::parse(*text);
    if (!keymap) return fail(keymap.error());
    PasteKeyCodes codes;
    for (auto [key, code, name] :
         {std::tuple{SyntheticKey::Control, &codes.control, "Control"},
          std::tuple{SyntheticKey::Shift, &codes.shift, "Shift"},
          std::tuple{SyntheticKey::Insert, &codes.insert, "Insert"}, std::tuple{SyntheticKey::V, &codes.v, "V"}}) {
        auto found = keymap->evdev_code(key);
        if (!found) return fail(fmt::format("The seat's keymap has no key for {}.", name));
        *code = *found;
    }
    return codes;
}

}  // namespace app_lib::platform
