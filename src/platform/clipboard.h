// The system clipboard and the X primary selection. Callable from any thread: the writes are served
// by a thread of the backend's own, the reads of what other programs offer run on the calling thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace app_lib::platform {

// CLIPBOARD is what Control+V pastes; PRIMARY what Shift+Insert pastes in xterm-like terminals.
enum class Selection { Clipboard, Primary };

// The place of `selection` in a backend's pair of per-selection slots: the clipboard's first.
inline std::size_t selection_index(Selection selection) { return selection == Selection::Primary ? 1 : 0; }

// The types a text goes by on the desktops' clipboards, its UTF-8 type first: a text is offered as
// each, and read from the first of them offered.
inline constexpr std::array<std::string_view, 5> text_types = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain",
                                                               "STRING", "TEXT"};

// One format a selection offers: its MIME type and its bytes.
struct ClipboardFormat {
    std::string type;
    std::string bytes;
    bool operator==(const ClipboardFormat&) const = default;
};

// Why a format's bytes were not read: it holds more than the reader keeps (read no further than
// that), or anything else.
enum class ReadError { TooLarge, Failed };
using ReadFailure = Failure<ReadError>;

// A read that failed for another reason than its size.
inline tl::unexpected<ReadFailure> read_failed(std::string text) {
    return tl::unexpected(ReadFailure{ReadError::Failed, std::move(text)});
}

// What a selection's owner, often another program, offers. The calls wait for the owner's answer
// on the calling thread, so no other thread waits meanwhile.
class SelectionReader {
public:
    virtual ~SelectionReader() = default;
    // The MIME types it offers, in the owner's order; none when it holds nothing.
    virtual Result<std::vector<std::string>> formats(Selection selection) = 0;
    // The bytes of one of them; past `limit` bytes the read ends as TooLarge.
    virtual tl::expected<std::string, ReadFailure> data(Selection selection, const std::string& type,
                                                        std::size_t limit) = 0;
};

// On the X display named by DISPLAY, through a connection of its own.
std::unique_ptr<SelectionReader> create_x11_selection_reader();

// Reads through its SelectionReader part on the calling thread; the rest may wait for the backend's
// thread.
class Clipboard : public SelectionReader {
public:
    // Fails when the clipboard cannot be reached at all.
    virtual Status open() = 0;
    // The text it holds; nullopt when it holds something else or nothing.
    virtual Result<std::optional<std::string>> text(Selection selection) = 0;
    virtual Status set_text(Selection selection, const std::string& text) = 0;
    // Offers exactly these formats; an empty list clears the selection.
    virtual Status set_formats(Selection selection, const std::vector<ClipboardFormat>& formats) = 0;
    // A count that moves on whenever the selection gets a new owner or content, this program's
    // writes included: equal counts mean the content read in between is still what it offers.
    virtual std::uint64_t changes(Selection selection) = 0;
};

// The X selections on the display named by DISPLAY, owned and served by a connection and a thread of
// its own; when the display cannot be reached, open() says why.
std::unique_ptr<Clipboard> create_x11_clipboard();

// The Wayland compositor's data-control protocols, which reach the selections from the background.
enum class DataControlProtocol {
    Wlr,  // zwlr_data_control_manager_v1: the primary selection from version 2
    Ext,  // ext_data_control_manager_v1
};

// The selections of the compositor of WAYLAND_DISPLAY through `protocol`, bound at `version` (the
// compositor's), over a connection and thread of its own; fails when the compositor or the seat
// cannot be reached.
Result<std::unique_ptr<Clipboard>> create_data_control_clipboard(DataControlProtocol protocol, std::uint32_t version);

}  // namespace app_lib::platform
