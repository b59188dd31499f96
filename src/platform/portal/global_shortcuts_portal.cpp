// The GlobalShortcuts portal. Some desktops register the shortcuts that CreateSession names (KDE
// Plasma 5.27, whose BindShortcuts only opens its settings); the others bind them in
// BindShortcuts (Plasma 6, GNOME 48). Both answer with the trigger the desktop holds. The handlers
// see each press and release once: repeats are dropped, and releases the desktop drops are inferred.
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "platform/portal/backends.h"
#include "platform/portal/releases.h"
#include "platform/portal/triggers.h"

namespace app_lib::platform::portal {
namespace {

constexpr const char* shortcuts_interface = "org.freedesktop.portal.GlobalShortcuts";
// The one id these requests carry; entries and signals that name another are passed over.
constexpr std::string_view shortcut_id = "dictation";
constexpr const char* shortcut_description = "Hold to dictate";

// The a(sa{sv}) list of the one shortcut, floating.
GVariant* shortcut_list(const std::string& trigger) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(shortcut_description));
    g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    // The temporary string gives the view a terminating null and lives until the call has copied
    // it; `@` takes the finished dictionary as it is.
    g_variant_builder_add(&list, "(s@a{sv})", std::string(shortcut_id).c_str(), g_variant_builder_end(&properties));
    return g_variant_builder_end(&list);
}

// The trigger_description of the shortcut among the results' shortcuts; none when not there.
std::optional<std::string> bound_trigger(GVariant* results) {
    // A missing `shortcuts` and one of another type both come back as null, so either counts as
    // not bound.
    Variant list(g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
    if (!list) return std::nullopt;
    GVariantIter iter;
    g_variant_iter_init(&iter, list.get());
    const char* id = nullptr;
    GVariant* properties = nullptr;
    std::optional<std::string> found;
    // `&s` borrows the id from the list, while `@a{sv}` gives a new reference each round, which
    // `held` releases.
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
        Variant held(properties);
        // An empty description still counts as found: bind then answers the preferred trigger
        // instead of asking the desktop again.
        if (id == shortcut_id) found = lookup_string(properties, "trigger_description");
    }
    return found;
}

// Whether a signal's (o s t a{sv}) names this session's shortcut.
bool names_shortcut(GVariant* parameters, const std::string& session) {
    // Checked first because g_variant_get needs a value that matches its format. The two strings
    // it gives are borrowed from `parameters`.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return false;
    const char* handle = nullptr;
    const char* id = nullptr;
    g_variant_get(parameters, "(&o&sta{sv})", &handle, &id, nullptr, nullptr);
    return session == handle && id == shortcut_id;
}

// The edges of one binding, on the bus thread only.
struct Hold {
    ShortcutHandlers handlers;
    ReleaseInference inference;
    // Zero while no timer is pending.
    unsigned timer = 0;
    bool ended = false;  // unbound: nothing more reaches the handlers
};

void report(const Hold& hold, const std::vector<Edge>& edges) {
    // One signal can bring two edges, Released then Pressed, and the handlers must get them in
    // that order.
    for (Edge edge : edges) {
        const auto& handler = edge == Edge::Pressed ? hold.handlers.on_activated : hold.handlers.on_deactivated;
        if (handler) handler();
    }
}

// The timer follows the inference's deadline.
void follow_deadline(Bus& bus, const std::shared_ptr<Hold>& hold) {
    // Each call replaces the pending timer, so a binding has one at most. With repeats 500 and 530
    // ms after the press, it moves from 1000 to 1030 ms.
    if (hold->timer != 0) bus.cancel_timer(std::exchange(hold->timer, 0));
    const auto deadline = hold->inference.deadline();
    if (!deadline || hold->ended) return;
    // Rounded up because deadline_passed does not look at the clock: 499.2 ms becomes 500, so the
    // release is not inferred early.
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(*deadline - ReleaseInference::Clock::now());
    hold->timer = bus.start_timer(delay, [hold] {
        // Cleared first, so that a later follow_deadline does not cancel a timer that has already
        // fired. No new one is needed, as deadline_passed ends the hold.
        hold->timer = 0;
        if (!hold->ended) report(*hold, hold->inference.deadline_passed());
    });
}

// Holds one binding at a time. mutex_ keeps bind and unbind apart, while the signal callbacks work
// on the shared Hold on the bus thread and do not take it.
class PortalGlobalShortcuts final : public GlobalShortcuts {
public:
    explicit PortalGlobalShortcuts(std::shared_ptr<Bus> bus) : bus_(std::move(bus)) {}
    ~PortalGlobalShortcuts() override { unbind(); }

    Result<std::string> bind(const std::string& combination, ShortcutHandlers handlers) override {
        MutexLock lock(mutex_);
        // The old binding goes before the new one is tried, so a bind that fails leaves none.
        unbind_locked();
        auto trigger = preferred_trigger(combination);
        if (!trigger) return fail(trigger.error());
        auto created = create_session(bus_, shortcuts_interface, {{"shortcuts", shortcut_list(*trigger)}});
        if (!created) return fail(created.error().text);
        std::unique_ptr<Session> session = std::move(created->session);
        std::optional<std::string> bound = bound_trigger(created->results.get());
        if (!bound) {
            auto results = bus_->request(shortcuts_interface, "BindShortcuts", {}, [&](GVariant* options) {
                // A floating list is used up by the call that takes it, so this request builds its
                // own.
                return g_variant_new("(o@a(sa{sv})s@a{sv})", session->handle().c_str(), shortcut_list(*trigger), "",
                                     options);
            });
            if (results) bound = bound_trigger(results->get());
            // GNOME answers a failure also when the shortcut is bound: its list tells.
            if (!bound) bound = listed_trigger(session->handle());
            // Only a failed request has an error to read; one that succeeded without naming the
            // shortcut gets the text below.
            if (!bound && !results) return fail(results.error().text);
            if (!bound) return fail("The desktop did not bind the shortcut " + *trigger);
        }
        const std::string handle = session->handle();
        // Taken out before the other handlers move into the Hold, which has no use for it.
        auto on_lost = std::move(handlers.on_lost);
        hold_ = std::make_shared<Hold>(Hold{std::move(handlers), {}, 0, false});
        // The bus keeps the callbacks, so a strong pointer in them would make it keep itself
        // alive.
        const std::weak_ptr<Bus> weak = bus_;
        subscriptions_.push_back(bus_->subscribe(desktop_name, shortcuts_interface, "Activated", desktop_path,
                                                 [handle, hold = hold_, weak](GVariant* parameters) {
                                                     const auto bus = weak.lock();
                                                     if (!bus || hold->ended || !names_shortcut(parameters, handle))
                                                         return;
                                                     report(*hold,
                                                            hold->inference.activated(ReleaseInference::Clock::now()));
                                                     follow_deadline(*bus, hold);
                                                 }));
        subscriptions_.push_back(bus_->subscribe(desktop_name, shortcuts_interface, "Deactivated", desktop_path,
                                                 [handle, hold = hold_, weak](GVariant* parameters) {
                                                     const auto bus = weak.lock();
                                                     if (!bus || hold->ended || !names_shortcut(parameters, handle))
                                                         return;
                                                     // Gives no edge when the release was inferred
                                                     // before, so a late Deactivated does not release
                                                     // twice. Otherwise the hold ends here and
                                                     // follow_deadline drops its timer.
                                                     report(*hold, hold->inference.deactivated());
                                                     follow_deadline(*bus, hold);
                                                 }));
        session->watch([on_lost = std::move(on_lost)](const std::string& reason) {
            if (on_lost) on_lost("The desktop's shortcut ended: " + reason);
        });
        session_ = std::move(session);
        return bound->empty() ? *trigger : *bound;
    }

    void unbind() override {
        MutexLock lock(mutex_);
        unbind_locked();
    }

private:
    // A failed request counts as not listed, so bind reports its own failure.
    std::optional<std::string> listed_trigger(const std::string& handle) {
        auto listed = bus_->request(shortcuts_interface, "ListShortcuts", {}, [&](GVariant* options) {
            return g_variant_new("(o@a{sv})", handle.c_str(), options);
        });
        if (!listed) return std::nullopt;
        return bound_trigger(listed->get());
    }

    void unbind_locked() REQUIRES(mutex_) {
        // Signals stop first, then the hold ends, then the session goes.
        for (unsigned id : subscriptions_) bus_->unsubscribe(id);
        subscriptions_.clear();
        if (hold_) {
            // The Hold belongs to the bus thread, so it is ended there. The lambda reads hold_,
            // which is reset right after, so run must not return before it is done.
            bus_->run([this]() REQUIRES(mutex_) {
                hold_->ended = true;
                // With `ended` set this cancels the timer and starts none. A shortcut still held
                // at this point gets no release.
                follow_deadline(*bus_, hold_);
            });
            // Callbacks may still share the Hold; `ended` is what silences them.
            hold_.reset();
        }
        session_.reset();
    }

    std::shared_ptr<Bus> bus_;
    Mutex mutex_;
    std::unique_ptr<Session> session_ GUARDED_BY(mutex_);
    std::shared_ptr<Hold> hold_ GUARDED_BY(mutex_);
    std::vector<unsigned> subscriptions_ GUARDED_BY(mutex_);
};

}  // namespace

Result<std::unique_ptr<GlobalShortcuts>> create_global_shortcuts(std::shared_ptr<Bus> bus) {
    // Asked before `bus` is moved away, so a desktop without the portal fails here and not at the
    // first bind.
    if (auto offered = offers(*bus, shortcuts_interface, "GlobalShortcuts"); !offered) return fail(offered.error());
    return std::unique_ptr<GlobalShortcuts>(std::make_unique<PortalGlobalShortcuts>(std::move(bus)));
}

}  // namespace app_lib::platform::portal
