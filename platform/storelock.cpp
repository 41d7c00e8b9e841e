#include "storelock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSysInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <ctime>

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

// Whether the file at path is still the one fd has open.
bool stillAt(int fd, const QByteArray &path)
{
    struct stat open {};
    struct stat named {};
    return fstat(fd, &open) == 0 && stat(path.constData(), &named) == 0 && sameFile(open, named);
}

std::chrono::milliseconds ageOf(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return std::chrono::milliseconds::zero();
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const auto age = std::chrono::seconds(now.tv_sec - st.st_mtim.tv_sec)
        + std::chrono::nanoseconds(now.tv_nsec - st.st_mtim.tv_nsec);
    // A time in the future is as suspect as one long past: clocks were set.
    return std::chrono::abs(std::chrono::duration_cast<std::chrono::milliseconds>(age));
}

void writeOwner(int fd)
{
    const QByteArray owner = QByteArray::number(qint64(getpid())) + '\n'
        + QCoreApplication::applicationName().toUtf8() + '\n' + QSysInfo::machineHostName().toUtf8() + '\n';
    // The time of taking matters more than the text: it is what tells a hung
    // owner from a live one.
    if (ftruncate(fd, 0) == 0)
        (void)!pwrite(fd, owner.constData(), size_t(owner.size()), 0);
    futimens(fd, nullptr);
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

StoreLock::Result StoreLock::lock(std::chrono::milliseconds wait)
{
    QElapsedTimer clock;
    clock.start();
    int again = 0;
    auto pause = std::chrono::milliseconds(5);
    for (;;) {
        switch (tryOnce()) {
        case Attempt::Locked:
            return Result::Locked;
        case Attempt::Unavailable:
            return Result::Unavailable;
        case Attempt::Again:
            if (++again > kMaxAgain)
                return Result::Unavailable;
            continue;
        case Attempt::Busy:
            break;
        }
        const auto left = wait - std::chrono::milliseconds(clock.elapsed());
        if (left <= std::chrono::milliseconds::zero())
            return Result::Busy;
        QThread::msleep(std::min(pause, left).count());
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

StoreLock::Attempt StoreLock::tryOnce()
{
    bool readOnly = false;
    int fd = open(m_path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        // Someone else's file, or a read-only folder: the kernel lock works
        // on a file opened for reading all the same.
        readOnly = true;
        fd = open(m_path.constData(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0)
        return errno == EINTR ? Attempt::Again : Attempt::Unavailable;

    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        Attempt attempt = Attempt::Unavailable;
        if (reason == EWOULDBLOCK || reason == EINTR) {
            attempt = Attempt::Busy;
            // Held for longer than any save takes: its owner is stopped or
            // hung. Taking the name away lets a new file be made; the owner
            // sees on its unlock that the name is no longer its file.
            if (reason == EWOULDBLOCK && ageOf(fd) > kStaleAfter && stillAt(fd, m_path)
                && unlink(m_path.constData()) == 0) {
                attempt = Attempt::Again;
            }
        }
        close(fd);
        return attempt;
    }

    // The owner before us may have removed the file between our open and
    // our lock; a lock on a file that has no name keeps no one out.
    if (!stillAt(fd, m_path)) {
        close(fd);
        return Attempt::Again;
    }
    if (readOnly) {
        // A file we cannot write would keep its old time and look hung to
        // the next copy: make our own if the folder lets us.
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
