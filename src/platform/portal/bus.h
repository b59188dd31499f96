// The session bus as the desktop portals use it: a private connection whose replies and signals a
// thread of its own delivers from its GMainContext (nothing polls), the portals' Request/Response
// pattern, and their sessions.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "base/result.h"

namespace app_lib::platform::portal {

inline constexpr const char* desktop_name = "org.freedesktop.portal.Desktop";
inline constexpr const char* desktop_path = "/org/freedesktop/portal/desktop";

struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Takes the GError, giving its message (the portal's own text for a D-Bus error).
std::string take_message(GError* error);

// Why a request gave no results: its user cancelled it (declined a dialog), or it failed otherwise
// (the desktop refused or lacks the portal, a D-Bus error); the text is the portal's where it gave one.
enum class RequestError { Cancelled, Failed };
using RequestFailure = Failure<RequestError>;
using Answer = tl::expected<Variant, RequestFailure>;

// Options of a portal call, each value a floating GVariant that the call consumes.
using Options = std::vector<std::pair<std::string, GVariant*>>;

class Bus {
public:
    // Connects to the session bus and starts the thread.
    static Result<std::shared_ptr<Bus>> open();
    // Ends every request still waiting, closes the connection and ends the thread.
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    GDBusConnection* connection() const { return connection_; }
    // The connection's unique name, ":1.42".
    const std::string& unique_name() const { return unique_name_; }
    // A token no other request or session of this connection has.
    std::string new_token();

    // Runs `work` on the bus thread and waits for it; on the bus thread it runs it at once.
    void run(const std::function<void()>& work);

    // Calls METHOD of the portal's INTERFACE, which answers through a Request object, and gives the
    // results of its Response. `make_args` builds the call's arguments around the options it is
    // given (handle_token added). `done` runs on the bus thread.
    void request_async(const std::string& interface, const std::string& method, const Options& options,
                       const std::function<GVariant*(GVariant* options)>& make_args, std::function<void(Answer)> done);
    // The same, waiting for the Response. Never from the bus thread.
    Answer request(const std::string& interface, const std::string& method, const Options& options,
                   const std::function<GVariant*(GVariant* options)>& make_args);

    // Runs `work` once on the bus thread after `delay`, unless cancel_timer() came first. Both on the
    // bus thread only.
    unsigned start_timer(std::chrono::milliseconds delay, std::function<void()> work);
    void cancel_timer(unsigned id);

    // A plain method call, waiting for its reply; `args` is floating or null.
    Result<Variant> call(const char* name, const char* path, const char* interface, const char* method, GVariant* args);

    // The same for a method of the desktop portal that answers with one file descriptor (`h`), which
    // the caller then owns.
    Result<int> call_for_fd(const char* interface, const char* method, GVariant* args);

    // Signals matching these (null: any) reach `handler` on the bus thread, with their parameters,
    // until unsubscribe() has returned.
    unsigned subscribe(const char* sender, const char* interface, const char* member, const char* path,
                       std::function<void(GVariant* parameters)> handler);
    void unsubscribe(unsigned id);

private:
    struct Pending;
    Bus() = default;
    void start_request(std::shared_ptr<Pending> pending, GVariant* args);
    static void finish(Pending& pending, Answer answer);
    static void on_reply(GObject* source, GAsyncResult* result, gpointer data);
    static void on_response(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                            gpointer data);

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::string unique_name_;
    std::string request_prefix_;  // the path of this connection's requests, up to the token
    std::atomic<unsigned> tokens_{0};
    std::set<std::shared_ptr<Pending>> pending_;  // bus thread only
    std::thread thread_;
};

// A portal session (CreateSession's answer), closed when destroyed. It does not keep the bus: the
// bus's end closes its sessions with it.
class Session {
public:
    Session(const std::shared_ptr<Bus>& bus, std::string handle);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::string& handle() const { return handle_; }
    // `on_closed` runs once on the bus thread when the desktop closes the session or its portal
    // service goes away, with why; not after the session is destroyed.
    void watch(std::function<void(const std::string& reason)> on_closed);

private:
    std::weak_ptr<Bus> bus_;
    std::string handle_;
    std::vector<unsigned> subscriptions_;
    unsigned watch_ = 0;  // of the portal service's name
};

// CreateSession of INTERFACE with these options: the session and the Response's results.
struct Created {
    std::unique_ptr<Session> session;
    Variant results;
};
void create_session_async(const std::shared_ptr<Bus>& bus, const std::string& interface, Options options,
                          std::function<void(tl::expected<Created, RequestFailure>)> done);
tl::expected<Created, RequestFailure> create_session(const std::shared_ptr<Bus>& bus, const std::string& interface,
                                                     Options options);

// A string member of a vardict, empty when missing.
std::string lookup_string(GVariant* vardict, const char* key);

// An empty vardict (a floating reference), for the options of a call that takes none.
GVariant* empty_options();

// Whether the desktop portal offers INTERFACE (its version property answers); why not, naming it.
Status offers(Bus& bus, const char* interface, std::string_view name);

}  // namespace app_lib::platform::portal
