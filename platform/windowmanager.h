#pragma once

// What the program asks of the window manager, and waits for, on X11: the
// frame around a window, its withdrawing and framing, its border icons.
// Without a window manager (or off X11) there is nobody to ask: no frame, no
// wait.

#include <QMargins>
#include <QRect>

#include <optional>

class QWidget;

namespace platform {

// The frame (title bar and borders) the window manager puts around a
// top-level window, in device pixels as the manager counts them. Before the
// window is first shown the window manager is asked for it, so that a window
// can be placed by its outer size from the start; without a window manager
// there is no frame.
QMargins frameExtents(const QWidget *window);

// Puts a window's frame in the middle of the primary monitor.
void centreOnScreen(QWidget *window);

// A window hidden must not be shown again before the window manager has let
// go of it (withdrawn it): a manager still busy with the old window may lose
// the new one, or keep the old place. Waits for that, a second at most; at
// once without a window manager.
void waitUntilWithdrawn(const QWidget *window);

// What the window manager made of a window just shown.
struct Framing {
    std::optional<QMargins> frame; // in device pixels; none without a window manager
    bool maximised = false;        // by the manager, on its own; taken back
};

// Waits, a second at most, until the window manager has framed a window just
// shown, and tells that frame; some managers tell it only then. A maximised
// state the manager put on the window by itself is taken back first.
Framing waitUntilFramed(const QWidget *window);

// The buttons of a fixed frame: the system menu with the close box, and the
// minimise box. Given to the window manager before the window is shown.
struct BorderIcons {
    bool systemMenu = false;
    bool minimise = false;
};
void setBorderIcons(QWidget *window, BorderIcons icons);

// For a window that has no minimise box, under managers that offer to
// minimise it anyway (KWin): a modal window minimised leaves the program
// waiting on a window the player may have no way to get back. Brings it back
// at once.
void refuseMinimise(QWidget *window);

// Scaled by a fraction, or with a frame of an odd width at 2x, the toolkit's
// whole pixels do not reach every device pixel: a window set to fill the
// screen would come a pixel short or over. Sets the window, already placed
// as near as the toolkit can, to exactly that place and size in device
// pixels on the X server; nothing unscaled or off X11.
void setDeviceGeometry(QWidget *window, const QRect &device);

// Centres a window just shown again once its frame is known: managers that
// do not tell the frame beforehand leave it placed as if it had none.
void centreOnceFramed(QWidget *window);

} // namespace platform
