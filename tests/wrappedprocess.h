#pragma once

// For tests that run a copy of the game in a process of its own, maybe under
// strace (which can hold it inside a system call of its choosing) or
// faketime: the copy itself, where it is held, and what it says.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QString>

#include <sys/types.h>

// The first child of a wrapper process: the program it runs.
inline pid_t wrappedChild(pid_t wrapper)
{
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(wrapper));
    if (wrapper <= 0 || !children.open(QIODevice::ReadOnly))
        return 0;
    return pid_t(children.readAll().trimmed().split(' ').value(0).toInt());
}

// Whether the process is inside the system call numbered number.
inline bool inSystemCall(pid_t pid, long number)
{
    QFile syscall(QStringLiteral("/proc/%1/syscall").arg(pid));
    return pid > 0 && syscall.open(QIODevice::ReadOnly) && syscall.readAll().split(' ').value(0).toLong() == number;
}

// The process's next line of output, or an empty one when it has none
// within 30 s.
inline QByteArray nextLineOf(QProcess &process)
{
    QDeadlineTimer deadline(30000);
    while (!process.canReadLine()) {
        if (deadline.hasExpired() || !process.waitForReadyRead(int(deadline.remainingTime())))
            return {};
    }
    return process.readLine().trimmed();
}
