// KWin names the focused window to its scripts only: a small script loaded over KWin's D-Bus
// scripting interface calls this program back with the window's names at every activation.
#include <fmt/format.h>

#include "base/dirs.h"
#include "base/files.h"
#include "base/log.h"
#include "base/mutex.h"
#include "platform/log_targets.h"
#include "platform/portal/backends.h"

namespace app_lib::platform::portal {
namespace {

constexpr const char* kwin_name = "org.kde.KWin";
constexpr const char* scripting_interface = "org.kde.kwin.Scripting";
constexpr const char* script_name = "com.bransel.tts.focus";
constexpr const char* object_path = "/com/bransel/tts/Focus";
constexpr const char* focus_interface = "com.bransel.tts.Focus";
// Must agree with focus_interface, with the "Activated" that the script calls and with the
// "(&s&s)" that on_call() unpacks. GDBus checks a call's arguments against this description before
// it hands the call over.
constexpr const char* focus_xml =
    "<node><interface name='com.bransel.tts.Focus'><method name='Activated'>"
    "<arg type='s' name='resource_class' direction='in'/><arg type='s' name='resource_name' direction='in'/>"
    "</method></interface></node>";

// Plasma 6 names the window activeWindow and its signal windowActivated; 5.27 says "client".
// A Wayland window's resource class is its app id, an X window's its WM_CLASS class.
std::string script_text(const std::string& unique_name) {
    // Doubled braces are literal ones to fmt. The script calls back to this connection's unique
    // name, so no well-known name has to be claimed. Its last line reports the window that is
    // active at loading, which no activation signal would bring. With no active window both names
    // are sent empty.
    return fmt::format(R"(function report(window) {{
    callDBus("{}", "{}", "{}", "Activated",
             window ? String(window.resourceClass) : "", window ? String(window.resourceName) : "");
}}
(workspace.windowActivated || workspace.clientActivated).connect(report);
report(workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient);
)",
                       unique_name, object_path, focus_interface);
}

// Owns the loaded script, its file and the D-Bus object it calls. The bus thread writes the latest
// window in on_call(), and focused() reads it from the caller's thread, hence the mutex.
class ScriptFocus {
public:
    ScriptFocus(std::shared_ptr<Bus> bus, std::filesystem::path script, std::string kwin)
        : bus_(std::move(bus)), script_(std::move(script)), kwin_(std::move(kwin)) {}

    // Also cleans up after a start() that stopped halfway, so no step assumes that an earlier one
    // succeeded. The script goes first, so that KWin stops calling.
    ~ScriptFocus() {
        (void)unload();
        // GDBus holds a raw pointer to this object. Unregistering on the bus thread, where
        // on_call() runs, means no call can be in the middle of using it.
        if (object_ != 0) bus_->run([this] { g_dbus_connection_unregister_object(bus_->connection(), object_); });
        std::error_code ignored;
        std::filesystem::remove(script_, ignored);
    }

    WindowClass focused() {
        MutexLock lock(mutex_);
        return focused_;
    }

    // The order matters: the script reports as soon as it runs, so the object has to be registered
    // and the file written before KWin loads and starts it.
    Status start() {
        if (auto registered = register_object(); !registered) return registered;
        if (auto written = paths::replace_file(script_, script_text(bus_->unique_name())); !written) {
            return fail("Cannot write the KWin script " + paths::path_text(script_) + ": " + written.error());
        }
        (void)unload();  // one left by a program that ended without unloading it
        auto loaded = bus_->call(kwin_name, "/Scripting", scripting_interface, "loadScript",
                                 g_variant_new("(ss)", paths::path_text(script_).c_str(), script_name));
        if (!loaded) return fail(loaded.error());
        auto started = bus_->call(kwin_name, "/Scripting", scripting_interface, "start", nullptr);
        if (!started) return fail(started.error());
        return {};
    }

private:
    Status unload() {
        auto unloaded =
            bus_->call(kwin_name, "/Scripting", scripting_interface, "unloadScript", g_variant_new("(s)", script_name));
        if (!unloaded) return fail(unloaded.error());
        return {};
    }

    Status register_object() {
        GError* error = nullptr;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(focus_xml, &error);
        if (!node) return fail("Bad focus interface: " + take_message(error));
        static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
        // Registered from the bus thread so that on_call() runs there.
        bus_->run([&] {
            object_ = g_dbus_connection_register_object(bus_->connection(), object_path, node->interfaces[0], &vtable,
                                                        this, nullptr, &error);
        });
        // The registration keeps its own reference to the interface description, so the node can
        // go whether or not it succeeded.
        g_dbus_node_info_unref(node);
        // GDBus ids start above 0, so 0 means that the registration failed and `error` is set.
        if (object_ == 0) return fail("Cannot offer the focus interface on the bus: " + take_message(error));
        return {};
    }

    // Only KWin's calls count.
    static void on_call(GDBusConnection*, const char* sender, const char*, const char*, const char*,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<ScriptFocus*>(data);
        // The bus daemon fills in the sender as a unique name, such as ":1.7", so it is compared
        // with the unique name of KWin and not with "org.kde.KWin".
        if (self->kwin_ != sender) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                       "Only KWin reports the focus");
            return;
        }
        const char* resource_class = nullptr;
        const char* resource_name = nullptr;
        // Both texts are borrowed from `parameters` and need no freeing.
        g_variant_get(parameters, "(&s&s)", &resource_class, &resource_name);
        {
            MutexLock lock(self->mutex_);
            // The name goes before the class here, the reverse of the call's order: a call with
            // "Editor", "editor" is stored as {"editor", "Editor"}.
            self->focused_ = {resource_name, resource_class};
        }
        // A null value sends an empty reply, as the method has no results. The lock is already
        // released here, so a reader does not wait for the reply.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    std::shared_ptr<Bus> bus_;
    std::filesystem::path script_;
    std::string kwin_;  // KWin's unique name
    // The registration's id, 0 while there is none.
    unsigned object_ = 0;
    Mutex mutex_;
    WindowClass focused_ GUARDED_BY(mutex_);
};

}  // namespace

// Finds KWin's unique name, prepares the script's directory and starts the focus watcher. Each
// failure returns with the step that failed named in its text.
Result<std::function<WindowClass()>> watch_kwin_focus(std::shared_ptr<Bus> bus,
                                                      const std::filesystem::path& script_dir) {
    auto owner = bus->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                           g_variant_new("(s)", kwin_name));
    if (!owner) return fail("KWin is not on the session bus: " + owner.error());
    const char* kwin = nullptr;
    // Borrowed from `owner`, which lives until the constructor below has copied it into a string.
    g_variant_get(owner->get(), "(&s)", &kwin);
    if (auto made = paths::ensure_private_dir(script_dir); !made) {
        return fail("Cannot make " + paths::path_text(script_dir) + ": " + made.error());
    }
    auto focus = std::make_shared<ScriptFocus>(std::move(bus), script_dir / "kwin-focus.js", kwin);
    // On failure the only reference to the watcher ends here, and its destructor undoes the steps
    // already done.
    if (auto started = focus->start(); !started) return fail("Cannot load the KWin script: " + started.error());
    log::info(kPortalLog, "A KWin script reports the focused window");
    // A std::function must be copyable and the watcher is not, so the copies share it through the
    // pointer. Until the first report arrives they give a default WindowClass.
    return [focus] { return focus->focused(); };
}

}  // namespace app_lib::platform::portal
