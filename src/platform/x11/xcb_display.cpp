/*
 * Opens an XCB connection on the default display and translates between atom names and atoms. Both
 * directions send all their requests before reading the first reply, so a list costs about one
 * round trip instead of one per entry. Answers are cached in two maps that later calls consult
 * first. Interning fails as a whole if one name fails, while the lookup of names leaves out what
 * it cannot resolve.
 */
#include "platform/x11/xcb_display.h"

#include <optional>

namespace app_lib::platform::x11 {

Result<std::unique_ptr<XcbDisplay>> XcbDisplay::open() {
    int screen_number = 0;
    ConnectionHandle connection(xcb_connect(nullptr, &screen_number));
    // xcb_connect never returns null; a failure shows only in the connection's error state.
    if (xcb_connection_has_error(connection.get()) != 0) return fail("cannot reach the X display");
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    // rem counts the screens left, this one included: screen 1 of 2 leaves rem at 1, while screen
    // 1 of 1 runs out at 0.
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return fail("the X display has no such screen");
    return std::unique_ptr<XcbDisplay>(new XcbDisplay(std::move(connection), screens.data->root));
}

Result<xcb_atom_t> XcbDisplay::atom(const std::string& name) {
    auto interned = atoms({name});
    if (!interned) return fail(interned.error());
    return interned->front();
}

Result<std::vector<xcb_atom_t>> XcbDisplay::atoms(const std::vector<std::string>& names) {
    std::vector<std::optional<xcb_intern_atom_cookie_t>> asked;
    asked.reserve(names.size());
    for (const std::string& name : names) {
        asked.push_back(atoms_.contains(name)
                            ? std::nullopt
                            : std::optional(xcb_intern_atom(connection(), 0, static_cast<std::uint16_t>(name.size()),
                                                            name.data())));
    }
    std::vector<xcb_atom_t> out;
    out.reserve(names.size());
    std::optional<std::string> missing;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (asked[i]) {
            Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection(), *asked[i], nullptr));
            if (!reply) {
                missing = missing.value_or(names[i]);
                // Goes on reading the remaining replies, so that none stays queued on the
                // connection and the atoms that did arrive are cached.
                continue;
            }
            atoms_.emplace(names[i], reply->atom);
            names_.emplace(reply->atom, names[i]);
        }
        if (!missing) out.push_back(atoms_.at(names[i]));
    }
    if (missing) return fail("the X server did not intern " + *missing);
    return out;
}

// The result keeps the order of the atoms but may be shorter, so its positions need not match
// theirs.
std::vector<std::string> XcbDisplay::names(const std::vector<xcb_atom_t>& atoms) {
    std::vector<std::optional<xcb_get_atom_name_cookie_t>> asked;
    asked.reserve(atoms.size());
    for (xcb_atom_t atom : atoms) {
        asked.push_back(names_.contains(atom) ? std::nullopt : std::optional(xcb_get_atom_name(connection(), atom)));
    }
    std::vector<std::string> out;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        if (asked[i]) {
            Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(connection(), *asked[i], nullptr));
            if (!reply) continue;
            // Fills only this direction: atoms() still asks the server for a name first learned
            // here.
            names_.emplace(atoms[i], std::string(xcb_get_atom_name_name(reply.get()),
                                                 static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get()))));
        }
        out.push_back(names_.at(atoms[i]));
    }
    return out;
}

}  // namespace app_lib::platform::x11
