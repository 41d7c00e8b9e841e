/*
 * Out-of-line xcb helpers: an atom found by name, and a window property read as 32-bit values.
 * Each reply goes through own() and is freed when the function returns. Where the server gives no
 * reply, the result is XCB_ATOM_NONE or an empty vector.
 */
#include "xcbsupport.h"

#include <cstring>

namespace platform::xcb {

xcb_atom_t internAtom(xcb_connection_t *c, const char *name)
{
    // With only_if_exists false, the server makes the atom if it has none yet.
    const auto reply = own(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, false, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::vector<std::uint32_t> cardinals(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property,
                                     xcb_atom_t type)
{
    // Reads from offset 0, at most 1024 32-bit units, without deleting the property.
    const auto reply = own(xcb_get_property_reply(
        c, xcb_get_property(c, false, window, property, type, 0, 1024), nullptr));
    if (!reply || reply->format != 32 || reply->type != type)
        return {};
    const auto *values = static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
    // The value length counts bytes, so dividing by 4 gives the values: 16 bytes make 4 cardinals.
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

} // namespace platform::xcb
