// The interface tables of protocols.h, written from the protocols' descriptions (wlr-protocols'
// wlr-data-control-unstable-v1 version 2, wayland-protocols' staging ext-data-control-v1 and
// unstable virtual-keyboard-unstable-v1). Checked against sway 1.7: wayland-info lists
// zwlr_data_control_manager_v1 version 2 and zwp_virtual_keyboard_manager_v1 version 1, and the
// tests of tests/platform/wayland/ drive the requests and events used (WAYLAND_DEBUG=1 shows them
// by these names, and a wrong signature or opcode ends the connection with a protocol error). No
// compositor here offers ext_data_control_manager_v1: its tables are the wlroots ones under the
// new names, as the protocol took them over unchanged on the wire, with the primary selection
// from version 1.
#include "platform/wayland/protocols.h"

#include <string>

namespace app_lib::platform::wayland {
namespace {

// A message's argument types: the interface of each object or new_id argument, null for the others.
const wl_interface* no_types[] = {nullptr, nullptr, nullptr, nullptr};

// The four interfaces of one data-control protocol, which name each other. Made once, never moved.
class DataControlTables {
public:
    // `prefix`: "zwlr_data_control" or "ext_data_control"; `primary_since`: the version that
    // brought the primary selection.
    DataControlTables(const std::string& prefix, int version, int primary_since)
        : names_{prefix + "_manager_v1", prefix + "_device_v1", prefix + "_source_v1", prefix + "_offer_v1"},
          primary_(primary_since > 1 ? std::to_string(primary_since) + "?o" : "?o") {
        manager_requests_[0] = {"create_data_source", "n", new_source_};
        manager_requests_[1] = {"get_data_device", "no", new_device_on_seat_};
        manager_requests_[2] = {"destroy", "", no_types};
        device_requests_[0] = {"set_selection", "?o", source_};
        device_requests_[1] = {"destroy", "", no_types};
        device_requests_[2] = {"set_primary_selection", primary_.c_str(), source_};
        device_events_[0] = {"data_offer", "n", offer_};
        device_events_[1] = {"selection", "?o", offer_};
        device_events_[2] = {"finished", "", no_types};
        device_events_[3] = {"primary_selection", primary_.c_str(), offer_};
        source_requests_[0] = {"offer", "s", no_types};
        source_requests_[1] = {"destroy", "", no_types};
        source_events_[0] = {"send", "sh", no_types};
        source_events_[1] = {"cancelled", "", no_types};
        offer_requests_[0] = {"receive", "sh", no_types};
        offer_requests_[1] = {"destroy", "", no_types};
        offer_events_[0] = {"offer", "s", no_types};
        manager_ = {names_[0].c_str(), version, 3, manager_requests_, 0, nullptr};
        device_ = {names_[1].c_str(), version, 3, device_requests_, 4, device_events_};
        source_interface_ = {names_[2].c_str(), 1, 2, source_requests_, 2, source_events_};
        offer_interface_ = {names_[3].c_str(), 1, 2, offer_requests_, 1, offer_events_};
    }
    DataControlTables(const DataControlTables&) = delete;
    DataControlTables& operator=(const DataControlTables&) = delete;

    DataControlInterfaces interfaces() const { return {&manager_, &device_, &source_interface_, &offer_interface_}; }

private:
    std::string names_[4];
    std::string primary_;
    wl_interface manager_{}, device_{}, source_interface_{}, offer_interface_{};
    const wl_interface* new_source_[1] = {&source_interface_};
    const wl_interface* new_device_on_seat_[2] = {&device_, &wl_seat_interface};
    const wl_interface* source_[1] = {&source_interface_};
    const wl_interface* offer_[1] = {&offer_interface_};
    wl_message manager_requests_[3]{};
    wl_message device_requests_[3]{};
    wl_message device_events_[4]{};
    wl_message source_requests_[2]{};
    wl_message source_events_[2]{};
    wl_message offer_requests_[2]{};
    wl_message offer_events_[1]{};
};

const wl_interface* new_keyboard_on_seat[] = {&wl_seat_interface, &virtual_keyboard_interface};
const wl_message keyboard_manager_requests[] = {{"create_virtual_keyboard", "on", new_keyboard_on_seat}};
const wl_message keyboard_requests[] = {
    {"keymap", "uhu", no_types},
    {"key", "uuu", no_types},
    {"modifiers", "uuuu", no_types},
    {"destroy", "", no_types},
};

}  // namespace

const DataControlInterfaces& wlr_data_control() {
    static const DataControlTables tables("zwlr_data_control", 2, data_control_device::wlr_primary_since);
    static const DataControlInterfaces interfaces = tables.interfaces();
    return interfaces;
}

const DataControlInterfaces& ext_data_control() {
    static const DataControlTables tables("ext_data_control", 1, 1);
    static const DataControlInterfaces interfaces = tables.interfaces();
    return interfaces;
}

const wl_interface virtual_keyboard_manager_interface = {"zwp_virtual_keyboard_manager_v1", 1, 1,
                                                         keyboard_manager_requests,         0, nullptr};
const wl_interface virtual_keyboard_interface = {"zwp_virtual_keyboard_v1", 1, 4, keyboard_requests, 0, nullptr};

}  // namespace app_lib::platform::wayland
