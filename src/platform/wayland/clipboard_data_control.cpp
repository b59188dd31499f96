// The selections of a Wayland session through data-control, which serves a program in the
// background. One connection and one thread of its own: the thread sleeps in poll() on the display
// and a wake-up descriptor, answers the compositor's events (new selections, requests for what we
// offer) and runs the callers' requests; a caller waits for its request's answer and reads the
// bytes of an offer on its own thread, so that the thread stays free to serve them when the offer
// is ours.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/errno_text.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/unique_fd.h"
#include "base/runtime.h"
#include "platform/clipboard.h"
#include "platform/log_targets.h"
#include "platform/wayland/display.h"
#include "platform/wayland/protocols.h"

namespace app_lib::platform {
namespace {

using namespace std::chrono_literals;
using wayland::DataControlInterfaces;

// How long a caller waits for the compositor's answer, and for the next bytes of an offer.
constexpr auto compositor_answer_wait = 5s;
// The silence allowed before each read, not for the whole transfer: an owner that sends something
// every 2 seconds is read for as long as it goes on.
constexpr int read_silence_ms = 3000;

// Sends the interface's own destructor request and frees the proxy in the same call, so `proxy`
// must not be used afterwards. The request is only queued here.
void destroy_proxy(wl_proxy* proxy, std::uint32_t destroy_opcode) {
    wl_proxy_marshal_flags(proxy, destroy_opcode, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
}

// Adds `listener`, a struct of the interface's event handlers in order, to `proxy`.
template <class Listener>
void listen(wl_proxy* proxy, const Listener& listener, void* data) {
    // libwayland keeps the pointer and makes no copy, so `listener` must outlive the proxy; the
    // callers here pass function-local statics.
    wl_proxy_add_listener(proxy, reinterpret_cast<void (**)(void)>(const_cast<Listener*>(&listener)), data);
}

// An answer the thread still owes a caller, given up when the connection breaks.
struct Owed {
    virtual ~Owed() = default;
    virtual void give_up(const std::string& why) = 0;
};

// An answer a caller waits for, given by the thread.
template <class T>
struct Answer final : Owed {
    Mutex mutex;
    std::condition_variable given;
    std::optional<Result<T>> value GUARDED_BY(mutex);

    void give(Result<T> result) {
        MutexLock lock(mutex);
        // The first answer stands: lose() may give up an answer that a task has just given, and
        // that must not replace the one the caller is about to take.
        if (!value) value = std::move(result);
        given.notify_all();
    }
    void give_up(const std::string& why) override { give(fail(why)); }
    Result<T> wait() {
        MutexLock lock(mutex);
        // The predicate covers an answer given before the wait began. After a timeout the caller
        // leaves, but a task still to run holds the answer too, so a late give() writes to a live
        // object.
        if (!mutex.wait_for(given, compositor_answer_wait, [this]() REQUIRES(mutex) { return value.has_value(); }))
            return fail("the Wayland compositor did not answer");
        return std::move(*value);
    }
};

// Reads a pipe to its end, or no further than `limit` bytes.
tl::expected<std::string, ReadFailure> read_to_end(UniqueFd fd, const std::string& type, std::size_t limit) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        pollfd readable{fd.get(), POLLIN, 0};
        const int ready = ::poll(&readable, 1, read_silence_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return read_failed(fmt::format("cannot wait for {}: {}", type, system_reason(errno)));
        if (ready == 0) return read_failed(fmt::format("the clipboard's owner stopped sending {}", type));
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) return read_failed(fmt::format("cannot read {}: {}", type, system_reason(errno)));
        if (got == 0) return bytes;
        // `bytes` never grows past `limit`, so the subtraction cannot wrap, while a sum could
        // overflow when the limit is the largest size_t. With a limit of 10 and 8 bytes held, 2
        // more are accepted and 3 more are refused.
        if (static_cast<std::size_t>(got) > limit - bytes.size()) {
            return tl::unexpected(
                ReadFailure{ReadError::TooLarge, fmt::format("{} holds more than {} bytes", type, limit)});
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

// The methods of the Clipboard interface run on the callers' threads and reach the connection
// through ask(), which queues a task for serve(). Tasks, event handlers and turn() run on the
// clipboard's thread, so the offers, sources and writes need no lock; what both sides share goes
// under mutex_. Only during start()'s round trip do the handlers run on another thread, before
// this one exists.
class DataControlClipboard final : public Clipboard {
public:
    DataControlClipboard(const DataControlInterfaces& interfaces, std::uint32_t version)
        : interfaces_(interfaces), version_(version) {}

    ~DataControlClipboard() override {
        {
            MutexLock lock(mutex_);
            stopping_ = true;
        }
        wake();
        // There is nothing to join when start() failed before making the thread. The proxies go
        // next, while the connection is still open: display_ is a member and closes only after
        // this body.
        if (thread_.joinable()) thread_.join();
        for (auto& [proxy, types] : offers_) destroy_proxy(proxy, wayland::data_control_offer::destroy);
        for (Source& source : sources_) destroy_proxy(source.proxy, wayland::data_control_source::destroy);
        if (device_) destroy_proxy(device_, wayland::data_control_device::destroy);
        if (manager_) destroy_proxy(manager_, wayland::data_control_manager::destroy);
        // The seat was bound at version 1, which has no release request, so only the client's side
        // of it is freed.
        if (seat_) wl_proxy_destroy(seat_);
    }

    // Connects, binds the manager and the seat, and starts the thread once the first selections
    // are known.
    Status start() {
        auto display = wayland::connect_display();
        if (!display) return fail(display.error());
        display_ = std::move(*display);
        auto registry = wayland::Registry::read(display_.get());
        if (!registry) return fail(registry.error());
        manager_ = (*registry)->bind(*interfaces_.manager, version_);
        if (!manager_) return fail(fmt::format("The compositor offers no {}.", interfaces_.manager->name));
        seat_ = (*registry)->bind(wl_seat_interface, 1);
        if (!seat_) return fail("The compositor offers no seat.");
        device_ = wl_proxy_marshal_flags(manager_, wayland::data_control_manager::get_data_device, interfaces_.device,
                                         wl_proxy_get_version(manager_), 0, nullptr, seat_);
        static const wayland::DataControlDeviceListener listener = {&on_data_offer, &on_selection, &on_finished,
                                                                    &on_primary_selection};
        // The listener has to be in place before the round trip, which dispatches the device's
        // first events and so fills offers_ and current_.
        listen(device_, listener, this);
        if (wl_display_roundtrip(display_.get()) < 0)
            return fail("Cannot reach the Wayland clipboard: " + wayland::display_fault(display_.get()));
        wake_fd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!wake_fd_)
            return fail(fmt::format("Cannot create the clipboard's wake-up descriptor: {}", system_reason(errno)));
        // Started last: from here on the connection and the unlocked members are the thread's, so
        // nothing after this line may touch them.
        auto thread = runtime::start_named_thread("wl-clipboard", [this] { serve(); });
        if (!thread) return fail(fmt::format("Cannot start the clipboard's thread: {}", thread.error()));
        thread_ = std::move(*thread);
        return {};
    }

    Status open() override {
        MutexLock lock(mutex_);
        if (!lost_.empty()) return fail(lost_);
        return {};
    }

    Result<std::optional<std::string>> text(Selection selection) override {
        auto types = formats(selection);
        if (!types) return fail(types.error());
        // The order of text_types decides which type is read when several are offered. A failed
        // read ends the search; an empty optional means that no text type was offered.
        for (std::string_view type : text_types) {
            if (std::find(types->begin(), types->end(), type) == types->end()) continue;
            auto bytes = data(selection, std::string(type), std::numeric_limits<std::size_t>::max());
            if (!bytes) return fail(bytes.error().text);
            return std::optional<std::string>(std::move(*bytes));
        }
        return std::optional<std::string>();
    }

    Status set_text(Selection selection, const std::string& text) override {
        std::vector<ClipboardFormat> formats;
        formats.reserve(text_types.size());
        for (std::string_view type : text_types) formats.push_back({std::string(type), text});
        return set_formats(selection, formats);
    }

    Result<std::vector<std::string>> formats(Selection selection) override {
        return ask<std::vector<std::string>>([this, selection](const auto& answer) {
            // An empty selection has a null offer, which is never a key of offers_, so it gives an
            // empty list and not an error.
            auto found = offers_.find(current_[selection_index(selection)]);
            answer->give(found == offers_.end() ? std::vector<std::string>() : found->second);
        });
    }

    tl::expected<std::string, ReadFailure> data(Selection selection, const std::string& type,
                                                std::size_t limit) override {
        auto pipe = ask<UniqueFd>([this, selection, type](const auto& answer) {
            auto found = offers_.find(current_[selection_index(selection)]);
            // The selection may have changed since the caller asked for its formats, so the type
            // is looked up again in the offer that is current now.
            if (found == offers_.end() ||
                std::find(found->second.begin(), found->second.end(), type) == found->second.end()) {
                answer->give(fail(type + " is no longer offered"));
                return;
            }
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0) {
                answer->give(fail(fmt::format("cannot make a pipe: {}", system_reason(errno))));
                return;
            }
            // Both ends have an owner from here on. The read end moves to the caller; ours of the
            // write end closes as the task returns, since read_to_end() sees the end only when no
            // write end is open.
            UniqueFd read_end(ends[0]), write_end(ends[1]);
            wl_proxy_marshal_flags(found->first, wayland::data_control_offer::receive, nullptr,
                                   wl_proxy_get_version(found->first), 0, type.c_str(), write_end.get());
            // Sent now: the descriptor is closed on our side once the request has left.
            wl_display_flush(display_.get());
            answer->give(std::move(read_end));
        });
        if (!pipe) return read_failed(pipe.error());
        return read_to_end(std::move(*pipe), type, limit);
    }

    Status set_formats(Selection selection, const std::vector<ClipboardFormat>& formats) override {
        if (selection == Selection::Primary && !has_primary())
            return fail("the compositor offers no primary selection to data-control");
        // One copy shared by the task, the source and the writes under way: the task may run after
        // the caller has timed out and its own `formats` are gone.
        auto offered = std::make_shared<const std::vector<ClipboardFormat>>(formats);
        auto set = ask<bool>([this, selection, offered](const auto& answer) {
            // An empty list gives a null source, and setting that clears the selection.
            wl_proxy* source = formats_as_source(offered);
            const std::uint32_t opcode = selection == Selection::Primary
                                             ? wayland::data_control_device::set_primary_selection
                                             : wayland::data_control_device::set_selection;
            wl_proxy_marshal_flags(device_, opcode, nullptr, wl_proxy_get_version(device_), 0, source);
            // Answered once the compositor has handled it: its selection event has come by then.
            after_round_trip([answer] { answer->give(true); });
        });
        if (!set) return fail(set.error());
        return {};
    }

    // Atomic, so a caller can look at it often without a request to the thread. The count also
    // rises when the selection becomes empty or its new content is our own.
    std::uint64_t changes(Selection selection) override { return changes_[selection_index(selection)].load(); }

private:
    struct Source {
        wl_proxy* proxy;
        std::shared_ptr<const std::vector<ClipboardFormat>> formats;
    };
    // Bytes on their way to a program that asked for what we offer.
    struct Write {
        UniqueFd fd;
        // Keeps alive the vector that `bytes` points into, since on_cancelled() may drop the
        // source while the pipe is still being filled.
        std::shared_ptr<const std::vector<ClipboardFormat>> formats;
        const std::string* bytes;
        std::size_t done = 0;
    };
    struct RoundTrip {
        DataControlClipboard* self;
        std::function<void()> then;
    };

    bool has_primary() const {
        // The two protocols are told apart by the address of their device interface. The ext one
        // counts as having a primary selection at any version, the wlr one from wlr_primary_since
        // on.
        return interfaces_.device != wayland::wlr_data_control().device ||
               version_ >= wayland::data_control_device::wlr_primary_since;
    }

    // Runs `work` on the thread, which gives the answer then or later, and waits for it.
    template <class T>
    Result<T> ask(std::function<void(const std::shared_ptr<Answer<T>>&)> work) {
        // Must not be called on the clipboard's own thread, which would then wait for a task that
        // only it can run.
        auto answer = std::make_shared<Answer<T>>();
        {
            MutexLock lock(mutex_);
            // The check and the queueing share one lock with lose(), which sets lost_ and takes
            // owed_ under it. So a request that meets a lost connection is either refused here or
            // given up there, and does not sit out its full wait.
            if (!lost_.empty()) return fail(lost_);
            if (stopping_) return fail("the clipboard is closing");
            tasks_.push_back([answer, work = std::move(work)] { work(answer); });
            std::erase_if(owed_, [](const std::weak_ptr<Owed>& owed) { return owed.expired(); });
            owed_.push_back(answer);
        }
        wake();
        return answer->wait();
    }

    void wake() {
        const std::uint64_t one = 1;
        // There is no descriptor yet when start() failed early and the destructor calls this. The
        // result can be ignored: a counter too full to take the write is already readable, so the
        // thread wakes anyway.
        if (wake_fd_) [[maybe_unused]]
            auto written = ::write(wake_fd_.get(), &one, sizeof one);
    }

    wl_proxy* formats_as_source(const std::shared_ptr<const std::vector<ClipboardFormat>>& formats) {
        if (formats->empty()) return nullptr;
        wl_proxy* source = wl_proxy_marshal_flags(manager_, wayland::data_control_manager::create_data_source,
                                                  interfaces_.source, wl_proxy_get_version(manager_), 0, nullptr);
        static const wayland::DataControlSourceListener listener = {&on_send, &on_cancelled};
        listen(source, listener, this);
        // All types are offered before the source is returned, because the protocol allows none to
        // be added once the source is set as a selection.
        for (const ClipboardFormat& format : *formats) {
            wl_proxy_marshal_flags(source, wayland::data_control_source::offer, nullptr, wl_proxy_get_version(source),
                                   0, format.type.c_str());
        }
        sources_.push_back({source, formats});
        return source;
    }

    void after_round_trip(std::function<void()> then) {
        static const wl_callback_listener listener = {&on_round_trip};
        // The compositor handles requests in order, so the callback's event comes after the events
        // that earlier requests caused. Unlike wl_display_roundtrip(), this does not block: the
        // thread goes on serving pipes until on_round_trip() runs `then`.
        wl_callback* callback = wl_display_sync(display_.get());
        wl_callback_add_listener(callback, &listener, new RoundTrip{this, std::move(then)});
    }

    static void on_round_trip(void* data, wl_callback* callback, std::uint32_t) {
        std::unique_ptr<RoundTrip> trip(static_cast<RoundTrip*>(data));
        wl_callback_destroy(callback);
        trip->then();
    }

    static void on_data_offer(void* data, wl_proxy*, wl_proxy* offer) {
        auto* self = static_cast<DataControlClipboard*>(data);
        static const wayland::DataControlOfferListener listener = {&on_offer};
        listen(offer, listener, self);
        self->offers_.emplace(offer, std::vector<std::string>());
    }

    static void on_offer(void* data, wl_proxy* offer, const char* type) {
        auto* self = static_cast<DataControlClipboard*>(data);
        auto found = self->offers_.find(offer);
        if (found != self->offers_.end()) found->second.emplace_back(type);
    }

    static void on_selection(void* data, wl_proxy*, wl_proxy* offer) {
        static_cast<DataControlClipboard*>(data)->selected(Selection::Clipboard, offer);
    }
    static void on_primary_selection(void* data, wl_proxy*, wl_proxy* offer) {
        static_cast<DataControlClipboard*>(data)->selected(Selection::Primary, offer);
    }

    // A new content of `selection`: offers no selection holds any more are let go.
    void selected(Selection selection, wl_proxy* offer) {
        current_[selection_index(selection)] = offer;
        ++changes_[selection_index(selection)];
        // With A and B current and C arriving for CLIPBOARD, current_ is already {C, B}: A is
        // destroyed, B and C stay. Were current_ updated after the loop, the new offer itself
        // would be let go.
        for (auto it = offers_.begin(); it != offers_.end();) {
            if (it->first == current_[0] || it->first == current_[1]) {
                ++it;
            } else {
                destroy_proxy(it->first, wayland::data_control_offer::destroy);
                it = offers_.erase(it);
            }
        }
    }

    static void on_finished(void* data, wl_proxy*) {
        auto* self = static_cast<DataControlClipboard*>(data);
        self->lose("the compositor ended the clipboard's data-control device");
    }

    static void on_send(void* data, wl_proxy* proxy, const char* type, std::int32_t fd) {
        auto* self = static_cast<DataControlClipboard*>(data);
        // The descriptor is ours from here on, so each early return closes it and the program that
        // asked sees an empty transfer instead of waiting.
        UniqueFd pipe(fd);
        auto source = std::find_if(self->sources_.begin(), self->sources_.end(),
                                   [proxy](const Source& s) { return s.proxy == proxy; });
        if (source == self->sources_.end()) return;
        auto format = std::find_if(source->formats->begin(), source->formats->end(),
                                   [type](const ClipboardFormat& f) { return f.type == type; });
        if (format == source->formats->end()) return;
        ::fcntl(pipe.get(), F_SETFL, ::fcntl(pipe.get(), F_GETFL) | O_NONBLOCK);
        // Only queued: turn() writes once poll() finds room. The pipe is non-blocking so that a
        // slow reader cannot hold up the thread.
        self->writes_.push_back({std::move(pipe), source->formats, &format->bytes});
    }

    static void on_cancelled(void* data, wl_proxy* proxy) {
        auto* self = static_cast<DataControlClipboard*>(data);
        std::erase_if(self->sources_, [proxy](const Source& s) { return s.proxy == proxy; });
        destroy_proxy(proxy, wayland::data_control_source::destroy);
    }

    // Writes what the pipe takes now; false once the write is over.
    static bool write_some(Write& write) {
        // If a pipe takes 65,536 bytes, 100,000 bytes need two calls: the first stops on EAGAIN
        // with `done` at 65,536 and returns true, the second writes the other 34,464 once the
        // reader has emptied the pipe and returns false. Empty content returns false at once.
        while (write.done < write.bytes->size()) {
            const ssize_t put =
                ::write(write.fd.get(), write.bytes->data() + write.done, write.bytes->size() - write.done);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0 && errno == EAGAIN) return true;
            if (put < 0) {
                // The reader left (EPIPE): the signal this thread blocks is taken back.
                if (errno == EPIPE) {
                    sigset_t pipe_signal;
                    sigemptyset(&pipe_signal);
                    sigaddset(&pipe_signal, SIGPIPE);
                    const timespec now{0, 0};
                    sigtimedwait(&pipe_signal, nullptr, &now);
                }
                return false;
            }
            write.done += static_cast<std::size_t>(put);
        }
        return false;
    }

    void lose(const std::string& why) {
        std::vector<std::weak_ptr<Owed>> owed;
        {
            MutexLock lock(mutex_);
            if (lost_.empty()) lost_ = why;
            // The answers are taken out under the lock and given up after it is released, so
            // mutex_ is not held while an answer's own mutex is locked. Expired ones belong to
            // requests that are over.
            owed.swap(owed_);
            tasks_.clear();
        }
        log::warn(kClipboardLog, "The Wayland clipboard is lost: {}", why);
        for (const auto& weak : owed) {
            if (auto waiting = weak.lock()) waiting->give_up(why);
        }
    }

    // The tasks asked for since the last turn; false once the clipboard is closing.
    bool take_tasks(std::vector<std::function<void()>>& tasks) {
        MutexLock lock(mutex_);
        // The tasks then run without the lock, so callers can queue more meanwhile. `tasks` has to
        // come in empty, or old tasks would be queued again.
        tasks.swap(tasks_);
        return !stopping_;
    }

    void serve() {
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        // Blocked for this thread alone: a write to a pipe whose reader has left raises SIGPIPE,
        // which by default ends the whole program.
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        wl_display* display = display_.get();
        std::vector<std::function<void()>> tasks;
        for (;;) {
            // A task queued after this line is not missed: its wake() leaves the eventfd readable,
            // so poll() in turn() returns at once.
            if (!take_tasks(tasks)) return;
            for (auto& task : tasks) task();
            tasks.clear();
            if (!turn(display)) return;
        }
    }

    // One wait for the display, the wake-up or a pipe, and what follows; false once the connection
    // is lost.
    bool turn(wl_display* display) {
        // libwayland refuses to prepare a read while events are queued, and poll() must not sleep
        // on top of them, so they are dispatched first. Once prepared, every way out has to read
        // the events or cancel the read.
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0) return lost_connection(display);
        }
        // A full socket takes the rest of the requests once it can.
        const bool backlog = wl_display_flush(display) < 0;
        if (backlog && errno != EAGAIN) {
            wl_display_cancel_read(display);
            return lost_connection(display);
        }
        // Slot 0 is the display, slot 1 the wake-up, and the writes follow from slot 2 in the
        // order of writes_, which the loop at the end relies on.
        std::vector<pollfd> fds = {
            {wl_display_get_fd(display), static_cast<short>(backlog ? POLLIN | POLLOUT : POLLIN), 0},
            {wake_fd_.get(), POLLIN, 0}};
        for (const Write& write : writes_) fds.push_back({write.fd.get(), POLLOUT, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            wl_display_cancel_read(display);
            return errno == EINTR || lost_connection(display);
        }
        if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
            if (wl_display_read_events(display) < 0) return lost_connection(display);
        } else {
            wl_display_cancel_read(display);
        }
        if (wl_display_dispatch_pending(display) < 0) return lost_connection(display);
        if ((fds[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto got = ::read(wake_fd_.get(), &count, sizeof count);
        }
        std::size_t i = 2;
        for (auto it = writes_.begin(); it != writes_.end(); ++i) {
            // on_send() may have appended writes during the dispatch, after `fds` was built. With
            // two writes polled, `fds` has 4 entries; a third write gets i = 4 and stays pending
            // until the next turn polls it. An error or hang-up is not pending: write_some() then
            // finds out that the reader has left and ends the write.
            const bool pending = i >= fds.size() || (fds[i].revents & (POLLOUT | POLLERR | POLLHUP)) == 0;
            it = pending || write_some(*it) ? std::next(it) : writes_.erase(it);
        }
        return true;
    }

    bool lost_connection(wl_display* display) {
        lose(wayland::display_fault(display));
        return false;
    }

    const DataControlInterfaces& interfaces_;
    const std::uint32_t version_;
    wayland::DisplayHandle display_;
    wl_proxy* manager_ = nullptr;
    wl_proxy* seat_ = nullptr;
    wl_proxy* device_ = nullptr;
    UniqueFd wake_fd_;
    std::thread thread_;

    Mutex mutex_;
    std::vector<std::function<void()>> tasks_ GUARDED_BY(mutex_);
    std::vector<std::weak_ptr<Owed>> owed_ GUARDED_BY(mutex_);  // the answers asked for, until they expire
    std::string lost_ GUARDED_BY(mutex_);
    bool stopping_ GUARDED_BY(mutex_) = false;

    std::array<std::atomic<std::uint64_t>, 2> changes_{};  // CLIPBOARD, PRIMARY: counted by selection events
    // The thread's alone (before it starts and after it ends, the constructor's and destructor's):
    std::map<wl_proxy*, std::vector<std::string>> offers_;  // live offers and the types each offers
    std::array<wl_proxy*, 2> current_{};                    // the offer of each selection, null for none
    std::list<Source> sources_;
    std::list<Write> writes_;
};

}  // namespace

Result<std::unique_ptr<Clipboard>> create_data_control_clipboard(DataControlProtocol protocol, std::uint32_t version) {
    const DataControlInterfaces& interfaces =
        protocol == DataControlProtocol::Ext ? wayland::ext_data_control() : wayland::wlr_data_control();
    auto clipboard = std::make_unique<DataControlClipboard>(interfaces, version);
    // start() can stop at any step; the half-made clipboard is then destroyed on return, which is
    // why its destructor tests the members it frees.
    if (auto started = clipboard->start(); !started) return fail(started.error());
    return std::unique_ptr<Clipboard>(std::move(clipboard));
}

}  // namespace app_lib::platform
