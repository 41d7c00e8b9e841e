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
// kOpenerAtOnce. An opener that runs the opened program in the foreground
// may end much later, with whatever that program ends with; that is not
// heard.
using ShellFailure = std::function<void(const QString &reason)>;
inline constexpr std::chrono::seconds kOpenerAtOnce{10};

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
