/*
 * Connects to the X server to watch it and to send it input. The constructor selects substructure
 * events on the root, asks DAMAGE for the raw rectangles of every root repaint and loads the
 * keymap; then waitFor and drain pull queued events, each stamped with the time it was read, into
 * handle, which appends damage rectangles and keeps a map of top-level windows with their map
 * order. key, tap, motion and button send XTEST input, and foreignBox and coloursIn read root
 * pixels back. Window state and damage lists change only inside drain, so callers must keep
 * draining.
 */
#include "xclient.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace moxabench {

XClient::XClient()
{
    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        die("cannot open the display");
    screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    root = screen->root;
    const auto *damageExt = xcb_get_extension_data(c, &xcb_damage_id);
    if (!damageExt || !damageExt->present)
        die("no DAMAGE extension");
    // DAMAGE's event numbers start at the extension's first event, so the notify code is kept for
    // handle.
    damageEvent = damageExt->first_event + XCB_DAMAGE_NOTIFY;
    // The version queries must come before other DAMAGE and XTEST requests; the replies are taken
    // only so they are freed.
    platform::xcb::own(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    platform::xcb::own(xcb_test_get_version_reply(c, xcb_test_get_version(c, 2, 2), nullptr));
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_damage_damage_t damage = xcb_generate_id(c);
    // Raw rectangles report each drawn rectangle as it happens instead of one growing region,
    // which lets the target finder see the repaint's shape.
    xcb_damage_create(c, damage, root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    loadKeymap();
    xcb_flush(c);
}

bool XClient::waitFor(const std::function<bool()> &done, i64 timeoutNs, Child *child)
{
    const i64 deadline = nowNs() + timeoutNs;
    while (true) {
        drain(child);
        if (done())
            return true;
        const i64 left = deadline - nowNs();
        if (left <= 0)
            return false;
        // Without a child pipe the second entry is never looked at, since poll is then given a
        // count of 1.
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {child ? child->out : -1, POLLIN, 0}};
        // The timeout rounds up and is capped at 50 ms, so `done` is checked again even without
        // events: 3.4 ms left waits 4 ms, 0.2 ms waits 1 ms.
        poll(fds, child && child->out >= 0 ? 2 : 1, int(std::min<i64>(left / kMs + 1, 50)));
    }
}

void XClient::drain(Child *child)
{
    // Events are stamped as they are read, so the times are when this client saw them.
    while (const auto e = platform::xcb::own(xcb_poll_for_event(c)))
        handle(e.get(), nowNs());
    if (xcb_connection_has_error(c))
        die("lost the display");
    if (child && child->out >= 0) {
        char buf[256];
        ssize_t n;
        // Reads continue until read returns zero or less, appending everything to the child's
        // buffer.
        while ((n = read(child->out, buf, sizeof buf)) > 0)
            child->outBuffer.append(buf, std::size_t(n));
    }
}

std::optional<xcb_window_t> XClient::newWindow(i64 since) const
{
    std::optional<xcb_window_t> best;
    std::uint64_t order = 0;
    for (const auto &[id, w] : windows)
        if (w.mapped && !w.overrideRedirect && w.mappedAt >= since && w.mapOrder >= order) {
            best = id;
            order = w.mapOrder;
        }
    return best;
}

bool XClient::anyPopupMappedSince(i64 since) const
{
    for (const auto &[id, w] : windows)
        if (w.mapped && w.overrideRedirect && w.mappedAt >= since)
            return true;
    return false;
}

void XClient::key(std::uint32_t keysym, bool press)
{
    const auto code = keycodes.find(keysym);
    if (code == keycodes.end())
        die("no key code for a key the benchmark needs");
    // XCB_CURRENT_TIME has the server apply the fake event at once.
    xcb_test_fake_input(c, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code->second, XCB_CURRENT_TIME, XCB_NONE, 0,
                        0, 0);
}

void XClient::tap(std::uint32_t keysym, std::uint32_t modifier)
{
    // Modifier down, key down, key up, modifier up, then one flush sends the whole chord together.
    if (modifier)
        key(modifier, true);
    key(keysym, true);
    key(keysym, false);
    if (modifier)
        key(modifier, false);
    xcb_flush(c);
}

void XClient::motion(int x, int y)
{
    // Motion is absolute on the root, with coordinates cut to the protocol's 16 bits.
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, std::int16_t(x), std::int16_t(y), 0);
}

void XClient::button(bool press)
{
    // Detail 1 is the first pointer button.
    xcb_test_fake_input(c, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                        0);
}

std::optional<Rect> XClient::foreignBox(const Rect &r)
{
    const std::vector<std::uint32_t> pixels = platform::xcb::pixels(c, root, r.x, r.y, r.w, r.h);
    if (pixels.empty())
        return std::nullopt;
    const std::uint32_t *data = pixels.data();
    const std::size_t n = pixels.size();
    std::map<std::uint32_t, int> counts;
    for (std::size_t i = 0; i < n; ++i)
        ++counts[data[i] & 0xffffff];
    // The commonest colour is the background, the next the label's text;
    // the text's edges blend the two.
    std::vector<std::pair<int, std::uint32_t>> ranked;
    for (const auto &[colour, count] : counts)
        ranked.emplace_back(count, colour);
    // Sorting the pairs in reverse puts the commonest colour first; equal counts go to the higher
    // colour value.
    std::sort(ranked.rbegin(), ranked.rend());
    auto rgb = [](std::uint32_t c) {
        return std::array<double, 3>{double((c >> 16) & 255), double((c >> 8) & 255), double(c & 255)};
    };
    const auto bg = rgb(ranked[0].second);
    // With one colour the text colour is the background, and each pixel is measured from that
    // point alone.
    const auto fg = ranked.size() > 1 ? rgb(ranked[1].second) : bg;
    const std::array<double, 3> d{fg[0] - bg[0], fg[1] - bg[1], fg[2] - bg[2]};
    // Holding len2 at 1 or more avoids dividing by zero when background and text colours match.
    const double len2 = std::max(1.0, d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x) {
            const auto p = rgb(data[std::size_t(y) * std::size_t(r.w) + std::size_t(x)]);
            const std::array<double, 3> v{p[0] - bg[0], p[1] - bg[1], p[2] - bg[2]};
            // t places the pixel along the segment from background to text and `off` is its
            // distance from it; blends of the two lie near it. With black behind white text, a
            // pure red pixel gives t about 0.33 and off about 208, so it counts as foreign.
            const double t = std::clamp((v[0] * d[0] + v[1] * d[1] + v[2] * d[2]) / len2, 0.0, 1.0);
            const double off = std::sqrt((v[0] - t * d[0]) * (v[0] - t * d[0]) + (v[1] - t * d[1]) * (v[1] - t * d[1])
                                         + (v[2] - t * d[2]) * (v[2] - t * d[2]));
            if (off > 40) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
        }
    DEBUG("  foreign box %d,%d-%d,%d\n", x0, y0, x1, y1);
    // x1 still -1 means no pixel was more than 40 away.
    if (x1 < 0)
        return std::nullopt;
    // The bounds are inclusive, hence the +1, and the region's origin makes them absolute.
    return Rect{r.x + x0, r.y + y0, x1 - x0 + 1, y1 - y0 + 1};
}

std::size_t XClient::coloursIn(const Rect &r)
{
    const std::vector<std::uint32_t> pixels = platform::xcb::pixels(c, root, r.x, r.y, r.w, r.h);
    // All 32 bits are counted here, unlike in foreignBox.
    return std::set<std::uint32_t>(pixels.begin(), pixels.end()).size();
}

void XClient::focus(xcb_window_t w)
{
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
    xcb_flush(c);
}

void XClient::handle(xcb_generic_event_t *e, i64 t)
{
    // The top bit marks events sent by SendEvent; masking it lets those match too.
    const int type = e->response_type & 0x7f;
    if (type == damageEvent) {
        const auto *d = reinterpret_cast<xcb_damage_notify_event_t *>(e);
        DEBUG("%.3f damage %d,%d %dx%d\n", double(t) / 1e9, d->area.x, d->area.y, d->area.width, d->area.height);
        damages.push_back({t, {d->area.x, d->area.y, d->area.width, d->area.height}});
        return;
    }
    switch (type) {
    case XCB_CREATE_NOTIFY: {
        const auto *n = reinterpret_cast<xcb_create_notify_event_t *>(e);
        // Only children of the root, the top-level windows, are kept; they start unmapped with
        // order 0.
        if (n->parent == root)
            windows[n->window] = {{n->x, n->y, n->width, n->height}, bool(n->override_redirect), false, 0, 0};
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto *n = reinterpret_cast<xcb_configure_notify_event_t *>(e);
        if (auto w = windows.find(n->window); w != windows.end())
            w->second.r = {n->x, n->y, n->width, n->height};
        break;
    }
    case XCB_MAP_NOTIFY: {
        const auto *n = reinterpret_cast<xcb_map_notify_event_t *>(e);
        if (auto w = windows.find(n->window); w != windows.end()) {
            w->second.mapped = true;
            w->second.mappedAt = t;
            // The count only rises, which gives newWindow the latest mapping.
            w->second.mapOrder = ++mapCount;
            // The flag is taken again from the map event, since it may have changed since
            // creation.
            w->second.overrideRedirect = n->override_redirect;
            DEBUG("%.3f map %x %d,%d %dx%d%s\n", double(t) / 1e9, n->window, w->second.r.x, w->second.r.y,
                  w->second.r.w, w->second.r.h, n->override_redirect ? " popup" : "");
        }
        break;
    }
    case XCB_UNMAP_NOTIFY: {
        const auto *n = reinterpret_cast<xcb_unmap_notify_event_t *>(e);
        if (auto w = windows.find(n->window); w != windows.end()) {
            w->second.mapped = false;
            DEBUG("%.3f unmap %x\n", double(t) / 1e9, n->window);
        }
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto *n = reinterpret_cast<xcb_destroy_notify_event_t *>(e);
        // A destroyed window leaves the map but is recorded with its time in `destroyed`.
        windows.erase(n->window);
        destroyed.emplace_back(n->window, t);
        break;
    }
    default:
        break;
    }
}

void XClient::loadKeymap()
{
    const xcb_setup_t *setup = xcb_get_setup(c);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    const auto reply = platform::xcb::own(xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, std::uint8_t(count)), nullptr));
    if (!reply)
        die("no keyboard mapping");
    const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    for (int k = 0; k < count; ++k)
        for (int j = 0; j < reply->keysyms_per_keycode; ++j) {
            const xcb_keysym_t s = syms[k * reply->keysyms_per_keycode + j];
            // The first keycode met for a keysym is kept, so a keysym on several keys gets the
            // lowest.
            if (s && !keycodes.count(s))
                keycodes[s] = xcb_keycode_t(setup->min_keycode + k);
        }
}

} // namespace moxabench
