#include "storelock.h"

#include "gametext.h"
#include "registryerror.h"
#include "safefile.h"

#include <QFile>
#include <QScopeGuard>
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

// The holder's pid, host and boot, a line each: enough to tell who holds
// it, and, without kernel locks, whether that holder can still be alive.
QByteArray holderRecord()
{
    QFile boot(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    const QByteArray bootId = boot.open(QIODevice::ReadOnly) ? boot.readAll().trimmed() : QByteArray();
    return QByteArray::number(qint64(getpid())) + '\n' + QSysInfo::machineHostName().toUtf8() + '\n' + bootId + '\n';
}

QList<QByteArray> recordOf(int fd)
{
    QByteArray bytes(256, Qt::Uninitialized);
    bytes.truncate(std::max<ssize_t>(pread(fd, bytes.data(), size_t(bytes.size()), 0), 0));
    return bytes.split('\n');
}

// Who holds the kernel's lock on the open file: the process of this machine
// that /proc/locks names, else the record in the file. The record may still
// name the holder before: a holder writes its own once the lock is its.
QList<QByteArray> kernelHolder(int fd)
{
    struct stat st {};
    QFile locks(QStringLiteral("/proc/locks"));
    if (fstat(fd, &st) != 0 || !locks.open(QIODevice::ReadOnly))
        return recordOf(fd);
    const auto hex = [](unsigned n) { return QByteArray::number(n, 16).rightJustified(2, '0'); };
    const QByteArray file =
        hex(major(st.st_dev)) + ':' + hex(minor(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino));
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:131090 0 EOF"
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.value(1) == "FLOCK" && words.value(5) == file)
            return {words.value(4), QSysInfo::machineHostName().toUtf8()};
    }
    return recordOf(fd);
}

QString describeHolder(const QList<QByteArray> &record)
{
    const qint64 pid = record.value(0).toLongLong();
    if (pid <= 0)
        return gameText("another copy of the game");
    if (record.value(1) != QSysInfo::machineHostName().toUtf8())
        return gameText("process %1 on %2").arg(pid).arg(QString::fromUtf8(record.value(1)));
    const char state = safefile::processState(pid);
    const bool stopped = state == 'T' || state == 't';
    return (stopped ? gameText("process %1, stopped where it is") : gameText("process %1")).arg(pid);
}

// Whether the open file is still the one at path, and still ours alone.
bool stillOurs(int fd, const QByteArray &path)
{
    const std::optional<struct stat> open = safefile::ownPlainFile(fd);
    struct stat named {};
    return open && lstat(path.constData(), &named) == 0 && open->st_dev == named.st_dev
        && open->st_ino == named.st_ino;
}

} // namespace

StoreLock::StoreLock(const QString &storePath)
    : m_store(storePath)
    , m_path(QFile::encodeName(storePath + QLatin1String(".lock")))
{
}

bool StoreLock::lock(std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const Try result = m_fileLock ? tryFileLock() : tryKernelLock();
        if (result != Try::Busy)
            return result == Try::Locked;
        if (std::chrono::steady_clock::now() >= deadline)
            throw StoreBusy(gameText("The settings file \"%1\" is in use by another copy of the game (%2).")
                                .arg(m_store, m_holder),
                            m_holder);
        std::this_thread::sleep_for(kPollEvery);
    }
}

void StoreLock::refuse(const QString &why) const
{
    throw RegistryError(gameText("The settings file \"%1\" cannot be locked: %2.").arg(m_store, why));
}

StoreLock::Try StoreLock::tryKernelLock()
{
    const int fd = open(m_path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    const QString name = QFile::decodeName(m_path);
    const QString notOurs = gameText("\"%1\" is not a lock file of the game's own (a link or another kind of file); "
                                     "remove it (rm) and start the game again")
                                .arg(name);
    if (fd < 0) {
        const int reason = errno;
        // Only a folder that takes no new file goes without the lock: a
        // file that stands at its name and cannot be opened keeps every
        // save out, lest two copies write at once.
        struct stat st {};
        if (lstat(m_path.constData(), &st) != 0)
            return Try::Unavailable;
        if (reason == ELOOP || !S_ISREG(st.st_mode))
            refuse(notOurs);
        const QString immutable = safefile::immutableCause(name);
        refuse(!immutable.isEmpty() ? immutable
                                    : gameText("\"%1\" cannot be opened for writing (%2)")
                                          .arg(name, safefile::systemWords(reason)));
    }
    auto closing = qScopeGuard([fd] { close(fd); });
    if (!safefile::ownPlainFile(fd))
        refuse(notOurs);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK || errno == EINTR) {
            m_holder = describeHolder(kernelHolder(fd));
            return Try::Busy;
        }
        m_fileLock = true; // the folder has no kernel locks
        return tryFileLock();
    }
    // Someone may have put another file at the name since it was opened.
    if (!stillOurs(fd, m_path))
        return Try::Busy;
    const QByteArray record = holderRecord();
    if (ftruncate(fd, 0) == 0)
        (void)!pwrite(fd, record.constData(), size_t(record.size()), 0);
    closing.dismiss();
    m_fd = fd;
    return Try::Locked;
}

StoreLock::Try StoreLock::tryFileLock()
{
    const QByteArray held = m_path + ".held";
    const int fd = open(held.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        m_fd = fd;
        const QByteArray record = holderRecord();
        if (write(fd, record.constData(), size_t(record.size())) == record.size() && fsync(fd) == 0)
            return Try::Locked;
        unlock();
        return Try::Unavailable;
    }
    if (errno != EEXIST)
        return Try::Unavailable;
    const int other = open(held.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (other < 0)
        return Try::Busy; // gone meanwhile, or a link: try again, or wait it out
    const auto closing = qScopeGuard([other] { close(other); });
    const QList<QByteArray> record = recordOf(other);
    m_holder = describeHolder(record);
    // Only a holder of this machine and this boot can be known to be gone.
    const bool here = record.mid(1, 2) == holderRecord().split('\n').mid(1, 2);
    if (safefile::ownPlainFile(other) && here && safefile::processGone(record.value(0).toLongLong()))
        unlink(held.constData());
    return Try::Busy;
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
