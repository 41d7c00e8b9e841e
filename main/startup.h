#pragma once

#include <string>
#include <string_view>
#include <vector>

// What happens before the application object exists: the answer to the
// command line, and whether there is a display to open the window on. Pure
// functions of their inputs, so the tests reach them without a process.
namespace startup {

struct Answer {
    bool startGame = false;
    int exitCode = 0;        // when the game does not start
    std::string standardOutput;
    std::string standardError;
};

// The game takes no arguments; --help and --version answer and exit, as
// command-line programs on Linux do, and anything else is a usage error (2).
Answer answerArguments(const std::vector<std::string_view> &arguments);

// Qt's X11 and Wayland platforms abort without their display server; every
// other platform (offscreen, vnc, eglfs, ...) draws somewhere of its own.
// qpaPlatform is QT_QPA_PLATFORM, possibly a ';'-separated list; unset, Qt
// picks X11 or Wayland by what the session offers.
bool displayAvailable(std::string_view display, std::string_view waylandDisplay, std::string_view qpaPlatform);

// Whether Qt will open the X display DISPLAY names: QT_QPA_PLATFORM unset
// (the program prefers X11 where both are offered) or naming xcb first.
bool opensX11Display(std::string_view display, std::string_view qpaPlatform);

// Says which display could not be opened. Qt would abort there, with a core
// dump and advice to reinstall.
std::string unreachableDisplayMessage(std::string_view program, std::string_view display);

// Says that a display is needed and how to run the game without one.
std::string noDisplayMessage(std::string_view program);

} // namespace startup
