#include "shell.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

platform::ShellHandler &handler()
{
    static platform::ShellHandler current;
    return current;
}

// What xdg-open's own exit statuses mean.
platform::OpenerFailure openerFailure(int status)
{
    using Kind = platform::OpenerFailure::Kind;
    switch (status) {
    case 2:
        return {Kind::FileNotFound, 0, {}};
    case 3:
        return {Kind::ToolMissing, 0, {}};
    case 4:
        return {Kind::NoProgram, 0, {}};
    default:
        return {Kind::ExitStatus, status, {}};
    }
}

// Started as the game's own child rather than detached, so that its exit
// status can be heard; in its own session, with the signals as a new
// program has them, as a detached start gives it. Output goes nowhere: the
// player is never shown an opener's report. When the game ends first, the
// opener and what it runs live on.
std::optional<pid_t> spawnOpener(const QString &opener, const QString &file, const QString &folder, int &error)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const QByteArray where = QFile::encodeName(folder);
    if (!where.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, where.constData());
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    const QByteArray program = QFile::encodeName(opener);
    const QByteArray argument = QFile::encodeName(file);
    char *const argv[] = {const_cast<char *>(program.constData()), const_cast<char *>(argument.constData()), nullptr};
    pid_t pid = 0;
    error = posix_spawn(&pid, program.constData(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return std::nullopt;
    return pid;
}

// Hears the opener's end: an error within kOpenerAtOnce is told; one still
// running then is showing the file, and its end is no failure. Whenever it
// ends, it is reaped, so that it never lingers as a zombie. Lives with the
// window that asked, or the application.
class OpenerWatch final : public QObject
{
public:
    OpenerWatch(QObject *owner, pid_t pid, platform::OpenerFailed failed)
        : QObject(owner)
        , m_pid(pid)
        , m_failed(std::move(failed))
    {
        // What the opener is doing when kOpenerAtOnce is up decides, not when
        // its end is heard, which a busy event loop may hear late.
        m_atOnce = new QTimer(this);
        m_atOnce->setSingleShot(true);
        connect(m_atOnce, &QTimer::timeout, this, &OpenerWatch::viewerShown);
        m_atOnce->start(platform::kOpenerAtOnce);
        // Through syscall(): Debian 12's C library declares pidfd_open
        // without C linkage.
        m_pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
        if (m_pidfd >= 0) {
            m_ended = new QSocketNotifier(qintptr(m_pidfd), QSocketNotifier::Read, this);
            connect(m_ended, &QSocketNotifier::activated, this, &OpenerWatch::check);
        } else {
            // A kernel without process descriptors: asked now and then.
            m_poll = new QTimer(this);
            connect(m_poll, &QTimer::timeout, this, &OpenerWatch::check);
            m_poll->start(100);
        }
    }
    ~OpenerWatch() override
    {
        if (m_pidfd >= 0)
            ::close(m_pidfd);
    }
    OpenerWatch(const OpenerWatch &) = delete;
    OpenerWatch &operator=(const OpenerWatch &) = delete;

private:
    // An opener that has ended by now is heard as any; one still running
    // shows the file.
    void viewerShown()
    {
        check();
        m_failed = {};
    }

    void check()
    {
        int status = 0;
        const pid_t ended = waitpid(m_pid, &status, WNOHANG);
        if (ended == 0 || (ended < 0 && errno == EINTR))
            return;
        if (m_ended)
            m_ended->setEnabled(false);
        if (m_poll)
            m_poll->stop();
        m_atOnce->stop();
        deleteLater();
        if (ended != m_pid || !m_failed)
            return;
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            m_failed(openerFailure(WEXITSTATUS(status)));
        else if (WIFSIGNALED(status))
            m_failed({platform::OpenerFailure::Kind::Signal, WTERMSIG(status), {}});
    }

    pid_t m_pid;
    int m_pidfd = -1;
    platform::OpenerFailed m_failed;
    QTimer *m_atOnce = nullptr;
    QSocketNotifier *m_ended = nullptr;
    QTimer *m_poll = nullptr;
};

// Every verb ends up as xdg-open's one action, "open": the desktop keeps no
// table of other verbs. Parameters go nowhere for the same reason; nothing
// passes any. The show command is dropped too: no Linux desktop lets one
// program ask another to open maximised, so the opened program decides.
void launch(const platform::ShellRequest &request)
{
    if (request.file.isEmpty())
        return;
    // A missing folder would make the start fail; the opened program then
    // simply inherits ours.
    const QString folder = QDir(request.directory).exists() ? request.directory : QString();

    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!xdgOpen.isEmpty()) {
        int error = 0;
        if (const auto pid = spawnOpener(xdgOpen, request.file, folder, error)) {
            QObject *owner = request.window ? static_cast<QObject *>(request.window) : QCoreApplication::instance();
            new OpenerWatch(owner, *pid, request.failed);
            return;
        }
        if (request.failed)
            request.failed({platform::OpenerFailure::Kind::CannotStart, 0,
                            QString::fromLocal8Bit(std::strerror(error))});
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromUserInput(request.file, folder, QUrl::AssumeLocalFile)) && request.failed)
        request.failed({platform::OpenerFailure::Kind::NoOpener, 0, {}});
}

} // namespace

namespace platform {

QString describe(const OpenerFailure &failure)
{
    switch (failure.kind) {
    case OpenerFailure::Kind::NoOpener:
        return QStringLiteral("the desktop has no opener (xdg-open) and no other way to open it");
    case OpenerFailure::Kind::CannotStart:
        return QStringLiteral("the desktop's opener (xdg-open) could not be started: %1").arg(failure.systemError);
    case OpenerFailure::Kind::FileNotFound:
        return QStringLiteral("the desktop's opener (xdg-open) did not find the file");
    case OpenerFailure::Kind::ToolMissing:
        return QStringLiteral("the desktop's opener (xdg-open) misses a program it needs");
    case OpenerFailure::Kind::NoProgram:
        return QStringLiteral("the desktop's opener (xdg-open) found no program that could open it");
    case OpenerFailure::Kind::ExitStatus:
        return QStringLiteral("the desktop's opener (xdg-open) ended with exit status %1").arg(failure.number);
    case OpenerFailure::Kind::Signal:
        return QStringLiteral("the desktop's opener (xdg-open) was ended by signal %1").arg(failure.number);
    }
    return {};
}

void ShellExecute(QWidget *window, const QString &verb, const QString &file, const QString &parameters,
                  const QString &directory, int showCommand, OpenerFailed failed)
{
    const ShellRequest request{window, verb, file, parameters, directory, showCommand, std::move(failed)};
    if (handler())
        handler()(request);
    else
        launch(request);
}

ShellHandler setShellHandler(ShellHandler replacement)
{
    return std::exchange(handler(), std::move(replacement));
}

} // namespace platform
