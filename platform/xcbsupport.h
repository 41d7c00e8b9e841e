#pragma once

// Small helpers for talking to the X server through xcb: connections and
// replies that free themselves, atoms by name, properties and pixels. Only
// xcb and the C++ library, and all inline, so that the tests' and the
// benchmark's own X clients use these very helpers without the toolkit.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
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
inline xcb_atom_t internAtom(xcb_connection_t *c, const char *name)
{
    const auto reply = own(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, false, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// A property's value of that type, at most `longs` 32-bit units of it; none
// if the window lacks it or has it with another type.
inline ReplyPtr<xcb_get_property_reply_t> property(xcb_connection_t *c, xcb_window_t window,
                                                   xcb_atom_t name, xcb_atom_t type,
                                                   std::uint32_t longs = 1024)
{
    auto reply = own(xcb_get_property_reply(c, xcb_get_property(c, false, window, name, type, 0, longs), nullptr));
    if (reply && reply->type != type)
        reply.reset();
    return reply;
}

// A property's 32-bit values.
inline std::vector<std::uint32_t> cardinals(xcb_connection_t *c, xcb_window_t window, xcb_atom_t name,
                                            xcb_atom_t type, std::uint32_t longs = 1024)
{
    const auto reply = property(c, window, name, type, longs);
    if (!reply || reply->format != 32)
        return {};
    const auto *values = static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

// A property's bytes, as a text property holds them.
inline std::string bytes(xcb_connection_t *c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                         std::uint32_t longs = 1024)
{
    const auto reply = property(c, window, name, type, longs);
    if (!reply || reply->format != 8)
        return {};
    return {static_cast<const char *>(xcb_get_property_value(reply.get())),
            std::size_t(xcb_get_property_value_length(reply.get()))};
}

// A rectangle of a window's (or the root's) pixels, a row after another, each
// pixel 0xXXRRGGBB; none on a screen of a depth other than 24 or 32, or
// where the server does not answer.
inline std::vector<std::uint32_t> pixels(xcb_connection_t *c, xcb_drawable_t drawable, int x, int y,
                                         int width, int height)
{
    const auto reply = own(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, std::int16_t(x), std::int16_t(y),
                      std::uint16_t(width), std::uint16_t(height), ~0u),
        nullptr));
    const std::size_t count = std::size_t(width) * std::size_t(height);
    if (!reply || (reply->depth != 24 && reply->depth != 32)
        || std::size_t(xcb_get_image_data_length(reply.get())) != count * 4)
        return {};
    std::vector<std::uint32_t> out(count);
    std::memcpy(out.data(), xcb_get_image_data(reply.get()), count * 4);
    return out;
}

} // namespace platform::xcb
