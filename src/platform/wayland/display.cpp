/*
 * Opens connections to the compositor and turns its registry into a list from which interfaces are
 * bound by name. Registry::read() makes one round trip, during which the handlers fill the list;
 * bind() then searches it. Failures on an open connection become sentences through
 * display_fault(), which needs the display still connected. A registry holds a proxy of the
 * display it was read from, so it must be destroyed before that display is disconnected.
 */
#include "platform/wayland/display.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/errno_text.h"
#include "platform/session.h"

namespace app_lib::platform::wayland {

Result<DisplayHandle> connect_display() {
    DisplayHandle display(wl_display_connect(nullptr));
    if (display) return display;
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return fail(fmt::format("Cannot connect to the Wayland display \"{}\": {}", name ? name : "wayland-0",
                            system_reason(errno)));
}

std::string display_fault(wl_display* display) {
    const int error = wl_display_get_error(display);
    // EPROTO marks an error the compositor raised itself, for which libwayland keeps a code and
    // the object concerned. Any other value is an ordinary errno.
    if (error != EPROTO) return fmt::format("the Wayland connection failed: {}", system_reason(error));
    const wl_interface* interface = nullptr;
    std::uint32_t id = 0;
    const std::uint32_t code = wl_display_get_protocol_error(display, &interface, &id);
    return fmt::format("the compositor reported protocol error {} on {}#{}", code,
                       interface ? interface->name : "an object", id);
}

void Registry::on_global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
    static_cast<Registry*>(data)->globals_.push_back({name, interface, version});
}

void Registry::on_global_remove(void* data, wl_registry*, std::uint32_t name) {
    auto& globals = static_cast<Registry*>(data)->globals_;
    std::erase_if(globals, [name](const RegistryGlobal& global) { return global.name == name; });
}

Result<std::unique_ptr<Registry>> Registry::read(wl_display* display) {
    static const wl_registry_listener listener = {&Registry::on_global, &Registry::on_global_remove};
    std::unique_ptr<Registry> registry(new Registry());
    registry->registry_ = wl_display_get_registry(display);
    if (registry->registry_ == nullptr) return fail("Cannot read the Wayland registry: " + display_fault(display));
    // The listener keeps the object's address, which stays the same when the unique_ptr is
    // returned. It is added before the round trip, whose dispatch delivers the globals to it.
    wl_registry_add_listener(registry->registry_, &listener, registry.get());
    if (wl_display_roundtrip(display) < 0) return fail("Cannot read the Wayland registry: " + display_fault(display));
    return registry;
}

Registry::~Registry() {
    if (registry_) wl_registry_destroy(registry_);
}

wl_proxy* Registry::bind(const wl_interface& interface, std::uint32_t version) {
    auto found = std::find_if(globals_.begin(), globals_.end(),
                              [&](const RegistryGlobal& global) { return global.interface == interface.name; });
    if (found == globals_.end()) return nullptr;
    // Asked for 4 where 2 is offered, this binds 2: a version above the offered one would be a
    // protocol error.
    return static_cast<wl_proxy*>(
        wl_registry_bind(registry_, found->name, &interface, std::min(version, found->version)));
}

}  // namespace app_lib::platform::wayland

namespace app_lib::platform::session {

Result<std::vector<Global>> wayland_globals() {
    auto display = wayland::connect_display();
    if (!display) return fail(display.error());
    // Declared after the display, so that it is destroyed before the connection closes.
    auto registry = wayland::Registry::read(display->get());
    if (!registry) return fail(registry.error());
    std::vector<Global> globals;
    for (const auto& global : (*registry)->globals()) globals.push_back({global.interface, global.version});
    return globals;
}

}  // namespace app_lib::platform::session
