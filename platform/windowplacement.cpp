#include "windowplacement.h"

#include "centring.h"
#include "primaryscreen.h"
#include "windowmanager.h"

#include <QWidget>

#include <utility>

namespace platform {
namespace {

// How much smaller than the screen a window over the whole screen comes under
// a manager that would maximise it.
constexpr int kShortOfScreen = 64;

} // namespace

WindowPlacement::WindowPlacement(QWidget *window, std::function<void(const QSize &client)> sizeWindow)
    : window(window)
    , sizeWindow(std::move(sizeWindow))
{
}

void WindowPlacement::showCentred(const QSize &size)
{
    client = size;
    overScreen = false;
    showAsAsked();
}

void WindowPlacement::showOverScreen()
{
    overScreen = true;
    showAsAsked();
}

void WindowPlacement::showAsAsked()
{
    // Hidden, the window has no frame to ask about: take it while shown.
    frame = currentFrame();
    // Some managers (xfwm4) maximise a window that comes as large as the
    // screen, and take its side borders away: it is shown once more, short
    // of the screen, and from then on every time, and gets its size once
    // managed.
    if (showPlaced() && overScreen && !overScreenComesShort) {
        overScreenComesShort = true;
        showPlaced();
    }
    // Without a window manager nobody else gives the shown window the keyboard.
    window->activateWindow();
    window->raise();
}

// Hides the window, sizes and places it and shows it again; whether the
// window manager maximised it on its own (which is taken back).
bool WindowPlacement::showPlaced()
{
    window->setVisible(false);
    waitUntilWithdrawn(window);
    placeAgain();
    // A manager that maximised the window on its own made the toolkit believe
    // so too; shown like that, the window would stay maximised.
    window->setWindowState(window->windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
    // Well short, as the frame that manager told while it had the window
    // maximised may be narrower than its own.
    const bool comesShort = overScreen && overScreenComesShort;
    if (comesShort)
        window->setFixedSize(window->width() - kShortOfScreen, window->height() - kShortOfScreen);
    window->setVisible(true);
    // A manager that could not tell the frame before the window was shown
    // tells it now: the window is placed again by it, and it is kept for the
    // next change.
    const Framing framing = waitUntilFramed(window);
    if (framing.frame) {
        frame = *framing.frame;
        placeAgain();
    } else if (comesShort) {
        placeAgain();
    }
    return framing.maximised;
}

// On the primary monitor, in the device pixels the window manager's frame is
// counted in, so that at any scale the frame is centred by the same rule.
void WindowPlacement::placeAgain()
{
    const PrimaryScreen screen(window);
    const QRect area = screen.device();
    if (overScreen) {
        setOuterBounds(screen, area);
        return;
    }
    sizeWindow(client);
    const QSize outer = screen.toDevice(window->size()).grownBy(frame);
    setOuterBounds(screen, QRect(area.topLeft()
                                     + QPoint(centredStart(area.width(), outer.width()),
                                              centredStart(area.height(), outer.height())),
                                 outer));
}

QRect WindowPlacement::outerBounds() const
{
    return window->geometry().marginsAdded(PrimaryScreen(window).toLogical(frame));
}

QMargins WindowPlacement::currentFrame()
{
    // A window the player cannot resize gets a thinner frame: the window
    // manager must know that before it is asked.
    window->setFixedSize(window->size());
    return frameExtents(window);
}

// Placed by the window itself rather than by its frame: before the first
// showing the toolkit does not know the frame yet, the window manager does.
void WindowPlacement::setOuterBounds(const PrimaryScreen &screen, const QRect &deviceBounds)
{
    const QRect deviceInner = deviceBounds.marginsRemoved(frame);
    const QRect inner = screen.toLogical(deviceInner);
    window->setFixedSize(inner.size());
    window->setGeometry(inner);
    setDeviceGeometry(window, deviceInner);
}

} // namespace platform
