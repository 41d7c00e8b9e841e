/*
 * Places windows on the monitors and tests for an X display. centreOnScreen sizes the frame in
 * device pixels through PrimaryScreen and converts the chosen spot back to logical coordinates.
 * keepOnAScreen re-checks on each monitor change and calls `placeAgain` when a shown window
 * touches no screen.
 */
#include "screen.h"

#include "centring.h"

#include "primaryscreen.h"
#include "xcbsupport.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace platform {

bool x11DisplayAnswers()
{
    const xcb::Connection connection(xcb_connect(nullptr, nullptr), &xcb_disconnect);
    return !xcb_connection_has_error(connection.get());
}

void centreOnScreen(QWidget *window, const QMargins &frame)
{
    const PrimaryScreen screen(window);
    const QRect area = screen.device();
    // An empty device area means no usable monitor, so the window stays where it is.
    if (area.isEmpty())
        return;
    const QRect inner = window->geometry();
    const QSize client = screen.toDevice(inner.size());
    const QSize outer = client.grownBy(frame);
    const QPoint topLeft(area.left() + centredStart(area.width(), outer.width()),
                         area.top() + centredStart(area.height(), outer.height()));
    // The frame's left and top are added back, so the client area, not the frame, is converted to
    // a logical position.
    const QPoint placed = screen.toLogical(QRect(topLeft + QPoint(frame.left(), frame.top()), client)).topLeft();
    // The size is kept in logical units; only the position can change.
    if (placed != inner.topLeft())
        window->setGeometry(QRect(placed, inner.size()));
}

namespace {

bool onSomeScreen(const QWidget *window)
{
    const QRect outer = window->frameGeometry();
    // Any overlap with any screen, even one pixel of the frame, counts as on a screen.
    for (const QScreen *screen : QGuiApplication::screens())
        if (screen->geometry().intersects(outer))
            return true;
    return false;
}

} // namespace

void keepOnAScreen(QWidget *window, std::function<void()> placeAgain)
{
    // Queued: the toolkit moves its windows to the screens that are left
    // before it has finished telling of the change.
    const auto check = [window, placeAgain = std::move(placeAgain)] {
        // With `window` as context, the queued check is dropped if the window is destroyed first.
        QTimer::singleShot(0, window, [window, placeAgain] {
            if (window->isVisible() && !onSomeScreen(window))
                placeAgain();
        });
    };
    QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, window, check);
    QObject::connect(qGuiApp, &QGuiApplication::primaryScreenChanged, window, check);
}

} // namespace platform
