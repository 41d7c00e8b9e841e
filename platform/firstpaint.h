#pragma once

#include <functional>

class QWidget;

namespace platform {

// Runs `then` once, after `window` has painted for the first time and that paint has reached the
// screen, so that work start-up can do without never holds the first picture back.
void afterFirstPaint(QWidget *window, std::function<void()> then);

// Lets the installed sound backend prepare once `window` has painted for the first time, so that
// start-up never waits for the sound server.
void prepareSoundAfterFirstPaint(QWidget *window);

} // namespace platform
