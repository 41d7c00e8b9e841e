#pragma once

#include <QMargins>

#include <functional>

class QWidget;

namespace platform {

// Whether the X server DISPLAY names takes a connection.
bool x11DisplayAnswers();

// Puts a window's frame, given in device pixels as the window manager tells
// it, in the middle of the primary monitor.
void centreOnScreen(QWidget *window, const QMargins &frame);

// A monitor taken away (or moved) while the program runs may leave a shown
// window on no monitor at all: `placeAgain` then puts it back, on the
// primary monitor as it is then.
void keepOnAScreen(QWidget *window, std::function<void()> placeAgain);

} // namespace platform
