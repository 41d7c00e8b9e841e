#include "storelock.h"

#include "gametext.h"
#include "safefile.h"

#include <QFile>
#include <QSysInfo>

#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds kPollEvery{20};

QByteArray bootId()
{
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

// pid, host and boot, a line each: enough to tell who holds it, and,
// without kernel locks, whether that holder can still be alive.
QByteArray holderRecord()
{
    return QByteArray::number(qint64(getpid())) + '\n' + QSysInfo::machineHostName().toUtf8() + '\n' + bootId()
        + '\n';
}

QList<QByteArray> recordOf(int fd)
{
    QByteArray bytes(256, Qt::Uninitialized);
    const ssize_t n = pread(fd, bytes.data(), size_t(bytes.size()), 0);
    return bytes.left(std::max<ssize_t>(n, 0)).split('\n');
}

// The process of this machine that holds the kernel's lock on the open
// file, as the kernel tells it; 0 when it tells none. The record in the
// file may still name the holder before: a holder writes its own only once
// the lock is its.
qint64 kernelHolder(int fd)
{
    struct stat st {};
    QFile locks(QStringLiteral("/proc/locks"));
    if (fstat(fd, &st) != 0 || !locks.open(QIODevice::ReadOnly))
        return 0;
    const auto hex = [](unsigned n) { return QByteArray::number(n, 16).rightJustified(2, '0'); };
    const QByteArray file =
        hex(major(st.st_dev)) + ':' + hex(minor(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino));
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:131090 0 EOF"
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.value(1) == "FLOCK" && words.value(5) == file)
            return words.value(4).toLongLong();
    }
    return 0;
}

QString describeHolder(const QList<QByteArray> &record, qint64 kernelPid = 0)
{
    const qint64 pid = kernelPid > 0 ? kernelPid : record.value(0).toLongLong();
    if (pid <= 0)
        return gameText("another copy of the game");
    if (kernelPid <= 0 && record.value(1) != QSysInfo::machineHostName().toUtf8())
        return gameText("process %1 on %2").arg(pid).arg(QString::fromUtf8(record.value(1)));
    const char state = safefile::processState(pid);
    const bool stopped = state == 'T' || state == 't';
    return (stopped ? gameText("process %1, stopped where it is") : gameText("process %1")).arg(pid);
}

bool stillNamed(int fd, const QByteArray &path)
{
    struct stat open {};
    struct stat named {};
    return fstat(fd, &open) == 0 && lstat(path.constData(), &named) == 0 && open.st_dev == named.st_dev
        && open.st_ino == named.st_ino;
}

QString notOurs(const QByteArray &path)
{
    return gameText("\"%1\" is not a lock file of the game's own (a link or another kind of file); remove it (rm) "
                    "and start the game again")
        .arg(QFile::decodeName(path));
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
        const Result result = m_fileLock ? tryFileLock() : tryKernelLock();
        if (result != Result::Busy)
            return result;
        if (std::chrono::steady_clock::now() >= deadline)
            return Result::Busy;
        std::this_thread::sleep_for(kPollEvery);
    }
}

StoreLock::Result StoreLock::fail(Result result, const QString &error)
{
    m_error = error;
    return result;
}

StoreLock::Result StoreLock::tryKernelLock()
{
    const int fd = open(m_path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int reason = errno;
        // Only a folder that takes no new file goes without the lock: a
        // file that stands at its name and cannot be opened keeps every
        // save out, lest two copies write at once.
        struct stat st {};
        const bool present = lstat(m_path.constData(), &st) == 0;
        if (reason == ELOOP || (present && !S_ISREG(st.st_mode)))
            return fail(Result::Refused, notOurs(m_path));
        if (!present)
            return fail(Result::Unavailable, safefile::systemWords(reason));
        const QString name = QFile::decodeName(m_path);
        const QString immutable = safefile::immutableCause(name);
        return fail(Result::Refused, !immutable.isEmpty() ? immutable
                                                          : gameText("\"%1\" cannot be opened for writing (%2)")
                                                                .arg(name, safefile::systemWords(reason)));
    }
    if (!safefile::ownPlainFile(fd)) {
        close(fd);
        return fail(Result::Refused, notOurs(m_path));
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        if (reason == EWOULDBLOCK)
            m_holder = describeHolder(recordOf(fd), kernelHolder(fd));
        close(fd);
        if (reason == EWOULDBLOCK || reason == EINTR)
            return Result::Busy;
        // The folder has no kernel locks.
        m_fileLock = true;
        return tryFileLock();
    }
    // Someone may have put another file at the name since it was opened.
    if (!stillNamed(fd, m_path) || !safefile::ownPlainFile(fd)) {
        close(fd);
        return Result::Busy;
    }
    const QByteArray record = holderRecord();
    if (ftruncate(fd, 0) == 0)
        (void)!pwrite(fd, record.constData(), size_t(record.size()), 0);
    m_fd = fd;
    return Result::Locked;
}

StoreLock::Result StoreLock::tryFileLock()
{
    const QByteArray held = m_path + ".held";
    const int fd = open(held.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const QByteArray record = holderRecord();
        if (write(fd, record.constData(), size_t(record.size())) == record.size() && fsync(fd) == 0) {
            m_fd = fd;
            return Result::Locked;
        }
        const QString words = safefile::systemWords(errno);
        close(fd);
        unlink(held.constData());
        return fail(Result::Unavailable, words);
    }
    if (errno != EEXIST)
        return fail(Result::Unavailable, safefile::systemWords(errno));
    const int other = open(held.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (other < 0)
        return Result::Busy; // gone meanwhile, or a link: try again, or wait it out
    const QList<QByteArray> record = recordOf(other);
    const bool own = safefile::ownPlainFile(other).has_value();
    close(other);
    m_holder = describeHolder(record);
    // Only a holder of this machine and this boot can be known to be gone.
    const bool here = record.size() >= 3 && record[1] == QSysInfo::machineHostName().toUtf8() && record[2] == bootId();
    const qint64 pid = record.value(0).toLongLong();
    if (own && here && pid > 0 && safefile::processGone(pid))
        unlink(held.constData());
    return Result::Busy;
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
