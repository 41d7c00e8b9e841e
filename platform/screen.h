#pragma once

#include <QMargins>
#include <QSize>

class QWidget;

namespace platform {

// Whether the X server DISPLAY names takes a connection.
bool x11DisplayAnswers();

// The primary display's size in pixels.
QSize screenSize();

// Puts a window's frame, as given, in the middle of the screen it is on.
void centreOnScreen(QWidget *window, const QMargins &frame);

} // namespace platform
