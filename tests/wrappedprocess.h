#pragma once

// For tests that run a copy of the game under strace (which can hold it
// inside a system call of its choosing) or faketime: the copy itself, and
// where it is held.

#include <QByteArray>
#include <QFile>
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
