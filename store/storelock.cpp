#include "storelock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSysInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Attempts that find the file replaced under them; more than this means
// something keeps replacing it, and waiting on it is no use.
constexpr int kMaxAgain = 100;

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the name at path, not followed, is still the file fd has open.
bool stillAt(int fd, const QByteArray &path)
{
    struct stat open {};
    struct stat named {};
    return fstat(fd, &open) == 0 && lstat(path.constData(), &named) == 0 && sameFile(open, named);
}

QByteArray bootId()
{
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

QByteArray ownerRecord()
{
    return QByteArray::number(qint64(getpid())) + '\n' + QCoreApplication::applicationName().toUtf8() + '\n'
        + QSysInfo::machineHostName().toUtf8() + '\n' + bootId() + '\n';
}

void writeOwner(int fd)
{
    const QByteArray owner = ownerRecord();
    if (ftruncate(fd, 0) == 0)
        (void)!pwrite(fd, owner.constData(), size_t(owner.size()), 0);
}

QByteArray recordOf(int fd)
{
    QByteArray bytes(512, Qt::Uninitialized);
    const ssize_t n = pread(fd, bytes.data(), size_t(bytes.size()), 0);
    return n > 0 ? bytes.left(n) : QByteArray();
}

// The state letter of a process of this machine's, as /proc tells it; 0
// when there is no such process.
char processState(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && close + 2 < text.size() ? text[close + 2] : 0;
}

} // namespace

StoreLock::StoreLock(const QString &path)
    : m_path(QFile::encodeName(path))
{
}

StoreLock::~StoreLock()
{
    unlock();
}

bool StoreLock::ownerHung(int fd)
{
    struct stat st {};
    fstat(fd, &st);
    const QByteArray record = recordOf(fd);
    if (!m_watch.clock.isValid() || m_watch.inode != st.st_ino || m_watch.record != record) {
        m_watch = {};
        m_watch.inode = st.st_ino;
        m_watch.record = record;
        m_watch.clock.start();
    }
    // An owner that leaves its record as it is for longer than any save
    // takes, by this copy's own clock: whatever clocks say elsewhere.
    if (std::chrono::milliseconds(m_watch.clock.elapsed()) > kStaleAfter)
        return true;
    // One of this machine's, since its last start: its process tells.
    const QList<QByteArray> lines = record.split('\n');
    if (lines.size() < 4 || lines[2] != QSysInfo::machineHostName().toUtf8() || lines[3].isEmpty()
        || lines[3] != bootId())
        return false;
    const char state = processState(lines[0].toLongLong());
    if (state == 0 || state == 'Z' || state == 'X')
        return true; // gone, and whoever holds the file now inherited it
    // Stopped (a debugger, Ctrl+Z, a tracer holding it in a call) at every
    // look for a while: it cannot finish its save until someone lets it go.
    if (state != 'T' && state != 't') {
        m_watch.stopped.invalidate();
        return false;
    }
    if (!m_watch.stopped.isValid())
        m_watch.stopped.start();
    return std::chrono::milliseconds(m_watch.stopped.elapsed()) >= kStoppedFor;
}

StoreLock::Result StoreLock::lock(std::chrono::milliseconds wait,
                                  const std::function<void(std::chrono::milliseconds)> &whileWaiting)
{
    m_watch = {};
    QElapsedTimer clock;
    clock.start();
    int again = 0;
    auto pause = std::chrono::milliseconds(5);
    for (;;) {
        switch (tryOnce()) {
        case Attempt::Locked:
            return Result::Locked;
        case Attempt::Refused:
            return Result::Refused;
        case Attempt::Unavailable:
            return Result::Unavailable;
        case Attempt::Again:
            if (++again > kMaxAgain)
                return Result::Busy;
            continue;
        case Attempt::Busy:
            break;
        }
        const auto waited = std::chrono::milliseconds(clock.elapsed());
        const auto left = wait - waited;
        if (left <= std::chrono::milliseconds::zero())
            return Result::Busy;
        if (whileWaiting)
            whileWaiting(waited);
        QThread::msleep(std::min(pause, left).count());
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

StoreLock::Attempt StoreLock::tryOnce()
{
    // Never through a link, and never waiting on a pipe or a device.
    constexpr int kOpenFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    bool readOnly = false;
    int fd = open(m_path.constData(), O_RDWR | O_CREAT | kOpenFlags, 0644);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        // Someone else's file, or a read-only folder: the kernel lock works
        // on a file opened for reading all the same.
        readOnly = true;
        fd = open(m_path.constData(), O_RDONLY | kOpenFlags);
    }
    if (fd < 0) {
        switch (errno) {
        case EINTR:
            return Attempt::Again;
        // No file, and none can be made: the folder takes none. The same
        // when the folder is missing or is no folder.
        case ENOENT:
        case ENOTDIR:
        case EROFS:
            return Attempt::Unavailable;
        case EACCES:
            return readOnly ? Attempt::Refused : Attempt::Unavailable;
        default: {
            // Nothing at the lock's name: the folder takes no new file
            // (immutable, out of space or inodes). Else a link, a folder, a
            // pipe or a socket stands there.
            const int reason = errno;
            struct stat there {};
            const bool nothingThere = lstat(m_path.constData(), &there) != 0 && errno == ENOENT;
            errno = reason;
            return nothingThere ? Attempt::Unavailable : Attempt::Refused;
        }
        }
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return Attempt::Refused;
    }

    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        Attempt attempt = Attempt::Busy;
        // Only a file system without kernel locks says so; that is a folder
        // that takes no lock, not a copy in the way.
        if (reason == ENOLCK || reason == EOPNOTSUPP)
            attempt = Attempt::Unavailable;
        // Its owner is stopped or hung. Taking the name away lets a new file
        // be made; the owner sees before it writes that the name is no
        // longer its file.
        else if (reason == EWOULDBLOCK && ownerHung(fd) && stillAt(fd, m_path) && unlink(m_path.constData()) == 0)
            attempt = Attempt::Again;
        close(fd);
        return attempt;
    }

    // The owner before us may have removed the file between our open and
    // our lock; a lock on a file that has no name keeps no one out.
    if (!stillAt(fd, m_path)) {
        close(fd);
        return Attempt::Again;
    }
    if (readOnly || st.st_uid != geteuid()) {
        // A file we cannot or should not write would keep its old time and
        // look hung to the next copy: make our own if the folder lets us.
        if (unlink(m_path.constData()) == 0) {
            close(fd);
            return Attempt::Again;
        }
    } else {
        writeOwner(fd);
    }
    m_fd = fd;
    return Attempt::Locked;
}

bool StoreLock::stillHeld() const
{
    return m_fd >= 0 && stillAt(m_fd, m_path);
}

void StoreLock::unlock()
{
    if (m_fd < 0)
        return;
    // Only our own file: a copy that found us hung may have made a new one.
    if (stillAt(m_fd, m_path))
        unlink(m_path.constData());
    close(m_fd);
    m_fd = -1;
}
