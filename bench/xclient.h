#pragma once

#include "benchsupport.h"
#include "child.h"
#include "xcbsupport.h"

#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace moxabench {

// The X side: an X client of its own that sees windows and damage and sends input.

struct Rect
{
    int x = 0, y = 0, w = 0, h = 0;
    bool intersects(const Rect &o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
    bool contains(const Rect &o) const { return o.x >= x && o.y >= y && o.x + o.w <= x + w && o.y + o.h <= y + h; }
};

struct Damage
{
    i64 t;
    Rect r;
};

struct Window
{
    Rect r;
    bool overrideRedirect = false;
    bool mapped = false;
    i64 mappedAt = 0;
    std::uint64_t mapOrder = 0;
};

class XClient
{
public:
    XClient();
    ~XClient() { xcb_disconnect(c); }

    // Handles events until `done` holds or the time is up; `extraFd` is read into `extra`.
    bool waitFor(const std::function<bool()> &done, i64 timeoutNs, Child *child = nullptr);

    void drain(Child *child = nullptr);

    // Newest mapped ordinary (not override-redirect) window mapped after `since`.
    std::optional<xcb_window_t> newWindow(i64 since) const;
    bool anyPopupMappedSince(i64 since) const;

    void key(std::uint32_t keysym, bool press);
    void tap(std::uint32_t keysym, std::uint32_t modifier = 0);
    void motion(int x, int y);
    void button(bool press);
    void flush() { xcb_flush(c); }
    // The box around the pixels that are neither the area's commonest colour
    // nor a shade of it (text drawn on it).
    std::optional<Rect> foreignBox(const Rect &r);
    std::size_t coloursIn(const Rect &r);
    // With no window manager nobody gives a window the focus, and Qt takes
    // shortcuts only in an active window.
    void focus(xcb_window_t w);
    void sync() { platform::xcb::own(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

    std::map<xcb_window_t, Window> windows;
    std::vector<Damage> damages;
    std::vector<std::pair<xcb_window_t, i64>> destroyed;

private:
    void handle(xcb_generic_event_t *e, i64 t);
    void loadKeymap();

    xcb_connection_t *c = nullptr;
    xcb_screen_t *screen = nullptr;
    xcb_window_t root = 0;
    int damageEvent = 0;
    std::uint64_t mapCount = 0;
    std::map<xcb_keysym_t, xcb_keycode_t> keycodes;
};

constexpr std::uint32_t kF2 = 0xffbf, kCtrl = 0xffe3, kAlt = 0xffe9, kReturn = 0xff0d;

} // namespace moxabench
