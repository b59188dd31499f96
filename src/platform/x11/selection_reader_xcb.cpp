// Reads the X selections on a connection of its own, on the calling thread: no toolkit thread waits
// for the owner, and a format is read no further than the caller keeps (ICCCM's INCR transfers
// chunk by chunk, each checked against the limit as it comes).
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "base/mutex.h"
#include "platform/clipboard.h"
#include "platform/x11/xcb_display.h"

namespace app_lib::platform {
namespace {

// How long an owner may take for each answer (the conversion, every chunk of a transfer).
constexpr std::chrono::seconds answer_time{5};
// TARGETS lists a few dozen atoms; more than this is no list of formats.
constexpr std::size_t targets_limit = 64 * 1024;

using x11::Reply;
using x11::XcbDisplay;

tl::unexpected<ReadFailure> too_large(std::string text) {
    return tl::unexpected(ReadFailure{ReadError::TooLarge, std::move(text)});
}

using Clock = std::chrono::steady_clock;

// One conversion: a window of its own receives the owner's answer in a property and goes with
// the read, so that an owner still writing an abandoned transfer reaches nobody's property.
class Request {
public:
    Request(XcbDisplay& display, xcb_atom_t property) : display_(display), property_(property) {
        xcb_connection_t* c = display.connection();
        window_ = xcb_generate_id(c);
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, display.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    }
    ~Request() {
        xcb_destroy_window(display_.connection(), window_);
        xcb_flush(display_.connection());
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // Asks the selection's owner for `target`; false when it refuses or nothing owns the selection.
    Result<bool> convert(xcb_atom_t selection, xcb_atom_t target, const std::string& what) {
        xcb_convert_selection(display_.connection(), window_, selection, target, property_, XCB_CURRENT_TIME);
        xcb_flush(display_.connection());
        bool converted = false;
        auto answered = wait_for(what, [&](const xcb_generic_event_t& event) {
            if ((event.response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
            const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(event);
            if (notify.requestor != window_ || notify.selection != selection) return false;
            converted = notify.property != XCB_NONE;
            return true;
        });
        if (!answered) return fail(answered.error());
        return converted;
    }

    // The answer's bytes, read no further than `limit`.
    tl::expected<std::string, ReadFailure> read(xcb_atom_t incr, std::size_t limit, const std::string& what) {
        auto head = property(false, 0);
        if (!head) return read_failed(head.error());
        if ((*head)->type == incr) return read_incrementally(**head, limit, what);
        const std::size_t size = (*head)->bytes_after;
        if (size > limit) return too_large(fmt::format("{} bytes", size));
        auto whole = property(true, size);
        if (!whole) return read_failed(whole.error());
        return value_of(**whole);
    }

private:
    // ICCCM's INCR: deleting the property asks for the next chunk; an empty chunk ends the transfer.
    // The INCR value, where the owner gives one, is a lower bound of the size.
    tl::expected<std::string, ReadFailure> read_incrementally(const xcb_get_property_reply_t& head, std::size_t limit,
                                                              const std::string& what) {
        if (head.bytes_after >= 4) {
            auto announced = property(false, 4);
            if (!announced) return read_failed(announced.error());
            if (xcb_get_property_value_length(announced->get()) == 4) {
                std::uint32_t size = 0;
                std::memcpy(&size, xcb_get_property_value(announced->get()), sizeof size);
                if (size > limit) return too_large(fmt::format("{} bytes or more", size));
            }
        }
        std::string bytes;
        xcb_delete_property(display_.connection(), window_, property_);
        xcb_flush(display_.connection());
        while (true) {
            auto chunk_came = wait_for(what, [&](const xcb_generic_event_t& event) {
                if ((event.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
                const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
                return notify.window == window_ && notify.atom == property_ && notify.state == XCB_PROPERTY_NEW_VALUE;
            });
            if (!chunk_came) return read_failed(chunk_came.error());
            auto size = property(false, 0);
            if (!size) return read_failed(size.error());
            const std::size_t chunk = (*size)->bytes_after;
            if (chunk > limit - bytes.size()) return too_large(fmt::format("more than {} bytes", limit));
            auto next = property(true, chunk);  // its deletion asks for the next chunk
            if (!next) return read_failed(next.error());
            if (chunk == 0) return bytes;
            bytes += value_of(**next);
        }
    }

    // The property's value from its start, `bytes` of it (0 asks only for its type and size).
    Result<Reply<xcb_get_property_reply_t>> property(bool remove, std::size_t bytes) {
        const auto words = static_cast<std::uint32_t>((bytes + 3) / 4);
        Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(display_.connection(),
                                   xcb_get_property(display_.connection(), remove ? 1 : 0, window_, property_,
                                                    XCB_GET_PROPERTY_TYPE_ANY, 0, words),
                                   nullptr));
        if (!reply) return fail("the X server did not give the answer's property");
        return reply;
    }

    static std::string value_of(const xcb_get_property_reply_t& reply) {
        const auto length = static_cast<std::size_t>(xcb_get_property_value_length(&reply));
        return {static_cast<const char*>(xcb_get_property_value(&reply)), length};
    }

    // Handles the connection's events until `matches` takes one, for at most the answer time.
    template <class Matches>
    Status wait_for(const std::string& what, Matches matches) {
        xcb_connection_t* c = display_.connection();
        const Clock::time_point deadline = Clock::now() + answer_time;
        while (true) {
            while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
                if (matches(*event)) return {};
            }
            if (xcb_connection_has_error(c) != 0) return fail("the X connection broke");
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return fail(fmt::format("the owner gave no {} within {} s", what, answer_time.count()));
            }
            pollfd ready{xcb_get_file_descriptor(c), POLLIN, 0};
            (void)::poll(&ready, 1, static_cast<int>(left.count()));
        }
    }

    XcbDisplay& display_;
    xcb_atom_t property_;
    xcb_window_t window_ = 0;
};

// The X target a MIME type is read from: text as UTF8_STRING, which every text owner offers.
std::string target_of(const std::string& type) { return type == "text/plain" ? "UTF8_STRING" : type; }

// The formats worth keeping, as MIME types: UTF8_STRING stands for text/plain; the selection's own
// targets (TARGETS, TIMESTAMP, MULTIPLE, the other text aliases) and Qt's stand-in for a decoded
// image, which it makes from the image formats beside it, are left out.
std::vector<std::string> mime_types(const std::vector<std::string>& targets) {
    std::vector<std::string> types;
    for (const std::string& target : targets) {
        std::string type = target == "UTF8_STRING" ? "text/plain" : target;
        if (type.find('/') == std::string::npos || type == "application/x-qt-image") continue;
        if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(std::move(type));
    }
    return types;
}

class X11SelectionReader final : public SelectionReader {
public:
    Result<std::vector<std::string>> formats(Selection selection) override {
        MutexLock turn(turn_);
        auto display = connected();
        if (!display) return fail(display.error());
        auto targets = transfer(**display, selection, "TARGETS", targets_limit);
        if (!targets) return fail(targets.error().text);
        if (!*targets) return std::vector<std::string>();
        std::vector<xcb_atom_t> atoms(targets->value().size() / sizeof(xcb_atom_t));
        std::memcpy(atoms.data(), targets->value().data(), atoms.size() * sizeof(xcb_atom_t));
        return mime_types((*display)->names(atoms));
    }

    tl::expected<std::string, ReadFailure> data(Selection selection, const std::string& type,
                                                std::size_t limit) override {
        MutexLock turn(turn_);
        auto display = connected();
        if (!display) return read_failed(display.error());
        auto bytes = transfer(**display, selection, target_of(type), limit);
        if (bytes && !*bytes && target_of(type) != type) bytes = transfer(**display, selection, type, limit);
        if (!bytes) return tl::unexpected(std::move(bytes.error()));
        if (!*bytes) return read_failed(type + " is no longer offered");
        return std::move(**bytes);
    }

private:
    // The display, connected again after a broken connection.
    Result<XcbDisplay*> connected() REQUIRES(turn_) {
        if (display_ && display_->broken()) display_.reset();
        if (!display_) {
            auto opened = XcbDisplay::open();
            if (!opened) return fail(opened.error());
            display_ = std::move(*opened);
        }
        return display_.get();
    }

    // The owner's answer for `target`; nullopt when it has none (or nothing owns the selection).
    static tl::expected<std::optional<std::string>, ReadFailure> transfer(XcbDisplay& display, Selection selection,
                                                                          const std::string& target,
                                                                          std::size_t limit) {
        auto selection_atom = display.atom(selection == Selection::Primary ? "PRIMARY" : "CLIPBOARD");
        auto target_atom = display.atom(target);
        auto property = display.atom("BRANSEL_SELECTION");
        auto incr = display.atom("INCR");
        for (const auto* atom : {&selection_atom, &target_atom, &property, &incr}) {
            if (!*atom) return read_failed(atom->error());
        }
        Request request(display, *property);
        auto converted = request.convert(*selection_atom, *target_atom, target);
        if (!converted) return read_failed(converted.error());
        if (!*converted) return std::nullopt;
        auto bytes = request.read(*incr, limit, target);
        if (!bytes) return tl::unexpected(std::move(bytes.error()));
        return std::move(*bytes);
    }

    Mutex turn_;
    std::unique_ptr<XcbDisplay> display_ GUARDED_BY(turn_);
};

}  // namespace

std::unique_ptr<SelectionReader> create_x11_selection_reader() { return std::make_unique<X11SelectionReader>(); }

}  // namespace app_lib::platform
