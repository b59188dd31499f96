/*
 * Talks to the desktop portals over a D-Bus connection of its own, whose replies and signals
 * arrive on one dedicated thread. A request subscribes to its Response, makes the call and waits
 * in a set until the Response, a failed reply or the bus's end finishes it. The set and the
 * finished flags are touched on that thread only, so they need no lock. The blocking requests wait
 * on a promise that the thread fulfils, so they must be made from another thread. Sessions come
 * out of such a request and hold the bus only weakly.
 */
#include "platform/portal/bus.h"

#include <algorithm>
#include <cstdint>
#include <future>

#include <fmt/format.h>
#include <gio/gunixfdlist.h>
#include <pthread.h>

namespace app_lib::platform::portal {
namespace {

constexpr const char* request_interface = "org.freedesktop.portal.Request";
constexpr const char* session_interface = "org.freedesktop.portal.Session";

// Response codes of a Request.
constexpr guint32 response_success = 0;
constexpr guint32 response_cancelled = 1;

// The sender part of a request's path: the unique name without its ':', every '.' an '_'.
std::string path_part(const std::string& unique_name) {
    // For example ":1.42" gives "1_42"; an element of a D-Bus object path may hold neither ':' nor
    // '.'.
    std::string part = unique_name.substr(unique_name.starts_with(':') ? 1 : 0);
    std::replace(part.begin(), part.end(), '.', '_');
    return part;
}

tl::unexpected<RequestFailure> failed(std::string text) {
    return tl::unexpected(RequestFailure{RequestError::Failed, std::move(text)});
}

tl::unexpected<RequestFailure> cancelled(std::string text) {
    return tl::unexpected(RequestFailure{RequestError::Cancelled, std::move(text)});
}

// GLib calls this with an untyped pointer once it drops a callback, so T must be the very type
// that was allocated with new.
template <class T>
void delete_as(gpointer data) {
    delete static_cast<T*>(data);
}

}  // namespace

// Consumes the error, so a caller must not free or read it afterwards. Stripping removes the
// prefix with the error's D-Bus name that GDBus puts before a remote text. A null error still
// gives a text, which call_for_fd() relies on when a reply carries no descriptor list.
std::string take_message(GError* error) {
    if (!error) return "unknown D-Bus error";
    g_dbus_error_strip_remote_error(error);
    std::string message = error->message ? error->message : "unknown D-Bus error";
    g_error_free(error);
    return message;
}

GVariant* empty_options() {
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
    return g_variant_builder_end(&none);
}

Status offers(Bus& bus, const char* interface, std::string_view name) {
    // Only the success of this read counts; the version number itself is not looked at.
    auto version = bus.call(desktop_name, desktop_path, "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", interface, "version"));
    if (!version) return fail(fmt::format("The desktop offers no {} portal: {}", name, version.error()));
    return {};
}

std::string lookup_string(GVariant* vardict, const char* key) {
    // Looked up without an expected type and checked by hand, because a handle may come as a
    // string or as an object path. A member of another type counts as missing.
    Variant value(g_variant_lookup_value(vardict, key, nullptr));
    if (!value) return {};
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) &&
        !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH)) {
        return {};
    }
    return g_variant_get_string(value.get(), nullptr);
}

// One request from its call to its answer. The bus's set owns it while the GDBus callbacks hold
// weak pointers, so a late callback finds nothing instead of a freed object. The raw `bus` stays
// valid because the bus's destructor first finishes every request in the set.
struct Bus::Pending {
    Bus* bus = nullptr;
    std::string what;  // "Interface.Method", for the error texts
    std::string path;  // of the Request object
    unsigned subscription = 0;
    bool finished = false;
    std::function<void(Answer)> done;
};

Result<std::shared_ptr<Bus>> Bus::open() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) return fail("Cannot find the session bus: " + take_message(error));
    std::shared_ptr<Bus> bus(new Bus);
    // The message-bus flag makes GDBus greet the bus daemon, which assigns the unique name read
    // below.
    bus->connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!bus->connection_) return fail("Cannot connect to the session bus: " + take_message(error));
    bus->unique_name_ = g_dbus_connection_get_unique_name(bus->connection_);
    // For ":1.42" this is "/org/freedesktop/portal/desktop/request/1_42/", to which each request
    // adds its token.
    bus->request_prefix_ = "/org/freedesktop/portal/desktop/request/" + path_part(bus->unique_name_) + "/";
    bus->context_ = g_main_context_new();
    bus->loop_ = g_main_loop_new(bus->context_, FALSE);
    // The thread holds references of its own: a bus that its own thread ends leaves it to finish.
    bus->thread_ = std::thread([context = g_main_context_ref(bus->context_), loop = g_main_loop_ref(bus->loop_),
                                connection = G_DBUS_CONNECTION(g_object_ref(bus->connection_))] {
        pthread_setname_np(pthread_self(), "portal-bus");
        // GDBus delivers callbacks to the context that was the thread's default when the call or
        // subscription was made. With this one pushed, whatever is set up through run() is
        // answered on this thread.
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        // Closing fails the calls still out; their callbacks run here and free what they hold.
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        while (g_main_context_iteration(context, FALSE)) {}
        g_main_context_pop_thread_default(context);
        g_object_unref(connection);
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    });
    return bus;
}

Bus::~Bus() {
    // Not joinable when open() failed before it started the thread; then only the references below
    // are left to drop.
    if (thread_.joinable()) {
        run([this] {
            // Goes over a copy because finish() erases each request from the set; the copy also
            // keeps the request alive while finish() uses it.
            for (const auto& pending : std::vector(pending_.begin(), pending_.end())) {
                finish(*pending, failed(pending->what + " was not answered before the program ended"));
            }
            g_main_loop_quit(loop_);
        });
        // The last reference to the bus can drop inside a callback on its own thread, and a thread
        // cannot join itself.
        if (std::this_thread::get_id() == thread_.get_id()) {
            thread_.detach();  // it ends as soon as this call returns to its loop
        } else {
            thread_.join();
        }
    }
    if (connection_) g_object_unref(connection_);
    if (loop_) g_main_loop_unref(loop_);
    if (context_) g_main_context_unref(context_);
}

// The counter is atomic because callers on several threads may ask for tokens at once.
std::string Bus::new_token() { return "bransel_" + std::to_string(++tokens_); }

void Bus::run(const std::function<void()>& work) {
    // Queueing from the bus thread would wait for a loop that cannot go on until this returns.
    // Running at once also lets work call run() again, as the Session destructor does through
    // unsubscribe().
    if (std::this_thread::get_id() == thread_.get_id()) {
        work();
        return;
    }
    // Lives on the caller's stack, so the wait at the end must stay: the callback reads `work` and
    // sets `done` through this address.
    struct Job {
        const std::function<void()>* work;
        std::promise<void> done;
    } job{&work, {}};
    auto done = job.done.get_future();
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* queued = static_cast<Job*>(data);
            (*queued->work)();
            queued->done.set_value();
            return G_SOURCE_REMOVE;
        },
        &job, nullptr);
    g_source_attach(source, context_);
    // The context holds its own reference to the attached source, until G_SOURCE_REMOVE drops it.
    g_source_unref(source);
    done.wait();
}

void Bus::request_async(const std::string& interface, const std::string& method, const Options& options,
                        const std::function<GVariant*(GVariant* options)>& make_args,
                        std::function<void(Answer)> done) {
    // Builds the arguments on the calling thread, then hands the subscription and the call to the
    // bus thread. It returns once the call is sent, and the answer reaches `done` later through
    // finish().
    const std::string token = new_token();
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    for (const auto& [key, value] : options) g_variant_builder_add(&builder, "{sv}", key.c_str(), value);
    GVariant* args = make_args(g_variant_builder_end(&builder));

    auto pending = std::make_shared<Pending>();
    pending->bus = this;
    // For the error texts, "org.freedesktop.portal.GlobalShortcuts" and "BindShortcuts" become
    // "GlobalShortcuts.BindShortcuts".
    pending->what = interface.substr(interface.rfind('.') + 1) + "." + method;
    // The portal makes the Request's path from the sender's name and the handle_token, so it can
    // be worked out before the call is made.
    pending->path = request_prefix_ + token;
    pending->done = std::move(done);
    run([&] {
        // Subscribed before the call, so that a Response sent at once is not missed.
        pending->subscription =
            g_dbus_connection_signal_subscribe(connection_, desktop_name, request_interface, "Response",
                                               pending->path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response,
                                               new std::weak_ptr<Pending>(pending), delete_as<std::weak_ptr<Pending>>);
        pending_.insert(pending);
        // The default timeout of -1 covers only the method's reply, which names the Request. The
        // Response may take as long as the user needs for a dialog. Demanding the type "(o)" lets
        // on_reply() unpack the handle without checking it.
        g_dbus_connection_call(connection_, desktop_name, desktop_path, interface.c_str(), method.c_str(), args,
                               G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_reply,
                               new std::weak_ptr<Pending>(pending));
    });
}

Answer Bus::request(const std::string& interface, const std::string& method, const Options& options,
                    const std::function<GVariant*(GVariant* options)>& make_args) {
    // The Response is delivered on the bus thread, so waiting there would block the very thread
    // that has to bring the answer.
    if (std::this_thread::get_id() == thread_.get_id()) return failed("A portal request cannot wait on the bus thread");
    std::promise<Answer> answered;
    auto answer = answered.get_future();
    // Capturing the local promise by reference holds because this function does not return before
    // the answer is set.
    request_async(interface, method, options, make_args,
                  [&answered](Answer given) { answered.set_value(std::move(given)); });
    return answer.get();
}

// The single way a request ends, on the bus thread. The flag makes the first answer win, whether
// it comes from the reply, the Response or the bus's destructor. The caller must hold a shared
// pointer to the request, since the erase below drops the set's own.
void Bus::finish(Pending& pending, Answer answer) {
    if (pending.finished) return;
    pending.finished = true;
    Bus& bus = *pending.bus;
    g_dbus_connection_signal_unsubscribe(bus.connection_, pending.subscription);
    auto done = std::move(pending.done);
    std::erase_if(bus.pending_, [&](const auto& held) { return held.get() == &pending; });
    // Comes last, after the request has left the set, because the callback may drop the last
    // reference to the bus; nothing here touches the bus afterwards.
    done(std::move(answer));
}

// Handles the method's own reply, which only says where the Response will come. A success
// therefore leaves the request waiting, and only a failure finishes it.
void Bus::on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* weak = static_cast<std::weak_ptr<Pending>*>(data);
    const std::shared_ptr<Pending> pending = weak->lock();
    // A call's callback runs once, so it frees the pointer itself; a subscription's pointer is
    // freed by its destroy function instead.
    delete weak;
    GError* error = nullptr;
    // Called even when the request is gone, since this is what hands over the reply or the error
    // to be freed.
    Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
    if (!pending || pending->finished) {
        if (error) g_error_free(error);
        return;
    }
    if (!reply) return finish(*pending, failed(pending->what + " failed: " + take_message(error)));
    const char* handle = nullptr;
    // "&o" borrows the text from `reply`, which must outlive `handle`; the path below takes a
    // copy.
    g_variant_get(reply.get(), "(&o)", &handle);
    if (pending->path != handle) {
        // A portal older than the handle_token option answers on a path of its own choosing.
        Bus& bus = *pending->bus;
        g_dbus_connection_signal_unsubscribe(bus.connection_, pending->subscription);
        pending->path = handle;
        pending->subscription = g_dbus_connection_signal_subscribe(
            bus.connection_, desktop_name, request_interface, "Response", handle, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            on_response, new std::weak_ptr<Pending>(pending), delete_as<std::weak_ptr<Pending>>);
    }
}

void Bus::on_response(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                      gpointer data) {
    // The weak pointer belongs to the subscription and must not be deleted here.
    const std::shared_ptr<Pending> pending = static_cast<std::weak_ptr<Pending>*>(data)->lock();
    if (!pending || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 code = 0;
    GVariant* results = nullptr;
    // "@a{sv}" hands out a new reference to the results, which `held` drops unless it is moved
    // into the answer.
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    Variant held(results);
    if (code == response_success) return finish(*pending, std::move(held));
    if (code == response_cancelled)
        return finish(*pending, cancelled("The desktop's " + pending->what + " was cancelled"));
    // Any code other than 0 and 1 ends up here as a failure, with the results dropped.
    finish(*pending, failed("The desktop refused " + pending->what));
}

unsigned Bus::start_timer(std::chrono::milliseconds delay, std::function<void()> work) {
    using Work = std::function<void()>;
    // A negative delay counts as 0. Cast straight to guint, -1 would become 4294967295 ms, a wait
    // of about 49 days.
    GSource* source = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(delay.count(), 0)));
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<Work*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Work(std::move(work)), delete_as<Work>);
    const unsigned id = g_source_attach(source, context_);
    g_source_unref(source);
    return id;
}

void Bus::cancel_timer(unsigned id) {
    // A timer that has already run is no longer in the context, so its id finds nothing and the
    // call does nothing.
    if (GSource* source = g_main_context_find_source_by_id(context_, id)) g_source_destroy(source);
}

// Blocks the calling thread without needing the bus thread's loop, as GDBus reads the reply on a
// worker thread of its own. On the bus thread it works too, but holds up the other callbacks
// meanwhile.
Result<Variant> Bus::call(const char* name, const char* path, const char* interface, const char* method,
                          GVariant* args) {
    GError* error = nullptr;
    Variant reply(g_dbus_connection_call_sync(connection_, name, path, interface, method, args, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
    if (!reply) return fail(std::string(interface) + "." + method + " failed: " + take_message(error));
    return reply;
}

Result<int> Bus::call_for_fd(const char* interface, const char* method, GVariant* args) {
    GError* error = nullptr;
    GUnixFDList* fds = nullptr;
    Variant reply(g_dbus_connection_call_with_unix_fd_list_sync(
        connection_, desktop_name, desktop_path, interface, method, args, G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, &fds, nullptr, &error));
    if (!reply) return fail(std::string(interface) + "." + method + " failed: " + take_message(error));
    // The reply's "h" is an index into the descriptor list sent beside it, not a descriptor: 0
    // means the list's first.
    gint32 index = -1;
    g_variant_get(reply.get(), "(h)", &index);
    // Gives a duplicate, so the list can be released at once and the caller has to close the
    // result. It is -1 on failure, and also when no list came, where `error` stays null.
    const int fd = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
    if (fds) g_object_unref(fds);
    if (fd < 0) return fail(std::string(interface) + "." + method + " gave no descriptor: " + take_message(error));
    return fd;
}

unsigned Bus::subscribe(const char* sender, const char* interface, const char* member, const char* path,
                        std::function<void(GVariant* parameters)> handler) {
    using Handler = std::function<void(GVariant*)>;
    unsigned id = 0;
    // Subscribing on the bus thread is what makes the handler run there. The handler is moved to
    // the heap and freed by GDBus after the subscription ends.
    run([&] {
        id = g_dbus_connection_signal_subscribe(
            connection_, sender, interface, member, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
               gpointer data) { (*static_cast<Handler*>(data))(parameters); },
            new Handler(std::move(handler)), delete_as<Handler>);
    });
    return id;
}

void Bus::unsubscribe(unsigned id) {
    // Runs on the thread that delivers the signals, so a caller on another thread cannot return
    // while the handler is still running.
    run([&] { g_dbus_connection_signal_unsubscribe(connection_, id); });
}

Session::Session(const std::shared_ptr<Bus>& bus, std::string handle) : bus_(bus), handle_(std::move(handle)) {}

Session::~Session() {
    // Locked for the whole destructor. When the bus is already gone there is nothing to undo, as
    // its connection took the session and the subscriptions with it.
    const std::shared_ptr<Bus> bus = bus_.lock();
    if (!bus) return;
    // Removes the handlers before the Close call, so that closing the session here does not report
    // itself to `on_closed`.
    bus->run([&] {
        for (unsigned id : subscriptions_) bus->unsubscribe(id);
        if (watch_ != 0) g_bus_unwatch_name(watch_);
    });
    // Fails harmlessly when the desktop closed it already.
    (void)bus->call(desktop_name, handle_.c_str(), session_interface, "Close", nullptr);
}

void Session::watch(std::function<void(const std::string& reason)> on_closed) {
    // Shared by the two ways a session can end, the Closed signal and the loss of the portal's bus
    // name. Both fire on the bus thread, so a plain flag is enough to let just the first through.
    struct Watch {
        std::function<void(const std::string&)> on_closed;
        bool fired = false;
        void fire(const std::string& reason) {
            if (fired) return;
            fired = true;
            on_closed(reason);
        }
    };
    const std::shared_ptr<Bus> bus = bus_.lock();
    if (!bus) return;
    auto shared = std::make_shared<Watch>(Watch{std::move(on_closed)});
    subscriptions_.push_back(bus->subscribe(desktop_name, session_interface, "Closed", handle_.c_str(),
                                            [shared](GVariant*) { shared->fire("the desktop closed the session"); }));
    using Shared = std::shared_ptr<Watch>;
    // Watching from the bus thread brings the callback there. GDBus also reports a name that has
    // no owner when the watch begins, so a service that is already gone still fires.
    bus->run([&] {
        watch_ = g_bus_watch_name_on_connection(
            bus->connection(), desktop_name, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
            [](GDBusConnection*, const char*, gpointer data) {
                (*static_cast<Shared*>(data))->fire("the desktop portal service ended");
            },
            new Shared(shared), delete_as<Shared>);
    });
}

void create_session_async(const std::shared_ptr<Bus>& bus, const std::string& interface, Options options,
                          std::function<void(tl::expected<Created, RequestFailure>)> done) {
    // Names the session object and is separate from the handle_token that request_async() adds for
    // the Request.
    options.emplace_back("session_handle_token", g_variant_new_string(bus->new_token().c_str()));
    const std::string what = interface.substr(interface.rfind('.') + 1);
    bus->request_async(
        interface, "CreateSession", options, [](GVariant* vardict) { return g_variant_new("(@a{sv})", vardict); },
        [weak = std::weak_ptr<Bus>(bus), done = std::move(done), what](Answer results) {
            if (!results) return done(tl::unexpected(std::move(results.error())));
            // Read before the results are moved into Created below.
            std::string handle = lookup_string(results->get(), "session_handle");
            auto held = weak.lock();
            if (handle.empty() || !held) return done(failed("The desktop's " + what + " portal gave no session"));
            done(Created{std::make_unique<Session>(std::move(held), std::move(handle)), std::move(*results)});
        });
}

tl::expected<Created, RequestFailure> create_session(const std::shared_ptr<Bus>& bus, const std::string& interface,
                                                     Options options) {
    // Waits on the calling thread for an answer set on the bus thread, so it must not be called
    // from there.
    std::promise<tl::expected<Created, RequestFailure>> answered;
    auto answer = answered.get_future();
    create_session_async(
        bus, interface, std::move(options),
        [&answered](tl::expected<Created, RequestFailure> created) { answered.set_value(std::move(created)); });
    return answer.get();
}

}  // namespace app_lib::platform::portal
