#include "safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace safefile {

namespace {

// The holder's new file, until it is renamed into place; only the lock's
// holder writes it, so one name does, and a kill's leftover is simply
// written over by the next holder.
constexpr char kNewSuffix[] = ".moxabell-new";
// Kept-aside changes: names no person gives a backup.
constexpr char kPartInfix[] = ".moxabell-part.";
constexpr char kAsideInfix[] = ".moxabell-aside.";
// Copies kept beside a file before giving up on more.
constexpr int kMaxKeptCopies = 1000;

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Where a link at path leads, through any number of links; path itself
// when it is no link.
QString linkTarget(const QString &path)
{
    QString at = path;
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(at);
        if (!info.isSymLink())
            break;
        at = info.symLinkTarget();
    }
    return at;
}


// The file at path is the one open as fd.
QString writeAll(int fd, const QByteArray &bytes, const QString &path)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failure(path, errno);
        done += n;
    }
    return {};
}

QString syncFolder(const QString &folder)
{
    const int dir = open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return failure(folder, errno);
    const int synced = fsync(dir);
    const int reason = errno;
    close(dir);
    // Some file systems cannot sync a folder; the rename is in place anyway.
    return synced == 0 || reason == EINVAL || reason == EROFS ? QString() : failure(folder, reason);
}

// Makes a new file at path holding bytes, on the disk, with mode.
QString writeNewFile(const QString &path, const QByteArray &bytes, mode_t mode, bool lockIt = false)
{
    const int fd = open(encoded(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return failure(path, errno);
    const auto closeIt = qScopeGuard([fd] { close(fd); });
    if (lockIt)
        flock(fd, LOCK_EX); // where the folder has no locks, the writer's pid speaks for it
    QString error = writeAll(fd, bytes, path);
    if (error.isEmpty() && (fchmod(fd, mode) != 0 || fsync(fd) != 0))
        error = failure(path, errno);
    if (!error.isEmpty())
        unlink(encoded(path).constData());
    return error;
}

QByteArray randomTag()
{
    return QByteArray::number(qint64(getpid())) + '.'
        + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
}

// A part file whose writer is gone: no lock on it, and its pid not alive.
bool leftBehind(int dirFd, const QByteArray &part, const QByteArray &tag)
{
    const int fd = openat(dirFd, part.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    const qint64 pid = tag.left(tag.indexOf('.')).toLongLong();
    return free && pid > 0 && processGone(pid);
}

// A save the game's earlier versions left: the name, a dot and six
// letters or digits. Those versions drew them at random; a digit among them
// tells them from a backup's word ("registry.reg.BACKUP").
bool isEarlierLeftover(const QByteArray &candidate, const QByteArray &name)
{
    if (candidate.size() != name.size() + 7 || !candidate.startsWith(name + '.'))
        return false;
    const QByteArrayView suffix = QByteArrayView(candidate).last(6);
    const auto isAlnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    return std::all_of(suffix.begin(), suffix.end(), isAlnum) && std::any_of(suffix.begin(), suffix.end(), isDigit);
}

} // namespace

bool immutable(const QString &path)
{
    const int fd = open(encoded(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    const bool fixed = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0;
    close(fd);
    return fixed;
}

char processState(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && close + 2 < text.size() ? text[close + 2] : 0;
}

bool processGone(qint64 pid)
{
    if (kill(pid_t(pid), 0) != 0)
        return errno == ESRCH;
    const char state = processState(pid);
    return state == 'Z' || state == 'X';
}

QString failure(const QString &path, int reason)
{
    const QString words = QString::fromLocal8Bit(std::strerror(reason));
    const QString folder = QFileInfo(path).absolutePath();
    switch (reason) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("the disk is full (%1).").arg(words);
    case EPERM:
    case EACCES:
        if (immutable(path))
            return QStringLiteral("\"%1\" is immutable (chattr +i); chattr -i makes it writable again.").arg(shown(path));
        if (immutable(folder))
            return QStringLiteral("its folder \"%1\" is immutable (chattr +i); chattr -i makes it writable again.")
                .arg(shown(folder));
        return QStringLiteral("its folder \"%1\" cannot be written (%2).").arg(shown(folder), words);
    case EROFS:
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("its folder \"%1\" cannot be written (%2).").arg(shown(folder), words);
    default:
        return words + u'.';
    }
}

ReadFile read(const QString &path, qint64 sizeLimit)
{
    ReadFile out;
    const int fd = open(encoded(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            out.error = QString::fromLocal8Bit(std::strerror(errno));
        return out;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        out.error = QStringLiteral("it is not a regular file.");
        return out;
    }
    if (st.st_size > sizeLimit) {
        close(fd);
        out.error = QStringLiteral("it is %1 bytes long, and the game reads no more than %2.").arg(st.st_size).arg(sizeLimit);
        return out;
    }
    // Into a buffer of its size: Qt's reads grow theirs to twice that.
    out.exists = true;
    out.bytes = QByteArray(qsizetype(st.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < out.bytes.size()) {
        const ssize_t n = ::read(fd, out.bytes.data() + done, std::size_t(out.bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            out.error = QString::fromLocal8Bit(std::strerror(errno));
        if (n <= 0)
            break;
        done += n;
    }
    out.bytes.truncate(done);
    close(fd);
    return out;
}

QString replace(const QString &path, const QByteArray &bytes)
{
    const QString target = linkTarget(path);
    const QString fresh = target + QLatin1String(kNewSuffix);
    // A file made private stays private.
    struct stat st {};
    const mode_t mode = stat(encoded(target).constData(), &st) == 0 ? st.st_mode & 07777 : 0644;
    unlink(encoded(fresh).constData());
    if (QString error = writeNewFile(fresh, bytes, mode); !error.isEmpty())
        return error;
    if (rename(encoded(fresh).constData(), encoded(target).constData()) != 0) {
        const int reason = errno;
        unlink(encoded(fresh).constData());
        return failure(reason == EPERM && immutable(target) ? target : fresh, reason);
    }
    return syncFolder(QFileInfo(target).absolutePath());
}

QString keepCopy(const QString &path, const QByteArray &bytes, QString &keptAs)
{
    struct stat st {};
    const mode_t mode = stat(encoded(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0600;
    const QString first = path + QLatin1String(".bad");
    keptAs = first;
    for (int n = 1; n <= kMaxKeptCopies; ++n) {
        const ReadFile earlier = read(keptAs, bytes.size());
        if (earlier.exists && earlier.bytes == bytes)
            return {};
        if (!QFileInfo::exists(keptAs) && !QFileInfo(keptAs).isSymLink())
            return writeNewFile(keptAs, bytes, mode);
        keptAs = first + u'.' + QString::number(n);
    }
    return QStringLiteral("too many copies are kept already.");
}

QString keepAside(const QString &path, const QByteArray &bytes)
{
    const QString target = linkTarget(path);
    const QByteArray tag = randomTag();
    const QString part = target + QLatin1String(kPartInfix) + QString::fromLatin1(tag);
    const QString named = target + QLatin1String(kAsideInfix) + QString::fromLatin1(tag);
    QDir().mkpath(QFileInfo(target).absolutePath());
    // The part stays open and locked until it has its name: whoever finds
    // it unlocked and its writer gone knows a kill cut it.
    const int fd = open(encoded(part).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return failure(part, errno);
    const auto closeIt = qScopeGuard([fd] { close(fd); });
    flock(fd, LOCK_EX);
    QString error = writeAll(fd, bytes, part);
    if (error.isEmpty() && fsync(fd) != 0)
        error = failure(part, errno);
    if (error.isEmpty() && rename(encoded(part).constData(), encoded(named).constData()) != 0)
        error = failure(named, errno);
    if (!error.isEmpty()) {
        unlink(encoded(part).constData());
        return error;
    }
    return syncFolder(QFileInfo(target).absolutePath());
}

std::vector<Aside> asideFiles(const QString &path, qint64 sizeLimit, QStringList &skipped)
{
    std::vector<Aside> found;
    const QFileInfo info(linkTarget(path));
    const QByteArray name = encoded(info.fileName());
    const QString folder = info.absolutePath();
    DIR *dir = opendir(encoded(folder).constData());
    if (!dir)
        return found;
    const auto closeDir = qScopeGuard([dir] { closedir(dir); });
    struct Found {
        Aside aside;
        timespec modified;
    };
    std::vector<Found> all;
    while (const dirent *entry = readdir(dir)) {
        const QByteArray candidate(entry->d_name);
        if (candidate.startsWith(name + kPartInfix)) {
            if (leftBehind(dirfd(dir), candidate, candidate.mid(name.size() + int(sizeof kPartInfix) - 1)))
                unlinkat(dirfd(dir), candidate.constData(), 0);
            continue;
        }
        const bool earlier = isEarlierLeftover(candidate, name);
        if (!earlier && !candidate.startsWith(name + kAsideInfix))
            continue;
        const QString where = folder + u'/' + QFile::decodeName(candidate);
        const int fd = openat(dirfd(dir), candidate.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        QFile file;
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1
            || st.st_size > sizeLimit || immutable(where)) {
            if (fd >= 0)
                close(fd);
            skipped.append(where);
            continue;
        }
        file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
        all.push_back({{where, file.readAll(), earlier}, st.st_mtim});
    }
    // Where two kept the same setting aside, the later one's stays.
    std::sort(all.begin(), all.end(), [](const Found &a, const Found &b) {
        if (a.modified.tv_sec != b.modified.tv_sec)
            return a.modified.tv_sec < b.modified.tv_sec;
        if (a.modified.tv_nsec != b.modified.tv_nsec)
            return a.modified.tv_nsec < b.modified.tv_nsec;
        return a.aside.path < b.aside.path;
    });
    for (Found &each : all)
        found.push_back(std::move(each.aside));
    return found;
}

QString remove(const std::vector<Aside> &files)
{
    if (files.empty())
        return {};
    for (const Aside &file : files) {
        if (unlink(encoded(file.path).constData()) != 0 && errno != ENOENT)
            return failure(file.path, errno);
    }
    return syncFolder(QFileInfo(files.front().path).absolutePath());
}

} // namespace safefile
