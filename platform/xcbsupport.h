#pragma once

// Small helpers for talking to the X server through xcb: connections and
// replies that free themselves, atoms by name, and 32-bit property values.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace platform::xcb {

using Connection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;

template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPtr<Reply> own(Reply *reply)
{
    return ReplyPtr<Reply>(reply, &std::free);
}

// The atom of that name, made if the server has none yet; none if the
// server does not answer.
xcb_atom_t internAtom(xcb_connection_t *c, const char *name);

// A property's 32-bit values, if the window has it with that type.
std::vector<std::uint32_t> cardinals(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property,
                                     xcb_atom_t type);

} // namespace platform::xcb
