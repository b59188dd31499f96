#include "platform/seat_keymap.h"

#include <cerrno>
#include <memory>
#include <string>
#include <tuple>

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/errno_text.h"
#include "base/unique_fd.h"
#include "platform/wayland/display.h"
#include "platform/wayland/keymap.h"

namespace app_lib::platform {

// What the seat and its keyboard told, the last keymap kept. Not in the anonymous namespace, as
// SeatKeymap::Connection holds one: GCC warns of that in a unity build (-Wsubobject-linkage).
struct SeatReading {
    std::uint32_t capabilities = 0;
    std::string keymap;
    std::string error;
};

namespace {

void on_capabilities(void* data, wl_seat*, std::uint32_t capabilities) {
    auto* reading = static_cast<SeatReading*>(data);
    reading->capabilities = capabilities;
}

void on_name(void*, wl_seat*, const char*) {}

// The keymap's text from the file the compositor hands over (its size counts the final NUL).
void on_keymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
    auto* reading = static_cast<SeatReading*>(data);
    const UniqueFd file(fd);
    reading->error.clear();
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

struct SeatKeymap::Connection {
    wayland::DisplayHandle display;
    std::unique_ptr<wayland::Registry> registry;
    wayland::ProxyHandle seat;
    wayland::ProxyHandle keyboard;
    SeatReading reading;  // the listeners' data: the Connection stays where it was made
    std::string parsed;   // the keymap text `codes` were found in
    PasteKeyCodes codes;

    static Result<std::unique_ptr<Connection>> open();
    Result<PasteKeyCodes> read();
};

Result<std::unique_ptr<SeatKeymap::Connection>> SeatKeymap::Connection::open() {
    auto made = std::make_unique<Connection>();
    auto display = wayland::connect_display();
    if (!display) return fail(display.error());
    made->display = std::move(*display);
    wl_display* wire = made->display.get();
    auto registry = wayland::Registry::read(wire);
    if (!registry) return fail(registry.error());
    made->registry = std::move(*registry);
    // Version 1: the keyboard then tells no repeat rate, whose handler the listener leaves out.
    made->seat.reset(made->registry->bind(wl_seat_interface, 1));
    if (!made->seat) return fail("The compositor offers no seat.");
    auto* seat = reinterpret_cast<wl_seat*>(made->seat.get());
    wl_seat_add_listener(seat, &seat_listener, &made->reading);
    if (wl_display_roundtrip(wire) < 0) return fail(wayland::display_fault(wire));
    if ((made->reading.capabilities & WL_SEAT_CAPABILITY_KEYBOARD) == 0) return fail("The seat has no keyboard.");
    made->keyboard.reset(reinterpret_cast<wl_proxy*>(wl_seat_get_keyboard(seat)));
    wl_keyboard_add_listener(reinterpret_cast<wl_keyboard*>(made->keyboard.get()), &keyboard_listener, &made->reading);
    if (wl_display_roundtrip(wire) < 0) return fail(wayland::display_fault(wire));
    return made;
}

// The codes of the keymap the events told last, found again only when it changed.
Result<PasteKeyCodes> SeatKeymap::Connection::read() {
    if (!reading.error.empty()) return fail(reading.error);
    if (reading.keymap.empty()) return fail("The seat's keyboard gave no keymap.");
    if (reading.keymap == parsed) return codes;
    auto keymap = wayland::Keymap::parse(reading.keymap);
    if (!keymap) return fail(keymap.error());
    PasteKeyCodes found;
    for (auto [key, code, name] :
         {std::tuple{SyntheticKey::Control, &found.control, "Control"},
          std::tuple{SyntheticKey::Shift, &found.shift, "Shift"},
          std::tuple{SyntheticKey::Insert, &found.insert, "Insert"}, std::tuple{SyntheticKey::V, &found.v, "V"}}) {
        auto evdev = keymap->evdev_code(key);
        if (!evdev) return fail(fmt::format("The seat's keymap has no key for {}.", name));
        *code = *evdev;
    }
    parsed = reading.keymap;
    codes = found;
    return codes;
}

SeatKeymap::SeatKeymap() = default;
SeatKeymap::~SeatKeymap() = default;

Result<PasteKeyCodes> SeatKeymap::paste_key_codes() {
    // The round trip hands over the keymaps sent since the last read.
    if (connection_ && wl_display_roundtrip(connection_->display.get()) < 0) connection_.reset();
    if (!connection_) {
        auto opened = Connection::open();
        if (!opened) return fail(opened.error());
        connection_ = std::move(*opened);
    }
    return connection_->read();
}

}  // namespace app_lib::platform
