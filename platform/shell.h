#pragma once

#include <QString>

#include <chrono>
#include <functional>

class QWidget;

// Stand-in for the desktop shell's "execute": opening a document or a web
// address with whatever program the desktop associates with it.
namespace platform {

inline constexpr int SW_SHOWMAXIMIZED = 3;

// Why a file could not be shown: no opener could be started, or the opener
// ended with an error within kOpenerAtOnce, as one does that finds nothing
// to show the file with. An opener still running after that runs the viewer
// in the foreground, so the player has the file before them: however it
// ends later (a viewer closed with an error status, say), that is no
// failure, and it is not heard.
struct OpenerFailure {
    enum class Kind {
        NoOpener,       // no xdg-open, and no other way to open a file
        CannotStart,    // xdg-open could not be started (systemError says why)
        FileNotFound,   // xdg-open's exit status 2
        ToolMissing,    // 3: xdg-open misses a program it needs
        NoProgram,      // 4: no program could open the file
        ExitStatus,     // any other exit status (number)
        Signal,         // ended by a signal (number)
    };
    Kind kind;
    int number = 0;
    QString systemError;
};
inline constexpr std::chrono::seconds kOpenerAtOnce{1};

// The reason in a few words of English.
QString describe(const OpenerFailure &failure);

using OpenerFailed = std::function<void(const OpenerFailure &)>;

struct ShellRequest {
    QWidget *window;
    QString verb;
    QString file;
    QString parameters;
    QString directory;
    int showCommand;
    OpenerFailed failed;
};

// Hands a file or web address to the program the desktop associates with
// it, without waiting; an empty verb is the default action. Failures are
// silent unless `failed` is given.
void ShellExecute(QWidget *window, const QString &verb, const QString &file, const QString &parameters,
                  const QString &directory, int showCommand, OpenerFailed failed = {});

// Tests replace the real launcher with a recorder; returns the previous handler. An empty function restores the real one.
using ShellHandler = std::function<void(const ShellRequest &)>;
ShellHandler setShellHandler(ShellHandler handler);

} // namespace platform
