#include "storelock.h"

#include "safefile.h"

#include <QFile>
#include <QSysInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds kPollEvery{20};

QByteArray bootId()
{
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

// pid, host and boot: enough to tell who holds it, and, without kernel
// locks, whether that holder can still be alive.
QByteArray holderRecord()
{
    return QByteArray::number(qint64(getpid())) + '\n' + QSysInfo::machineHostName().toUtf8() + '\n' + bootId()
        + '\n';
}

QByteArray recordOf(int fd)
{
    QByteArray bytes(256, Qt::Uninitialized);
    const ssize_t n = pread(fd, bytes.data(), size_t(bytes.size()), 0);
    return n > 0 ? bytes.left(n) : QByteArray();
}

QString describeHolder(const QByteArray &record)
{
    const QList<QByteArray> lines = record.split('\n');
    const qint64 pid = lines.value(0).toLongLong();
    if (pid <= 0)
        return QStringLiteral("another copy of the game");
    QString text = QStringLiteral("process %1").arg(pid);
    if (lines.value(1) != QSysInfo::machineHostName().toUtf8())
        return text + QStringLiteral(" on ") + QString::fromUtf8(lines.value(1));
    const char state = safefile::processState(pid);
    if (state == 'T' || state == 't')
        text += QStringLiteral(", stopped where it is");
    return text;
}

// A regular file of ours with this one name: anything else at a lock's name
// is not written, lest the write go through to another file.
bool isOwnPlainFile(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
}

bool stillNamed(int fd, const QByteArray &path)
{
    struct stat open {};
    struct stat named {};
    return fstat(fd, &open) == 0 && lstat(path.constData(), &named) == 0 && open.st_dev == named.st_dev
        && open.st_ino == named.st_ino;
}

QString refusal(const QByteArray &path)
{
    return QStringLiteral("\"%1\" is not a lock file of the game's own (a link or another kind of file); "
                          "remove it (rm) and start the game again")
        .arg(QFile::decodeName(path));
}

QString unopenable(const QByteArray &path, const QString &words)
{
    if (safefile::immutable(QFile::decodeName(path)))
        return QStringLiteral("\"%1\" is immutable (chattr +i); chattr -i makes it writable again")
            .arg(QFile::decodeName(path));
    return QStringLiteral("\"%1\" cannot be opened for writing (%2)").arg(QFile::decodeName(path), words);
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
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        Attempt attempt = m_fileLock ? tryFileLock() : tryKernelLock();
        if (attempt == Attempt::NoKernelLocks) {
            m_fileLock = true;
            attempt = tryFileLock();
        }
        switch (attempt) {
        case Attempt::Locked:
            return Result::Locked;
        case Attempt::Refused:
            return Result::Refused;
        case Attempt::Unavailable:
        case Attempt::NoKernelLocks:
            return Result::Unavailable;
        case Attempt::Busy:
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return Result::Busy;
        std::this_thread::sleep_for(kPollEvery);
    }
}

StoreLock::Attempt StoreLock::tryKernelLock()
{
    const int fd = open(m_path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int reason = errno;
        m_error = QString::fromLocal8Bit(std::strerror(reason));
        // Only a folder that takes no new file goes without the lock: a
        // file that stands at its name and cannot be opened keeps every
        // save out, lest two copies write at once.
        struct stat st {};
        const bool present = lstat(m_path.constData(), &st) == 0;
        if (reason == ELOOP || (present && !S_ISREG(st.st_mode))) {
            m_error = refusal(m_path);
            return Attempt::Refused;
        }
        if (present) {
            m_error = unopenable(m_path, m_error);
            return Attempt::Refused;
        }
        return Attempt::Unavailable;
    }
    if (!isOwnPlainFile(fd)) {
        close(fd);
        m_error = refusal(m_path);
        return Attempt::Refused;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        if (reason == EWOULDBLOCK)
            m_holder = describeHolder(recordOf(fd));
        close(fd);
        if (reason == EWOULDBLOCK || reason == EINTR)
            return Attempt::Busy;
        return Attempt::NoKernelLocks;
    }
    // Someone may have put another file at the name since it was opened.
    if (!stillNamed(fd, m_path) || !isOwnPlainFile(fd)) {
        close(fd);
        return Attempt::Busy;
    }
    const QByteArray record = holderRecord();
    if (ftruncate(fd, 0) == 0)
        (void)!pwrite(fd, record.constData(), size_t(record.size()), 0);
    m_fd = fd;
    return Attempt::Locked;
}

StoreLock::Attempt StoreLock::tryFileLock()
{
    const QByteArray held = m_path + ".held";
    const int fd = open(held.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const QByteArray record = holderRecord();
        if (write(fd, record.constData(), size_t(record.size())) != record.size() || fsync(fd) != 0) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            close(fd);
            unlink(held.constData());
            return Attempt::Unavailable;
        }
        m_fd = fd;
        return Attempt::Locked;
    }
    if (errno != EEXIST) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return Attempt::Unavailable;
    }
    const int other = open(held.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (other < 0)
        return Attempt::Busy; // gone meanwhile, or a link: try again, or wait it out
    const QByteArray record = recordOf(other);
    const bool own = isOwnPlainFile(other);
    close(other);
    m_holder = describeHolder(record);
    // Only a holder of this machine and this boot can be known to be gone.
    const QList<QByteArray> lines = record.split('\n');
    const bool here = lines.size() >= 3 && lines[1] == QSysInfo::machineHostName().toUtf8() && lines[2] == bootId();
    const qint64 pid = lines.value(0).toLongLong();
    if (own && here && pid > 0 && safefile::processGone(pid))
        unlink(held.constData());
    return Attempt::Busy;
}

void StoreLock::unlock()
{
    if (m_fd < 0)
        return;
    if (m_fileLock)
        unlink((m_path + ".held").constData());
    close(m_fd); // lets go of the kernel's lock
    m_fd = -1;
}
