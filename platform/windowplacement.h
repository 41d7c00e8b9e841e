#pragma once

// Where a top-level window stands on the primary monitor, as the window asks
// for it: its client area centred by the frame, or the frame covering the
// monitor. The window manager has its say in between (a frame told only once
// the window is shown, a window maximised on the manager's own account), and
// this is where it is answered.

#include <QMargins>
#include <QRect>
#include <QSize>

#include <functional>

class QWidget;

namespace platform {

class PrimaryScreen;

class WindowPlacement
{
public:
    // `sizeWindow` gives the window the size, without its frame, that a
    // client area of `client` needs: the window knows what it adds (a menu
    // bar). The window must outlive this.
    WindowPlacement(QWidget *window, std::function<void(const QSize &client)> sizeWindow);

    // Hides the window, places it and shows it again, with the keyboard:
    // the client area of `client` with the frame centred on the monitor,
    // or the frame over the whole monitor.
    void showCentred(const QSize &client);
    void showOverScreen();
    // Puts the window where it was last asked to be, on the monitor as it is now.
    void placeAgain();

    // Left, top, width and height with the frame, as far as the desktop tells it.
    QRect outerBounds() const;

private:
    void showAsAsked();
    bool showPlaced();
    void setOuterBounds(const PrimaryScreen &screen, const QRect &deviceBounds);
    QMargins currentFrame();

    QWidget *window;
    std::function<void(const QSize &)> sizeWindow;
    QSize client;
    bool overScreen = false;
    // The window manager's frame around the window, in device pixels as the
    // manager tells it.
    QMargins frame;
    // The window manager maximises a window that comes as large as the
    // screen: over the screen it then comes smaller and is set right once
    // managed.
    bool overScreenComesShort = false;
};

} // namespace platform
