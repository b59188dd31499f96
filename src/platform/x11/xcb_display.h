// A display connection through xcb and the atoms interned on it, shared by the selection reader and
// the selection owner; each keeps a connection of its own.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace app_lib::platform::x11 {

struct Free {
    void operator()(void* reply) const { std::free(reply); }
};
// A reply or an event of xcb's, which the caller frees.
template <class T>
using Reply = std::unique_ptr<T, Free>;

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using ConnectionHandle = std::unique_ptr<xcb_connection_t, Disconnect>;

// The display named by DISPLAY, its default screen's root, and the atoms interned so far.
class XcbDisplay {
public:
    static Result<std::unique_ptr<XcbDisplay>> open();

    xcb_connection_t* connection() const { return connection_.get(); }
    xcb_window_t root() const { return root_; }
    bool broken() const { return xcb_connection_has_error(connection_.get()) != 0; }

    Result<xcb_atom_t> atom(const std::string& name);
    // The atoms of `names`, asked for together.
    Result<std::vector<xcb_atom_t>> atoms(const std::vector<std::string>& names);
    // The names of `atoms`, asked for together; an atom the server does not know is left out.
    std::vector<std::string> names(const std::vector<xcb_atom_t>& atoms);

private:
    XcbDisplay(ConnectionHandle connection, xcb_window_t root) : connection_(std::move(connection)), root_(root) {}

    ConnectionHandle connection_;
    xcb_window_t root_;
    std::map<std::string, xcb_atom_t> atoms_;
    std::map<xcb_atom_t, std::string> names_;
};

}  // namespace app_lib::platform::x11
