/*
 * Decides, before Qt starts, whether the game runs. answerArguments answers --help and --version,
 * and it rejects any other argument. displayAvailable and opensX11Display read DISPLAY,
 * WAYLAND_DISPLAY and QT_QPA_PLATFORM to tell whether a display can be reached. The message
 * builders give the text printed on stderr when it cannot.
 */
#include "startup.h"

#include "version.h"

namespace startup {

namespace {

std::string programName(const std::vector<std::string_view> &arguments)
{
    // The name is the part after the last slash: /usr/bin/moxabell gives moxabell. With no
    // arguments at all it is moxabell.
    std::string_view name = arguments.empty() ? std::string_view("moxabell") : arguments.front();
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    return std::string(name);
}

} // namespace

Answer answerArguments(const std::vector<std::string_view> &arguments)
{
    Answer answer;
    if (arguments.size() <= 1) {
        answer.startGame = true;
        return answer;
    }
    const std::string name = programName(arguments);
    if (arguments.size() == 2 && arguments[1] == "--version") {
        answer.standardOutput = MOXA_VERSION_TEXT "\n";
        return answer;
    }
    if (arguments.size() == 2 && arguments[1] == "--help") {
        answer.standardOutput = "Usage: " + name + " [--help | --version]\n"
            "Moxabell 2025, a reaction-time game: click the character as soon as it appears.\n"
            "The game takes no arguments and needs a display (X11 or Wayland).\n"
            "\n"
            "  --help     show this help and exit\n"
            "  --version  show the version and exit\n";
        return answer;
    }
    // --help or --version followed by more: the first of the rest is wrong.
    const bool answerable = arguments[1] == "--help" || arguments[1] == "--version";
    // Example: "moxabell --help x" reports x, while "moxabell foo bar" reports foo. The exit code
    // 2 stays apart from the 1 that main returns for a missing display.
    const std::string_view unexpected = answerable ? arguments[2] : arguments[1];
    answer.exitCode = 2;
    answer.standardError = name + ": unexpected argument '" + std::string(unexpected) +
                           "': the game takes none\nTry '" + name + " --help'.\n";
    return answer;
}

bool displayAvailable(std::string_view display, std::string_view waylandDisplay, std::string_view qpaPlatform)
{
    // Qt tries the platforms of the list in turn: one that can start will do.
    bool named = false;
    while (!qpaPlatform.empty()) {
        const auto end = qpaPlatform.find(';');
        std::string_view platform = qpaPlatform.substr(0, end);
        platform = platform.substr(0, platform.find(':')); // options such as "xcb:nograb"
        // Each pass takes one entry off the front: "wayland;xcb" is tried as wayland, then as xcb.
        // An empty entry between semicolons is skipped and does not count as named.
        qpaPlatform = end == std::string_view::npos ? std::string_view() : qpaPlatform.substr(end + 1);
        if (platform.empty())
            continue;
        named = true;
        // xcb needs DISPLAY and any name starting with wayland needs WAYLAND_DISPLAY. Any other
        // platform is taken as able to start without either.
        if (platform == "xcb" ? !display.empty()
                              : platform.starts_with("wayland") ? !waylandDisplay.empty() : true)
            return true;
    }
    // With no platform named, either variable set will do. When platforms are named and none can
    // start, the answer is no.
    return !named && (!display.empty() || !waylandDisplay.empty());
}

std::string noDisplayMessage(std::string_view program)
{
    // The command as it was typed, so that the advice can be pasted back.
    const std::string command(program.empty() ? std::string_view("moxabell") : program);
    // The prefix keeps only the last part of the path, while the advice repeats the command whole.
    return programName({command}) + ": no display: the game opens a window and needs an X11 or Wayland\n"
           "desktop (named by DISPLAY or WAYLAND_DISPLAY). To try it without one, run it under a\n"
           "virtual X server, which nobody can see or play: xvfb-run -a " + command + "\n";
}

bool opensX11Display(std::string_view display, std::string_view qpaPlatform)
{
    if (display.empty())
        return false;
    // Unset, the program itself asks for X11 whenever DISPLAY is set.
    while (!qpaPlatform.empty()) {
        const auto end = qpaPlatform.find(';');
        std::string_view platform = qpaPlatform.substr(0, end);
        platform = platform.substr(0, platform.find(':'));
        // Only the first named platform counts: "xcb;wayland" opens X11 and "wayland;xcb" does
        // not.
        if (!platform.empty())
            return platform == "xcb";
        qpaPlatform = end == std::string_view::npos ? std::string_view() : qpaPlatform.substr(end + 1);
    }
    return true;
}

std::string unreachableDisplayMessage(std::string_view program, std::string_view display)
{
    const std::string command(program.empty() ? std::string_view("moxabell") : program);
    return programName({command}) + ": cannot open display " + std::string(display) +
           ": no X server there takes a connection (a server that has ended, a\n"
           "forwarding that is gone, or a server that refuses this user)\n";
}

} // namespace startup
