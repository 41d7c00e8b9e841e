#pragma once

// An X client for the tests that drive the built program on a real X
// server: finds its windows, reads their places, properties and pixels, and
// waits on the server's events rather than for fixed times.

#include <QElapsedTimer>
#include <QByteArray>
#include <QImage>
#include <QMargins>
#include <QRect>
#include <QString>

#include "xcbsupport.h"

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <poll.h>

// Generous: the machine may be busy with other tests.
constexpr int kXWaitMs = 20000;

using platform::xcb::own;

// Hands every event the connection has to `take` until `done`, or the time
// is up; wakes on the server's events, and at the latest every tenth of a
// second.
inline bool pumpEvents(xcb_connection_t *c, const std::function<bool()> &done, int timeoutMs,
                       const std::function<void(const xcb_generic_event_t &)> &take)
{
    QElapsedTimer clock;
    clock.start();
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    for (;;) {
        while (const auto event = own(xcb_poll_for_event(c)))
            take(*event);
        if (done())
            return true;
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || xcb_connection_has_error(c))
            return false;
        poll(&fd, 1, int(std::min<qint64>(left, 100)));
    }
}


// The X server as a client sees it: windows, properties and pixels. Waiting
// wakes on the server's events (damage to the screen, windows mapped,
// properties changed), and at the latest every tenth of a second.
class XServer
{
public:
    // The display named, or DISPLAY's.
    explicit XServer(const char *displayName = nullptr)
        : c(xcb_connect(displayName, nullptr))
    {
        if (xcb_connection_has_error(c))
            return;
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        root = screen->root;
        screenSize = QSize(screen->width_in_pixels, screen->height_in_pixels);
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
        // Monitors set or made primary wake a wait too.
        if (own(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr)))
            xcb_randr_select_input(c, root,
                                   XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE
                                       | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
        if (own(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr))) {
            damage = xcb_generate_id(c);
            xcb_damage_create(c, damage, root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        }
        xcb_flush(c);
    }
    ~XServer() { xcb_disconnect(c); }
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    bool ok() const { return !xcb_connection_has_error(c); }
    QSize screen() const { return screenSize; }
    xcb_window_t rootWindow() const { return root; }
    xcb_connection_t *connection() const { return c; }

    xcb_atom_t atom(const char *name) const { return platform::xcb::internAtom(c, name); }

    std::vector<std::uint32_t> cardinals(xcb_window_t window, const char *property, xcb_atom_t type,
                                         std::uint32_t longs = 4096) const
    {
        return platform::xcb::cardinals(c, window, atom(property), type, longs);
    }

    // WM_CLASS: the instance name and the class, each ended by a zero byte.
    QByteArray windowClass(xcb_window_t window) const
    {
        return QByteArray::fromStdString(platform::xcb::bytes(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256));
    }

    QString name(xcb_window_t window) const
    {
        return QString::fromStdString(platform::xcb::bytes(c, window, atom("_NET_WM_NAME"), atom("UTF8_STRING")));
    }

    bool windowManagerRunning() const
    {
        const auto owner = cardinals(root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
        return !owner.empty() && cardinals(owner.front(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW) == owner;
    }

    // The managed windows under a window manager; without one, the mapped
    // windows at the top of the tree.
    std::vector<xcb_window_t> topLevels() const
    {
        const auto managed = cardinals(root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW);
        if (windowManagerRunning())
            return {managed.begin(), managed.end()};
        std::vector<xcb_window_t> windows;
        for (const xcb_window_t w : children())
            if (viewable(w) && !overrideRedirect(w))
                windows.push_back(w);
        return windows;
    }

    xcb_window_t findWindow(const QString &title) const
    {
        for (const xcb_window_t w : topLevels())
            if (name(w) == title && viewable(w))
                return w;
        return XCB_WINDOW_NONE;
    }

    xcb_window_t activeWindow() const
    {
        const auto active = cardinals(root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
        return active.empty() ? xcb_window_t(XCB_WINDOW_NONE) : active.front();
    }

    xcb_window_t inputFocus() const
    {
        const auto reply = own(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        return reply ? reply->focus : xcb_window_t(XCB_WINDOW_NONE);
    }

    // The window itself, without its frame, on the screen.
    QRect geometry(xcb_window_t window) const
    {
        const auto g = own(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
        const auto t = own(xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr));
        if (!g || !t)
            return {};
        return QRect(t->dst_x, t->dst_y, g->width, g->height);
    }

    QMargins frame(xcb_window_t window) const
    {
        const auto v = cardinals(window, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL);
        if (v.size() != 4)
            return {};
        return QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
    }

    QRect outer(xcb_window_t window) const { return geometry(window).marginsAdded(frame(window)); }

    // The menus: the program's windows that the window manager does not
    // manage (some managers keep frames and panels of their own so too).
    std::vector<QRect> popups() const
    {
        std::vector<QRect> rects;
        for (const xcb_window_t w : children())
            if (viewable(w) && overrideRedirect(w) && windowClass(w).startsWith("moxabell")) {
                // Windows kept out of sight (the toolkit keeps one) are no menus.
                const QRect r = geometry(w);
                if (r.intersects(QRect(QPoint(0, 0), screenSize)))
                    rects.push_back(r);
            }
        return rects;
    }

    // The whole screen, or one window's own pixels (which an X server that
    // keeps no picture of its root, as XWayland, still has); of a window
    // partly off the screen, the part on it.
    QImage grab(xcb_window_t window = XCB_WINDOW_NONE) const
    {
        QRect part(QPoint(0, 0), screenSize);
        QSize size = screenSize;
        if (window != XCB_WINDOW_NONE) {
            const QRect placed = geometry(window);
            size = placed.size();
            part = placed.intersected(QRect(QPoint(0, 0), screenSize)).translated(-placed.topLeft());
            if (part.isEmpty())
                return {};
        } else {
            window = root;
        }
        const std::vector<std::uint32_t> data
            = platform::xcb::pixels(c, window, part.x(), part.y(), part.width(), part.height());
        if (data.empty())
            return {};
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::black);
        for (int y = 0; y < part.height(); ++y)
            std::memcpy(image.scanLine(part.y() + y) + part.x() * 4, data.data() + y * part.width(),
                        std::size_t(part.width()) * 4);
        return image;
    }

    bool waitUntil(const std::function<bool()> &done, int timeoutMs = kXWaitMs)
    {
        return pumpEvents(c, done, timeoutMs, [this](const xcb_generic_event_t &) {
            if (damage) {
                xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE);
                xcb_flush(c);
            }
        });
    }

    xcb_window_t waitForWindow(const QString &title, bool active = true)
    {
        xcb_window_t found = XCB_WINDOW_NONE;
        waitUntil([&] {
            found = findWindow(title);
            return found != XCB_WINDOW_NONE && (!active || hasKeyboard(found));
        });
        return found;
    }

    // Under a window manager the active window; without one, the window
    // holding the input focus.
    bool hasKeyboard(xcb_window_t window) const
    {
        if (windowManagerRunning())
            return activeWindow() == window;
        return inputFocus() == window;
    }

    // Whether one of the RandR monitors is the primary one.
    bool primaryMonitorSet() const
    {
        const auto reply = own(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, true), nullptr));
        if (!reply)
            return false;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it))
            if (it.data->primary)
                return true;
        return false;
    }

    bool viewable(xcb_window_t window) const
    {
        const auto a = own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
        return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    }

private:
    std::vector<xcb_window_t> children() const
    {
        const auto tree = own(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
        if (!tree)
            return {};
        const xcb_window_t *w = xcb_query_tree_children(tree.get());
        return {w, w + xcb_query_tree_children_length(tree.get())};
    }

    bool overrideRedirect(xcb_window_t window) const
    {
        const auto a = own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
        return a && a->override_redirect;
    }

    xcb_connection_t *c;
    xcb_window_t root = XCB_WINDOW_NONE;
    QSize screenSize;
    xcb_damage_damage_t damage = 0;
};
