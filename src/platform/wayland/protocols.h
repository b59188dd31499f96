// The Wayland protocols beyond the core that the backends speak: data-control (wlroots' and the
// staged ext_ one, alike on the wire) and the virtual keyboard. Debian ships no XML for them, so
// their interface tables are written by hand in protocols.cpp, with the opcodes and event
// listeners here.
#pragma once

#include <cstdint>

#include <wayland-client.h>

namespace app_lib::platform::wayland {

// The four interfaces of a data-control protocol, and the highest version we speak of them.
struct DataControlInterfaces {
    const wl_interface* manager;
    const wl_interface* device;
    const wl_interface* source;
    const wl_interface* offer;
};
const DataControlInterfaces& wlr_data_control();  // zwlr_data_control_*_v1, up to version 2
const DataControlInterfaces& ext_data_control();  // ext_data_control_*_v1, version 1

extern const wl_interface virtual_keyboard_manager_interface;  // zwp_virtual_keyboard_manager_v1
extern const wl_interface virtual_keyboard_interface;          // zwp_virtual_keyboard_v1

// Request opcodes.
namespace data_control_manager {
inline constexpr std::uint32_t create_data_source = 0, get_data_device = 1, destroy = 2;
}
namespace data_control_device {
inline constexpr std::uint32_t set_selection = 0, destroy = 1, set_primary_selection = 2;
// The version of the wlroots protocol that brought the primary selection (ext's has it from 1).
inline constexpr std::uint32_t wlr_primary_since = 2;
}  // namespace data_control_device
namespace data_control_source {
inline constexpr std::uint32_t offer = 0, destroy = 1;
}
namespace data_control_offer {
inline constexpr std::uint32_t receive = 0, destroy = 1;
}
namespace virtual_keyboard_manager {
inline constexpr std::uint32_t create_virtual_keyboard = 0;
}
namespace virtual_keyboard {
inline constexpr std::uint32_t keymap = 0, key = 1, modifiers = 2, destroy = 3;
}

// Event listeners, in the order of the events.
struct DataControlDeviceListener {
    void (*data_offer)(void* data, wl_proxy* device, wl_proxy* offer);
    void (*selection)(void* data, wl_proxy* device, wl_proxy* offer);  // offer may be null
    void (*finished)(void* data, wl_proxy* device);
    void (*primary_selection)(void* data, wl_proxy* device, wl_proxy* offer);
};
struct DataControlSourceListener {
    void (*send)(void* data, wl_proxy* source, const char* mime_type, std::int32_t fd);
    void (*cancelled)(void* data, wl_proxy* source);
};
struct DataControlOfferListener {
    void (*offer)(void* data, wl_proxy* offer, const char* mime_type);
};

}  // namespace app_lib::platform::wayland
