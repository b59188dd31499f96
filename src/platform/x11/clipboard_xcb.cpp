// The X selections this program writes, owned and served from a display connection and a thread of
// their own, which never draw: a program asking for the dictated text (the paste) or the content put
// back gets its answer whatever the windows' thread is busy with. The thread sleeps in poll() on the
// connection and a wake-up descriptor; a timer runs only while a chunked answer is under way.
// What other programs offer is read through the selection reader, on the calling thread.
#include <poll.h>
#include <sys/eventfd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/errno_text.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/unicode.h"
#include "base/unique_fd.h"
#include "base/runtime.h"
#include "platform/clipboard.h"
#include "platform/log_targets.h"
#include "platform/x11/xcb_display.h"

namespace app_lib::platform {
namespace {

using namespace std::chrono_literals;
using x11::Reply;
using x11::XcbDisplay;
using Clock = std::chrono::steady_clock;

// How long a caller waits for the thread's answer.
constexpr auto thread_answer_wait = 5s;
// A receiver that takes no chunk of a chunked answer for this long has left it.
constexpr auto transfer_silence = 5s;
// Answers larger than this go in chunks of this size (ICCCM's INCR), or of the server's largest
// request where that is smaller: every receiver takes chunks, not every one a 64 MiB property.
constexpr std::size_t chunk_limit = 256 * 1024;
// A MULTIPLE request names a pair of atoms per target; more than this is no such list.
constexpr std::uint32_t multiple_words_limit = 1024;

// The atoms interned at the start, by their place in `atom_names`.
enum InternedAtom : std::size_t {
    ClipboardSelection,
    Targets,
    Multiple,
    Timestamp,
    Incr,
    AtomPair,
    Utf8String,
    Text,
    TextPlain,
    TextPlainUtf8,
    TimeProperty,
};
const std::vector<std::string> atom_names = {
    "CLIPBOARD",   "TARGETS",     "MULTIPLE", "TIMESTAMP",  "INCR",
    "ATOM_PAIR",   "UTF8_STRING", "TEXT",     "text/plain", "text/plain;charset=utf-8",
    "BRANSEL_TIME"};

// ICCCM's STRING is Latin-1: what it cannot hold becomes '?'.
std::string latin1(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        const unicode::Decoded decoded = unicode::decode(utf8, pos);
        out += decoded.code_point < 0x100 ? static_cast<char>(decoded.code_point) : '?';
        pos += decoded.length;
    }
    return out;
}

bool is_text(const std::string& type) { return type == "text/plain" || type == "text/plain;charset=utf-8"; }

// One target of what a selection holds: the property type it is answered with, and its bytes.
struct Answerable {
    xcb_atom_t target;
    xcb_atom_t type;
    std::shared_ptr<const std::string> bytes;
};

// What the program put on a selection, from the time it took the selection.
struct Content {
    std::vector<Answerable> targets;          // in the order offered; TARGETS and the like aside
    std::shared_ptr<const std::string> text;  // its text, or null
    xcb_timestamp_t time = XCB_CURRENT_TIME;
};

// A status a caller waits for, given by the thread.
struct Outcome {
    Mutex mutex;
    std::condition_variable given;
    std::optional<Status> status GUARDED_BY(mutex);

    void give(Status result) {
        MutexLock lock(mutex);
        if (!status) status = std::move(result);
        given.notify_all();
    }
    Status wait() {
        MutexLock lock(mutex);
        if (!mutex.wait_for(given, thread_answer_wait, [this]() REQUIRES(mutex) { return status.has_value(); }))
            return fail("the clipboard's thread did not answer");
        return std::move(*status);
    }
};

class X11Clipboard final : public Clipboard {
public:
    explicit X11Clipboard(std::unique_ptr<SelectionReader> reader) : reader_(std::move(reader)) {}

    ~X11Clipboard() override {
        {
            MutexLock lock(mutex_);
            stopping_ = true;
        }
        wake();
        if (thread_.joinable()) thread_.join();
    }

    // Connects, makes the window that owns the selections, and starts the thread; a failure is
    // kept and given by open().
    void start() {
        if (auto started = connect(); !started) {
            log::warn(kClipboardLog, "The X clipboard cannot be served: {}", started.error());
            MutexLock lock(mutex_);
            lost_ = started.error();
        }
    }

    Status open() override {
        MutexLock lock(mutex_);
        if (!lost_.empty()) return fail(lost_);
        return {};
    }

    Result<std::optional<std::string>> text(Selection selection) override {
        {
            MutexLock lock(mutex_);
            if (const auto& content = owned_[selection_index(selection)]) {
                if (!content->text) return std::optional<std::string>();
                return std::optional<std::string>(*content->text);
            }
        }
        auto types = reader_->formats(selection);
        if (!types) return fail(types.error());
        if (std::find(types->begin(), types->end(), "text/plain") == types->end()) return std::optional<std::string>();
        auto bytes = reader_->data(selection, "text/plain", std::numeric_limits<std::size_t>::max());
        if (!bytes) return fail(bytes.error().text);
        return std::optional<std::string>(std::move(*bytes));
    }

    Status set_text(Selection selection, const std::string& text) override {
        return set_formats(selection, {{"text/plain", text}});
    }

    Result<std::vector<std::string>> formats(Selection selection) override { return reader_->formats(selection); }

    tl::expected<std::string, ReadFailure> data(Selection selection, const std::string& type,
                                                std::size_t limit) override {
        return reader_->data(selection, type, limit);
    }

    Status set_formats(Selection selection, const std::vector<ClipboardFormat>& formats) override {
        auto outcome = std::make_shared<Outcome>();
        auto offered = std::make_shared<const std::vector<ClipboardFormat>>(formats);
        {
            MutexLock lock(mutex_);
            if (!lost_.empty()) return fail(lost_);
            tasks_.emplace_back([this, selection, offered, outcome] { take(selection, *offered, outcome); });
            waiting_.push_back(outcome);
        }
        wake();
        return outcome->wait();
    }

    std::uint64_t changes(Selection selection) override { return changes_[selection_index(selection)].load(); }

private:
    // A write waiting for the server's time, which the property change it asked for brings.
    struct Taking {
        Selection selection;
        std::shared_ptr<Content> content;
        std::shared_ptr<Outcome> outcome;
    };
    // A chunked answer under way: the receiver deletes the property for each next chunk.
    struct Transfer {
        xcb_window_t requestor;
        xcb_atom_t property;
        xcb_atom_t type;
        std::shared_ptr<const std::string> bytes;
        std::size_t sent = 0;
        Clock::time_point deadline;
    };

    Status connect() {
        auto display = XcbDisplay::open();
        if (!display) return fail(display.error());
        display_ = std::move(*display);
        auto atoms = display_->atoms(atom_names);
        if (!atoms) return fail(atoms.error());
        atoms_ = std::move(*atoms);
        xcb_connection_t* c = display_->connection();
        window_ = xcb_generate_id(c);
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, display_->root(), 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        const std::size_t largest_request = std::size_t{xcb_get_maximum_request_length(c)} * 4;
        chunk_ = std::min(chunk_limit, largest_request - 100);
        follow_owners();
        wake_fd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!wake_fd_) return fail(fmt::format("cannot create a wake-up descriptor: {}", system_reason(errno)));
        xcb_flush(c);
        if (display_->broken()) return fail("the X connection broke");
        auto thread = runtime::start_named_thread("x-clipboard", [this] { serve(); });
        if (!thread) return fail(fmt::format("cannot start the clipboard's thread: {}", thread.error()));
        thread_ = std::move(*thread);
        return {};
    }

    // Asks XFixes to tell every new owner of the two selections, which the count of changes follows.
    void follow_owners() {
        xcb_connection_t* c = display_->connection();
        const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
        if (xfixes == nullptr || xfixes->present == 0) {
            log::warn(kClipboardLog, "The X server lacks XFixes: copies by other programs are not noticed");
            return;
        }
        Reply<xcb_xfixes_query_version_reply_t> version(
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 1, 0), nullptr));
        if (!version) return;
        xfixes_event_ = xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
        const std::uint32_t mask = XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                   XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                   XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE;
        for (xcb_atom_t selection : {atoms_[ClipboardSelection], xcb_atom_t{XCB_ATOM_PRIMARY}}) {
            xcb_xfixes_select_selection_input(c, window_, selection, mask);
        }
    }

    xcb_atom_t selection_atom(Selection selection) const {
        return selection == Selection::Primary ? xcb_atom_t{XCB_ATOM_PRIMARY} : atoms_[ClipboardSelection];
    }
    std::optional<Selection> selection_of(xcb_atom_t atom) const {
        if (atom == atoms_[ClipboardSelection]) return Selection::Clipboard;
        if (atom == XCB_ATOM_PRIMARY) return Selection::Primary;
        return std::nullopt;
    }

    void wake() {
        const std::uint64_t one = 1;
        if (wake_fd_) [[maybe_unused]]
            auto written = ::write(wake_fd_.get(), &one, sizeof one);
    }

    // The targets `formats` are answered under: each format's own type, and a text's aliases.
    Result<std::shared_ptr<Content>> content_of(const std::vector<ClipboardFormat>& formats) {
        auto content = std::make_shared<Content>();
        std::vector<std::string> types;
        types.reserve(formats.size());
        for (const ClipboardFormat& format : formats) types.push_back(format.type);
        auto atoms = display_->atoms(types);
        if (!atoms) return fail(atoms.error());
        for (std::size_t i = 0; i < formats.size(); ++i) {
            auto bytes = std::make_shared<const std::string>(formats[i].bytes);
            if (!content->text && is_text(formats[i].type)) content->text = bytes;
            content->targets.push_back({(*atoms)[i], (*atoms)[i], std::move(bytes)});
        }
        if (content->text) {
            const auto add = [&](xcb_atom_t alias, xcb_atom_t type, std::shared_ptr<const std::string> bytes) {
                const bool offered = std::any_of(content->targets.begin(), content->targets.end(),
                                                 [alias](const Answerable& a) { return a.target == alias; });
                if (!offered) content->targets.push_back({alias, type, std::move(bytes)});
            };
            add(atoms_[Utf8String], atoms_[Utf8String], content->text);
            add(atoms_[TextPlainUtf8], atoms_[TextPlainUtf8], content->text);
            add(atoms_[TextPlain], atoms_[TextPlain], content->text);
            add(XCB_ATOM_STRING, XCB_ATOM_STRING, std::make_shared<const std::string>(latin1(*content->text)));
            add(atoms_[Text], atoms_[Utf8String], content->text);
        }
        return content;
    }

    // On the thread: takes `selection` with `formats` once the server's time has come, or gives it
    // up when the list is empty.
    void take(Selection selection, const std::vector<ClipboardFormat>& formats,
              const std::shared_ptr<Outcome>& outcome) {
        xcb_connection_t* c = display_->connection();
        if (formats.empty()) {
            xcb_set_selection_owner(c, XCB_NONE, selection_atom(selection), XCB_CURRENT_TIME);
            set_owned(selection, nullptr);
            outcome->give({});
            return;
        }
        auto content = content_of(formats);
        if (!content) {
            outcome->give(fail(content.error()));
            return;
        }
        // An empty append changes nothing but brings a PropertyNotify with the server's time.
        xcb_change_property(c, XCB_PROP_MODE_APPEND, window_, atoms_[TimeProperty], XCB_ATOM_INTEGER, 32, 0, nullptr);
        taking_.push_back({selection, std::move(*content), outcome});
    }

    void took(xcb_timestamp_t time) {
        if (taking_.empty()) return;
        Taking taking = std::move(taking_.front());
        taking_.pop_front();
        xcb_connection_t* c = display_->connection();
        const xcb_atom_t selection = selection_atom(taking.selection);
        xcb_set_selection_owner(c, window_, selection, time);
        Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
        if (!owner || owner->owner != window_) {
            taking.outcome->give(fail("the X server did not give the selection to this program"));
            return;
        }
        taking.content->time = time;
        set_owned(taking.selection, std::move(taking.content));
        taking.outcome->give({});
    }

    void set_owned(Selection selection, std::shared_ptr<const Content> content) {
        MutexLock lock(mutex_);
        owned_[selection_index(selection)] = std::move(content);
        ++changes_[selection_index(selection)];
    }

    std::shared_ptr<const Content> owned(Selection selection) {
        MutexLock lock(mutex_);
        return owned_[selection_index(selection)];
    }

    void handle(const xcb_generic_event_t& event) {
        const std::uint8_t kind = event.response_type & 0x7f;
        if (kind == 0) {
            const auto& error = reinterpret_cast<const xcb_generic_error_t&>(event);
            if (error.error_code == XCB_WINDOW) drop_transfers(error.resource_id);
        } else if (kind == XCB_SELECTION_REQUEST) {
            answer(reinterpret_cast<const xcb_selection_request_event_t&>(event));
        } else if (kind == XCB_SELECTION_CLEAR) {
            lost(reinterpret_cast<const xcb_selection_clear_event_t&>(event));
        } else if (kind == XCB_PROPERTY_NOTIFY) {
            property_changed(reinterpret_cast<const xcb_property_notify_event_t&>(event));
        } else if (xfixes_event_ != 0 && kind == xfixes_event_) {
            const auto& notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
            // This program's own writes are counted as they are made.
            auto selection = selection_of(notify.selection);
            if (selection && notify.owner != window_) ++changes_[selection_index(*selection)];
        }
    }

    // Another owner took the selection: what it held is no longer offered.
    void lost(const xcb_selection_clear_event_t& clear) {
        auto selection = selection_of(clear.selection);
        if (!selection || clear.owner != window_) return;
        MutexLock lock(mutex_);
        auto& content = owned_[selection_index(*selection)];
        if (content && content->time <= clear.time) content.reset();
    }

    void property_changed(const xcb_property_notify_event_t& notify) {
        if (notify.window == window_) {
            if (notify.atom == atoms_[TimeProperty]) took(notify.time);
            return;
        }
        if (notify.state != XCB_PROPERTY_DELETE) return;
        auto transfer = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
            return t.requestor == notify.window && t.property == notify.atom;
        });
        if (transfer != transfers_.end()) send_chunk(transfer);
    }

    void answer(const xcb_selection_request_event_t& request) {
        // Clients older than ICCCM name no property: the target's name serves.
        const xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
        auto selection = selection_of(request.selection);
        std::shared_ptr<const Content> content = selection ? owned(*selection) : nullptr;
        bool answered = false;
        if (content && request.owner == window_ &&
            (request.time == XCB_CURRENT_TIME || request.time >= content->time)) {
            answered = request.target == atoms_[Multiple]
                           ? convert_each(*content, request.requestor, property)
                           : convert(*content, request.requestor, request.target, property);
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = answered ? property : XCB_NONE;
        xcb_send_event(display_->connection(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
    }

    // Writes the answer for `target` into the requestor's property; false for a target not held.
    bool convert(const Content& content, xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property) {
        xcb_connection_t* c = display_->connection();
        if (target == atoms_[Targets]) {
            std::vector<xcb_atom_t> targets = {atoms_[Targets], atoms_[Multiple], atoms_[Timestamp]};
            for (const Answerable& answerable : content.targets) targets.push_back(answerable.target);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                                static_cast<std::uint32_t>(targets.size()), targets.data());
            return true;
        }
        if (target == atoms_[Timestamp]) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1, &content.time);
            return true;
        }
        auto found = std::find_if(content.targets.begin(), content.targets.end(),
                                  [target](const Answerable& a) { return a.target == target; });
        if (found == content.targets.end()) return false;
        if (found->bytes->size() <= chunk_) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, found->type, 8,
                                static_cast<std::uint32_t>(found->bytes->size()), found->bytes->data());
            return true;
        }
        // The receiver deletes the INCR property to ask for the first chunk, so its property changes
        // are followed before it learns of the answer.
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &events);
        const auto size = static_cast<std::uint32_t>(
            std::min<std::size_t>(found->bytes->size(), std::numeric_limits<std::uint32_t>::max()));
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, atoms_[Incr], 32, 1, &size);
        transfers_.push_back({requestor, property, found->type, found->bytes, 0, Clock::now() + transfer_silence});
        return true;
    }

    // MULTIPLE: the requestor's property lists pairs of a target and a property; each pair whose
    // target is not held gets None as its property.
    bool convert_each(const Content& content, xcb_window_t requestor, xcb_atom_t property) {
        xcb_connection_t* c = display_->connection();
        Reply<xcb_get_property_reply_t> list(xcb_get_property_reply(
            c, xcb_get_property(c, 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, multiple_words_limit),
            nullptr));
        if (!list || list->format != 32) return false;
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(list.get()));
        std::vector<xcb_atom_t> pairs(values, values + xcb_get_property_value_length(list.get()) / 4);
        for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
            const bool held = pairs[i] != atoms_[Multiple] && pairs[i + 1] != XCB_NONE &&
                              convert(content, requestor, pairs[i], pairs[i + 1]);
            if (!held) pairs[i + 1] = XCB_NONE;
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, atoms_[AtomPair], 32,
                            static_cast<std::uint32_t>(pairs.size()), pairs.data());
        return true;
    }

    // The next chunk of a transfer, or its empty end.
    void send_chunk(std::list<Transfer>::iterator transfer) {
        const std::size_t size = std::min(chunk_, transfer->bytes->size() - transfer->sent);
        xcb_change_property(display_->connection(), XCB_PROP_MODE_REPLACE, transfer->requestor, transfer->property,
                            transfer->type, 8, static_cast<std::uint32_t>(size),
                            transfer->bytes->data() + transfer->sent);
        transfer->sent += size;
        transfer->deadline = Clock::now() + transfer_silence;
        if (size == 0) end_transfer(transfer);
    }

    void end_transfer(std::list<Transfer>::iterator transfer) {
        const xcb_window_t requestor = transfer->requestor;
        transfers_.erase(transfer);
        const bool more = std::any_of(transfers_.begin(), transfers_.end(),
                                      [requestor](const Transfer& t) { return t.requestor == requestor; });
        if (!more) {
            const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
            xcb_change_window_attributes(display_->connection(), requestor, XCB_CW_EVENT_MASK, &none);
        }
    }

    void drop_transfers(xcb_window_t requestor) {
        std::erase_if(transfers_, [requestor](const Transfer& t) { return t.requestor == requestor; });
    }

    void drop_silent_transfers() {
        const Clock::time_point now = Clock::now();
        for (auto it = transfers_.begin(); it != transfers_.end();) {
            auto next = std::next(it);
            if (it->deadline <= now) end_transfer(it);
            it = next;
        }
    }

    // How long poll() may sleep: for ever unless a transfer is under way.
    int sleep_ms() const {
        std::optional<Clock::time_point> until;
        for (const Transfer& transfer : transfers_) {
            if (!until || transfer.deadline < *until) until = transfer.deadline;
        }
        if (!until) return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
        return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }

    // The tasks asked for since the last turn; false once the program is closing.
    bool take_tasks(std::vector<std::function<void()>>& tasks) {
        MutexLock lock(mutex_);
        tasks.swap(tasks_);
        std::erase_if(waiting_, [](const std::weak_ptr<Outcome>& waiting) { return waiting.expired(); });
        return !stopping_;
    }

    void serve() {
        xcb_connection_t* c = display_->connection();
        std::vector<std::function<void()>> tasks;
        while (take_tasks(tasks)) {
            for (auto& task : tasks) task();
            tasks.clear();
            while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) handle(*event);
            if (display_->broken()) return lose("the X connection broke");
            xcb_flush(c);
            std::array<pollfd, 2> ready = {pollfd{xcb_get_file_descriptor(c), POLLIN, 0},
                                           pollfd{wake_fd_.get(), POLLIN, 0}};
            if (::poll(ready.data(), ready.size(), sleep_ms()) < 0 && errno != EINTR)
                return lose(fmt::format("cannot wait for the X connection: {}", system_reason(errno)));
            if ((ready[1].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto got = ::read(wake_fd_.get(), &count, sizeof count);
            }
            drop_silent_transfers();
        }
    }

    void lose(const std::string& why) {
        std::vector<std::weak_ptr<Outcome>> waiting;
        {
            MutexLock lock(mutex_);
            lost_ = why;
            waiting.swap(waiting_);
            tasks_.clear();
            owned_ = {};
        }
        log::warn(kClipboardLog, "The X clipboard is lost: {}", why);
        for (const auto& weak : waiting) {
            if (auto outcome = weak.lock()) outcome->give(fail(why));
        }
        for (Taking& taking : taking_) taking.outcome->give(fail(why));
        taking_.clear();
    }

    std::unique_ptr<SelectionReader> reader_;
    std::unique_ptr<XcbDisplay> display_;
    std::vector<xcb_atom_t> atoms_;
    xcb_window_t window_ = XCB_NONE;
    std::size_t chunk_ = chunk_limit;
    std::uint8_t xfixes_event_ = 0;  // 0 without XFixes
    UniqueFd wake_fd_;
    std::thread thread_;

    Mutex mutex_;
    std::vector<std::function<void()>> tasks_ GUARDED_BY(mutex_);
    std::vector<std::weak_ptr<Outcome>> waiting_ GUARDED_BY(mutex_);
    std::array<std::shared_ptr<const Content>, 2> owned_ GUARDED_BY(mutex_);  // CLIPBOARD, PRIMARY
    std::string lost_ GUARDED_BY(mutex_);
    bool stopping_ GUARDED_BY(mutex_) = false;

    std::array<std::atomic<std::uint64_t>, 2> changes_{};
    // The thread's alone:
    std::list<Taking> taking_;
    std::list<Transfer> transfers_;
};

}  // namespace

std::unique_ptr<Clipboard> create_x11_clipboard() {
    auto clipboard = std::make_unique<X11Clipboard>(create_x11_selection_reader());
    clipboard->start();
    return clipboard;
}

}  // namespace app_lib::platform
