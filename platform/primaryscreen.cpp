#include "primaryscreen.h"

#include "xcbsupport.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <xcb/randr.h>

#include <cmath>
#include <optional>

namespace platform {
namespace {

int scaled(int length, qreal factor)
{
    return int(std::lround(length * factor));
}

// The monitor's rectangle in device pixels as the X server has it. The
// toolkit gives it only divided by the scale and rounded, which at 1.5x
// leaves two device sizes to choose from. The toolkit's primary screen is
// the RandR monitor that starts where it does, the one marked primary if
// two start there.
std::optional<QRect> monitorFromServer(const QRect &logical)
{
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return std::nullopt;
    xcb_connection_t *c = x11->connection();
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const auto reply = xcb::own(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, screen->root, true), nullptr));
    if (!reply)
        return std::nullopt;
    std::optional<QRect> found;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t &m = *it.data;
        if (QPoint(m.x, m.y) != logical.topLeft())
            continue;
        if (!found || m.primary)
            found = QRect(m.x, m.y, m.width, m.height);
    }
    return found;
}

} // namespace

PrimaryScreen::PrimaryScreen(const QWidget *window)
    : scale(window->devicePixelRatio())
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect logical = screen ? screen->geometry() : QRect();
    // Unscaled, the two are the same: the X server is not asked.
    if (scale == 1) {
        deviceArea = logical;
        return;
    }
    deviceArea = monitorFromServer(logical).value_or(QRect(logical.topLeft(), toDevice(logical.size())));
}

QSize PrimaryScreen::toDevice(const QSize &size) const
{
    return {scaled(size.width(), scale), scaled(size.height(), scale)};
}

QMargins PrimaryScreen::toDevice(const QMargins &m) const
{
    return {scaled(m.left(), scale), scaled(m.top(), scale), scaled(m.right(), scale), scaled(m.bottom(), scale)};
}

QMargins PrimaryScreen::toLogical(const QMargins &m) const
{
    const qreal f = 1 / scale;
    return {scaled(m.left(), f), scaled(m.top(), f), scaled(m.right(), f), scaled(m.bottom(), f)};
}

QRect PrimaryScreen::toLogical(const QRect &device) const
{
    const qreal f = 1 / scale;
    const QPoint origin = deviceArea.topLeft();
    const QPoint offset = device.topLeft() - origin;
    return {origin + QPoint(scaled(offset.x(), f), scaled(offset.y(), f)),
            QSize(scaled(device.width(), f), scaled(device.height(), f))};
}

} // namespace platform
