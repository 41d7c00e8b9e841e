#pragma once

class QWidget;

namespace platform {

// Without a window manager nobody gives a window the keyboard: not a window
// just shown, and not the window under a modal one that closes, so the game
// would not hear its shortcut keys until clicked. The application calls
// these as windows show and hide; under a manager they ask for what the
// manager does anyway.

// A window shown is given the keyboard, unless it asks not to be.
void giveKeyboardTo(QWidget *shown);

// When a modal window hides, the window under it gets the keyboard back.
void giveKeyboardBack(const QWidget *closing);

} // namespace platform
