#pragma once

// The primary monitor, on which every window of the program is placed, in
// the program's own (logical) pixels and in the device pixels the window
// manager counts in. A desktop scales the whole program by one factor, as
// it scales a program drawn for 96 dpi; the monitor's origin is the same in
// both, and only distances from it scale. The monitor need not start at
// (0,0): a player's primary monitor may stand right of another.

#include <QMargins>
#include <QRect>

class QWidget;

namespace platform {

class PrimaryScreen
{
public:
    // The primary monitor as it is now (monitors come and go while the
    // program runs), at the window's own scale.
    explicit PrimaryScreen(const QWidget *window);

    // Where it is and how large, in device pixels.
    QRect device() const { return deviceArea; }

    // Sizes as the toolkit rounds them.
    QSize toDevice(const QSize &size) const;
    QMargins toDevice(const QMargins &margins) const;
    QMargins toLogical(const QMargins &margins) const;
    // A place on the monitor: the top-left nearest to it, the size rounded.
    QRect toLogical(const QRect &device) const;

private:
    qreal scale = 1;
    QRect deviceArea;
};

} // namespace platform
