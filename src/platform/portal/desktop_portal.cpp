/*
 * Gives the rest of the program the desktop portal as an abstract interface, backed by a single
 * bus connection. Connecting opens the bus and wraps it; each method then passes that same bus on
 * to the backend that does the work.
 */
#include "platform/desktop_portal.h"

#include "platform/portal/backends.h"

namespace app_lib::platform {
namespace {

class BusPortal final : public DesktopPortal {
public:
    explicit BusPortal(std::shared_ptr<portal::Bus> bus) : bus_(std::move(bus)) {}

    Result<std::unique_ptr<GlobalShortcuts>> global_shortcuts() override {
        return portal::create_global_shortcuts(bus_);
    }

    std::unique_ptr<KeySenderFactory> remote_desktop_keys(std::function<WindowClass()> focused) override {
        return portal::create_remote_desktop_keys(bus_, std::move(focused));
    }

    Result<RemoteControl> remote_control(std::shared_ptr<SecretStore> secrets) override {
        return portal::create_remote_control(bus_, std::move(secrets));
    }

    // Lends the bus for this one call, while the other backends get a shared pointer.
    Status register_app(const std::string& app_id) override { return portal::register_app(*bus_, app_id); }

    Result<std::function<WindowClass()>> kwin_focus(const std::filesystem::path& script_dir) override {
        return portal::watch_kwin_focus(bus_, script_dir);
    }

private:
    // Shared with the backends, so dropping this object does not close a connection they still
    // hold.
    std::shared_ptr<portal::Bus> bus_;
};

}  // namespace

Result<std::shared_ptr<DesktopPortal>> connect_desktop_portal() {
    auto bus = portal::Bus::open();
    if (!bus) return fail(bus.error());
    return std::make_shared<BusPortal>(std::move(*bus));
}

}  // namespace app_lib::platform
