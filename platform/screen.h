#pragma once

#include <QMargins>
#include <QSize>

class QWidget;

namespace platform {

// The primary display's size in pixels.
QSize screenSize();

// The frame (title bar and borders) the window manager puts around a
// top-level window. Before the window is first shown the window manager is
// asked for it, so that a window can be placed by its outer size from the
// start; without a window manager there is no frame.
QMargins frameExtents(const QWidget *window);

// Puts a window's frame in the middle of the screen it is on.
void centreOnScreen(QWidget *window);

} // namespace platform
