#include "screen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <poll.h>

namespace platform {
namespace {

// How long a window manager may take to answer a frame request; one that
// does not answer leaves the window placed as if it had no frame.
constexpr std::chrono::milliseconds kFrameRequestWait{1000};

template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPtr<Reply> own(Reply *reply)
{
    return ReplyPtr<Reply>(reply, &std::free);
}

xcb_atom_t internAtom(xcb_connection_t *c, const char *name)
{
    const auto reply = own(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, false, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::vector<std::uint32_t> cardinals(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property,
                                     xcb_atom_t type)
{
    const auto reply = own(xcb_get_property_reply(
        c, xcb_get_property(c, false, window, property, type, 0, 1024), nullptr));
    if (!reply || reply->format != 32 || reply->type != type)
        return {};
    const auto *values = static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

// A window manager that follows the desktop conventions names a check
// window of its own, and lists the frame request among what it supports.
bool answersFrameRequests(xcb_connection_t *c, xcb_window_t root)
{
    const xcb_atom_t check = internAtom(c, "_NET_SUPPORTING_WM_CHECK");
    const std::vector<std::uint32_t> owner = cardinals(c, root, check, XCB_ATOM_WINDOW);
    if (owner.empty() || cardinals(c, owner.front(), check, XCB_ATOM_WINDOW) != owner)
        return false;
    const xcb_atom_t request = internAtom(c, "_NET_REQUEST_FRAME_EXTENTS");
    for (const std::uint32_t atom : cardinals(c, root, internAtom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM))
        if (atom == request)
            return true;
    return false;
}

std::optional<QMargins> readExtents(xcb_connection_t *c, xcb_window_t window, xcb_atom_t extents)
{
    const std::vector<std::uint32_t> v = cardinals(c, window, extents, XCB_ATOM_CARDINAL);
    if (v.size() != 4)
        return std::nullopt;
    // Stored as left, right, top, bottom.
    return QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
}

// Asks the window manager on a connection of our own, so that waiting for
// its answer takes no events from the toolkit's.
std::optional<QMargins> askWindowManager(xcb_window_t window)
{
    using Connection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;
    const Connection connection(xcb_connect(nullptr, nullptr), &xcb_disconnect);
    xcb_connection_t *c = connection.get();
    if (xcb_connection_has_error(c))
        return std::nullopt;
    const auto geometry = own(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    if (!geometry || !answersFrameRequests(c, geometry->root))
        return std::nullopt;

    const xcb_atom_t extents = internAtom(c, "_NET_FRAME_EXTENTS");
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
    if (const auto known = readExtents(c, window, extents))
        return known;

    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = window;
    request.type = internAtom(c, "_NET_REQUEST_FRAME_EXTENTS");
    const auto ask = [&] {
        xcb_send_event(c, false, geometry->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char *>(&request));
        xcb_flush(c);
    };
    ask();

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + kFrameRequestWait;
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    while (!xcb_connection_has_error(c)) {
        while (const auto event = own(xcb_poll_for_event(c))) {
            if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                continue;
            const auto *change = reinterpret_cast<const xcb_property_notify_event_t *>(event.get());
            if (change->atom != extents)
                continue;
            if (const auto answer = readExtents(c, window, extents))
                return answer;
            // A window just hidden may still have been managed when asked;
            // letting it go, the window manager takes the frame away.
            ask();
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || poll(&fd, 1, int(left.count())) <= 0)
            break;
    }
    return std::nullopt;
}

} // namespace

QSize screenSize()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize();
}

QMargins frameExtents(const QWidget *window)
{
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    const QMargins known(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    if (!known.isNull())
        return known;
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection() || QGuiApplication::platformName() != QLatin1String("xcb") || !window->isWindow())
        return known;
    // The window must exist, with its size hints, before the window manager
    // can work out its frame; a round trip makes sure the server has it.
    const auto id = static_cast<xcb_window_t>(window->winId());
    xcb_connection_t *toolkit = x11->connection();
    std::free(xcb_get_input_focus_reply(toolkit, xcb_get_input_focus(toolkit), nullptr));
    return askWindowManager(id).value_or(known);
}

void centreOnScreen(QWidget *window)
{
    const QScreen *screen = window->screen();
    if (!screen)
        return;
    const QMargins frame = frameExtents(window);
    QRect outer = window->geometry().marginsAdded(frame);
    outer.moveCenter(screen->geometry().center());
    window->setGeometry(outer.marginsRemoved(frame));
}

} // namespace platform
