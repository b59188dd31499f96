// A connection to the Wayland compositor and the globals of its registry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wayland-client.h>

#include "base/result.h"

namespace app_lib::platform::wayland {

struct DisplayCloser {
    void operator()(wl_display* display) const { wl_display_disconnect(display); }
};
using DisplayHandle = std::unique_ptr<wl_display, DisplayCloser>;

struct ProxyDestroyer {
    void operator()(wl_proxy* proxy) const { wl_proxy_destroy(proxy); }
};
using ProxyHandle = std::unique_ptr<wl_proxy, ProxyDestroyer>;

// Connects to WAYLAND_DISPLAY (wayland-0 when unset).
Result<DisplayHandle> connect_display();

// The connection's fault as a sentence: the protocol error, or the system's reason.
std::string display_fault(wl_display* display);

struct RegistryGlobal {
    std::uint32_t name = 0;
    std::string interface;
    std::uint32_t version = 0;
};

// The registry's globals as the compositor lists them on a first round trip; binds them on request.
class Registry {
public:
    static Result<std::unique_ptr<Registry>> read(wl_display* display);
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    const std::vector<RegistryGlobal>& globals() const { return globals_; }
    // The first global of `interface`'s name, bound at the lower of `version` and the offered one;
    // null when the compositor offers none.
    wl_proxy* bind(const wl_interface& interface, std::uint32_t version);

private:
    Registry() = default;
    static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                          std::uint32_t version);
    static void on_global_remove(void* data, wl_registry* registry, std::uint32_t name);

    wl_registry* registry_ = nullptr;
    std::vector<RegistryGlobal> globals_;
};

}  // namespace app_lib::platform::wayland
