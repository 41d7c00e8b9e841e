#pragma once

#include <QString>

#include <chrono>
#include <functional>

class QWidget;

// Stand-in for the desktop shell's "execute": opening a document or a web
// address with whatever program the desktop associates with it.
namespace platform {

inline constexpr int SW_SHOWMAXIMIZED = 3;

// Told, with the reason in a few words, when a file cannot be shown: no
// opener could be started, or the opener ended with an error within
// kOpenerAtOnce, as one does that finds nothing to show the file with. An
// opener still running after that runs the viewer in the foreground, so the
// player has the file before them: however it ends later (a viewer closed
// with an error status, say), that is no failure, and it is not heard.
using ShellFailure = std::function<void(const QString &reason)>;
inline constexpr std::chrono::seconds kOpenerAtOnce{1};

struct ShellRequest {
    QWidget *window;
    QString verb;
    QString file;
    QString parameters;
    QString directory;
    int showCommand;
    ShellFailure failed;
};

// Hands a file or web address to the program the desktop associates with
// it, without waiting; an empty verb is the default action. Failures are
// silent unless `failed` is given.
void ShellExecute(QWidget *window, const QString &verb, const QString &file, const QString &parameters,
                  const QString &directory, int showCommand, ShellFailure failed = {});

// Tests replace the real launcher with a recorder; returns the previous handler. An empty function restores the real one.
using ShellHandler = std::function<void(const ShellRequest &)>;
ShellHandler setShellHandler(ShellHandler handler);

} // namespace platform
