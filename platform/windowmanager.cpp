#include "windowmanager.h"

#include "primaryscreen.h"
#include "screen.h"
#include "xcbsupport.h"

#include <QGuiApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <poll.h>

namespace platform {
namespace {

using namespace platform::xcb;

// How long a window manager may take to answer a frame request; one that
// does not answer leaves the window placed as if it had no frame.
constexpr std::chrono::milliseconds kFrameRequestWait{1000};

// A window manager that follows the desktop conventions names a check
// window of its own.
bool managerRunning(xcb_connection_t *c, xcb_window_t root)
{
    const xcb_atom_t check = internAtom(c, "_NET_SUPPORTING_WM_CHECK");
    const std::vector<std::uint32_t> owner = cardinals(c, root, check, XCB_ATOM_WINDOW);
    return !owner.empty() && cardinals(c, owner.front(), check, XCB_ATOM_WINDOW) == owner;
}

// Whether the root window names a manager's check window at all, asked on the
// toolkit's connection in two round trips (the window's root and the atom
// together, then the property). Without one there is no frame to ask about,
// and no reason to open a connection of our own and wait for five more
// answers before the window shows.
bool managerNamed(xcb_connection_t *c, xcb_window_t window)
{
    static constexpr char kCheck[] = "_NET_SUPPORTING_WM_CHECK";
    const xcb_get_geometry_cookie_t geometryAsked = xcb_get_geometry(c, window);
    const xcb_intern_atom_cookie_t checkAsked = xcb_intern_atom(c, true, sizeof kCheck - 1, kCheck);
    const auto geometry = own(xcb_get_geometry_reply(c, geometryAsked, nullptr));
    const auto check = own(xcb_intern_atom_reply(c, checkAsked, nullptr));
    if (!geometry || !check || check->atom == XCB_ATOM_NONE)
        return false;
    return !cardinals(c, geometry->root, check->atom, XCB_ATOM_WINDOW).empty();
}

// A manager that runs lists the frame request among what it supports.
bool answersFrameRequests(xcb_connection_t *c, xcb_window_t root)
{
    if (!managerRunning(c, root))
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

// How long a window manager may take to let go of a hidden window, or to
// frame a shown one; a manager slower than that is not waited for further.
constexpr std::chrono::milliseconds kManagerWait{1000};

// The window's id on the toolkit's connection, once everything the toolkit
// asked of the server about it has been done; none off X11, and none where
// no window manager is named, as there is then nobody to wait for.
std::optional<xcb_window_t> managedWindow(const QWidget *window)
{
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection() || QGuiApplication::platformName() != QLatin1String("xcb") || !window->isWindow()
        || !window->testAttribute(Qt::WA_WState_Created))
        return std::nullopt;
    const auto id = static_cast<xcb_window_t>(window->winId());
    if (!managerNamed(x11->connection(), id))
        return std::nullopt;
    return id;
}

// Watches a window's properties on a connection of our own, so that waiting
// for the window manager takes no events from the toolkit's.
class PropertyWatch
{
public:
    explicit PropertyWatch(xcb_window_t window)
        : connection(xcb_connect(nullptr, nullptr), &xcb_disconnect)
        , window(window)
    {
        xcb_connection_t *c = connection.get();
        if (xcb_connection_has_error(c))
            return;
        const auto geometry = own(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
        if (!geometry)
            return;
        root = geometry->root;
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c);
        managed = managerRunning(c, root);
    }

    // Whether a window manager is there to wait for.
    bool hasManager() const { return managed; }
    xcb_connection_t *c() const { return connection.get(); }
    xcb_window_t rootWindow() const { return root; }

    // The window's WM_STATE: 0 withdrawn (or none), 1 normal, 3 iconic.
    std::uint32_t state() const
    {
        const xcb_atom_t atom = internAtom(c(), "WM_STATE");
        const std::vector<std::uint32_t> v = cardinals(c(), window, atom, atom);
        return v.empty() ? 0 : v.front();
    }

    std::optional<QMargins> extents() const
    {
        return readExtents(c(), window, internAtom(c(), "_NET_FRAME_EXTENTS"));
    }

    bool maximised() const
    {
        const xcb_atom_t horizontal = internAtom(c(), "_NET_WM_STATE_MAXIMIZED_HORZ");
        const xcb_atom_t vertical = internAtom(c(), "_NET_WM_STATE_MAXIMIZED_VERT");
        for (const std::uint32_t atom : cardinals(c(), window, internAtom(c(), "_NET_WM_STATE"), XCB_ATOM_ATOM))
            if (atom == horizontal || atom == vertical)
                return true;
        return false;
    }

    // Asks the window manager to change the window's state, as a pager would.
    void sendState(bool add, const char *first, const char *second)
    {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = internAtom(c(), "_NET_WM_STATE");
        message.data.data32[0] = add ? 1 : 0;
        message.data.data32[1] = internAtom(c(), first);
        message.data.data32[2] = internAtom(c(), second);
        message.data.data32[3] = 1; // an application's request
        xcb_send_event(c(), false, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char *>(&message));
        xcb_flush(c());
    }

    // Waits until `done` holds, looking again at every property change.
    bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds wait = kManagerWait)
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + wait;
        pollfd fd{xcb_get_file_descriptor(c()), POLLIN, 0};
        while (!xcb_connection_has_error(c())) {
            if (done())
                return true;
            while (const auto event = own(xcb_poll_for_event(c()))) {
            }
            if (done())
                return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || poll(&fd, 1, int(left.count())) <= 0)
                return done();
        }
        return false;
    }

private:
    Connection connection;
    xcb_window_t window;
    xcb_window_t root = XCB_WINDOW_NONE;
    bool managed = false;
};

} // namespace

QMargins frameExtents(const QWidget *window)
{
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    const QMargins known(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    // Scaled, the toolkit knows the frame only in its own pixels, rounded:
    // the window manager is asked for the device pixels.
    const bool scaled = window->devicePixelRatio() != 1;
    if (!known.isNull() && !scaled)
        return known;
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection() || QGuiApplication::platformName() != QLatin1String("xcb") || !window->isWindow())
        return known;
    // The window must exist, with its size hints, before the window manager
    // can work out its frame; the round trips on the toolkit's connection
    // make sure the server has it.
    const auto id = static_cast<xcb_window_t>(window->winId());
    const QMargins knownInDevicePixels = scaled ? PrimaryScreen(window).toDevice(known) : known;
    if (!managerNamed(x11->connection(), id))
        return knownInDevicePixels;
    return askWindowManager(id).value_or(knownInDevicePixels);
}

void centreOnScreen(QWidget *window)
{
    centreOnScreen(window, frameExtents(window));
}

void waitUntilWithdrawn(const QWidget *window)
{
    const auto id = managedWindow(window);
    if (!id)
        return;
    PropertyWatch watch(*id);
    if (watch.hasManager())
        watch.waitUntil([&] { return watch.state() == 0; });
}

Framing waitUntilFramed(const QWidget *window)
{
    const auto id = managedWindow(window);
    if (!id)
        return {};
    PropertyWatch watch(*id);
    if (!watch.hasManager())
        return {};
    Framing framing;
    watch.waitUntil([&] { return watch.state() == 1 && (framing.frame = watch.extents()).has_value(); });
    if (!framing.frame || !watch.maximised())
        return framing;
    // Some managers maximise a window as large as the screen by themselves,
    // and take its side borders away: the window asked for no such thing.
    framing.maximised = true;
    watch.sendState(false, "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_MAXIMIZED_VERT");
    watch.waitUntil([&] { return !watch.maximised(); });
    framing.frame = watch.extents();
    return framing;
}

void setBorderIcons(QWidget *window, BorderIcons icons)
{
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection() || QGuiApplication::platformName() != QLatin1String("xcb") || !window->isWindow())
        return;
    // The Motif hints, which every manager reads: which functions the frame
    // offers and what it draws. Moving is always allowed; resizing and
    // maximising never (the frame is fixed).
    enum : std::uint32_t {
        kFunctions = 1,
        kDecorations = 2,
        kMove = 4,
        kMinimise = 8,
        kClose = 32,
        kBorder = 2,
        kTitle = 8,
        kMenu = 16,
        kMinimiseBox = 32,
    };
    std::uint32_t functions = kMove;
    std::uint32_t decorations = kBorder | kTitle;
    if (icons.systemMenu) {
        functions |= kClose;
        decorations |= kMenu;
    }
    if (icons.minimise) {
        functions |= kMinimise;
        decorations |= kMinimiseBox;
    }
    const std::uint32_t hints[5] = {kFunctions | kDecorations, functions, decorations, 0, 0};
    xcb_connection_t *c = x11->connection();
    const xcb_atom_t atom = internAtom(c, "_MOTIF_WM_HINTS");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), atom, atom, 32, 5,
                        hints);
    xcb_flush(c);
}

namespace {

// Takes back a minimise the window manager made on its own.
class MinimiseRefusal final : public QObject
{
public:
    explicit MinimiseRefusal(QWidget *window)
        : QObject(window)
        , window(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == window && event->type() == QEvent::WindowStateChange
            && (window->windowState() & Qt::WindowMinimized))
            // Once the toolkit has finished with the change it reports.
            QTimer::singleShot(0, window, [w = window] {
                if (w->isVisible() && (w->windowState() & Qt::WindowMinimized)) {
                    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
                    w->activateWindow();
                }
            });
        return false;
    }

private:
    QWidget *window;
};

} // namespace

void refuseMinimise(QWidget *window)
{
    new MinimiseRefusal(window);
}

void setDeviceGeometry(QWidget *window, const QRect &device)
{
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (window->devicePixelRatio() == 1 || !x11 || !x11->connection()
        || QGuiApplication::platformName() != QLatin1String("xcb") || !window->isWindow()
        || !window->testAttribute(Qt::WA_WState_Created))
        return;
    xcb_connection_t *c = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());
    // The size the frame is fixed at, as the toolkit gave it to the window
    // manager (flags, place, size, least size, largest size, resize steps,
    // ...), goes with it: the manager would hold the window to the old one,
    // and to sizes in steps of the scale.
    std::vector<std::uint32_t> hints = cardinals(c, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS);
    if (hints.size() >= 11) {
        hints[5] = hints[7] = std::uint32_t(device.width());
        hints[6] = hints[8] = std::uint32_t(device.height());
        hints[9] = hints[10] = 1;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                            std::uint32_t(hints.size()), hints.data());
    }
    const std::uint32_t values[4] = {std::uint32_t(device.x()), std::uint32_t(device.y()),
                                     std::uint32_t(device.width()), std::uint32_t(device.height())};
    xcb_configure_window(c, id,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH
                             | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    xcb_flush(c);
}

void centreOnceFramed(QWidget *window)
{
    if (const auto frame = waitUntilFramed(window).frame)
        centreOnScreen(window, *frame);
}

} // namespace platform
