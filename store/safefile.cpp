#include "safefile.h"

#include "gametext.h"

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
#include <tuple>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace safefile {

namespace {

// Only the lock's holder writes its new file, so one name does: a kill's
// leftover is written over by the next holder.
constexpr char kNewSuffix[] = ".moxabell-new";
// Kept-aside changes: names no person gives a backup.
constexpr char kPartInfix[] = ".moxabell-part.";
constexpr char kAsideInfix[] = ".moxabell-aside.";
constexpr int kMaxKeptCopies = 1000;

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// Where a link at path leads, through any number of links.
QString linkTarget(const QString &path)
{
    QString at = path;
    for (int hops = 0; hops < 40 && QFileInfo(at).isSymLink(); ++hops)
        at = QFileInfo(at).symLinkTarget();
    return at;
}

// A file made private stays private.
mode_t modeOf(const QString &path, mode_t otherwise)
{
    struct stat st {};
    return stat(encoded(path).constData(), &st) == 0 ? st.st_mode & 07777 : otherwise;
}

QString writeAll(int fd, const QByteArray &bytes, const QString &path)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno != EINTR)
            return failure(path, errno);
        done += std::max<ssize_t>(n, 0);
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

// Makes a new file at path holding bytes, on the disk, and gives it the
// name renameTo, if any, before letting go of it. A kept-aside part is
// locked meanwhile: whoever finds one unlocked and its writer gone knows a
// kill cut it. Where the folder has no locks, the writer's pid in the name
// speaks for it.
QString writeNewFile(const QString &path, const QByteArray &bytes, mode_t mode, const QString &renameTo = {},
                     bool lockIt = false)
{
    const int fd = open(encoded(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return failure(path, errno);
    const auto closeIt = qScopeGuard([fd] { close(fd); });
    if (lockIt)
        flock(fd, LOCK_EX);
    QString error = writeAll(fd, bytes, path);
    if (error.isEmpty() && (fchmod(fd, mode) != 0 || fsync(fd) != 0))
        error = failure(path, errno);
    if (error.isEmpty() && !renameTo.isEmpty() && rename(encoded(path).constData(), encoded(renameTo).constData()) != 0)
        error = failure(renameTo, errno);
    if (!error.isEmpty())
        unlink(encoded(path).constData());
    return error;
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

std::optional<struct stat> ownPlainFile(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1)
        return std::nullopt;
    return st;
}

QString systemWords(int reason)
{
    return QString::fromLocal8Bit(std::strerror(reason));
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

QString immutableCause(const QString &path, bool folder)
{
    const int fd = open(encoded(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    int flags = 0;
    const bool fixed = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0;
    close(fd);
    if (!fixed)
        return {};
    return (folder ? gameText("its folder \"%1\" is immutable (chattr +i); chattr -i makes it writable again")
                   : gameText("\"%1\" is immutable (chattr +i); chattr -i makes it writable again"))
        .arg(path);
}

QString failure(const QString &path, int reason)
{
    const QString words = systemWords(reason);
    const QString folder = QFileInfo(path).absolutePath();
    if (reason == ENOSPC || reason == EDQUOT)
        return gameText("the disk is full (%1).").arg(words);
    const bool denied = reason == EPERM || reason == EACCES;
    if (denied) {
        if (const QString cause = immutableCause(path); !cause.isEmpty())
            return cause + u'.';
        if (const QString cause = immutableCause(folder, true); !cause.isEmpty())
            return cause + u'.';
    }
    if (denied || reason == EROFS || reason == ENOENT || reason == ENOTDIR)
        return gameText("its folder \"%1\" cannot be written (%2).").arg(folder, words);
    return words + u'.';
}

ReadFile read(const QString &path, qint64 sizeLimit)
{
    const int fd = open(encoded(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {false, {}, errno == ENOENT ? QString() : systemWords(errno)};
    const auto closing = qScopeGuard([fd] { close(fd); });
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return {false, {}, gameText("it is not a regular file.")};
    if (st.st_size > sizeLimit)
        return {false, {}, gameText("it is %1 bytes long, and the game reads no more than %2.")
                               .arg(st.st_size)
                               .arg(sizeLimit)};
    // Into a buffer of its size: Qt's reads grow theirs to twice that.
    ReadFile out{true, QByteArray(qsizetype(st.st_size), Qt::Uninitialized), {}};
    qsizetype done = 0;
    int failed = 0;
    while (done < out.bytes.size()) {
        const ssize_t n = ::read(fd, out.bytes.data() + done, std::size_t(out.bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failed = n < 0 ? errno : 0;
            break;
        }
        done += n;
    }
    out.bytes.truncate(done);
    if (failed != 0)
        out.error = systemWords(failed);
    return out;
}

QString replace(const QString &path, const QByteArray &bytes)
{
    const QString target = linkTarget(path);
    const QString fresh = target + QLatin1String(kNewSuffix);
    unlink(encoded(fresh).constData());
    const QString error = writeNewFile(fresh, bytes, modeOf(target, 0644), target);
    return error.isEmpty() ? syncFolder(QFileInfo(target).absolutePath()) : error;
}

QString keepCopy(const QString &path, const QByteArray &bytes, QString &keptAs)
{
    const QString first = path + QLatin1String(".bad");
    keptAs = first;
    for (int n = 1; n <= kMaxKeptCopies; ++n) {
        const ReadFile earlier = read(keptAs, bytes.size());
        if (earlier.exists && earlier.bytes == bytes)
            return {};
        if (!QFileInfo::exists(keptAs) && !QFileInfo(keptAs).isSymLink())
            return writeNewFile(keptAs, bytes, modeOf(path, 0600));
        keptAs = first + u'.' + QString::number(n);
    }
    return gameText("too many copies are kept already.");
}

QString keepAside(const QString &path, const QByteArray &bytes)
{
    const QString target = linkTarget(path);
    const QString tag = QString::number(qint64(getpid())) + u'.'
        + QString::number(QRandomGenerator::system()->generate64(), 36);
    QDir().mkpath(QFileInfo(target).absolutePath());
    const QString error = writeNewFile(target + QLatin1String(kPartInfix) + tag, bytes, 0600,
                                       target + QLatin1String(kAsideInfix) + tag, true);
    return error.isEmpty() ? syncFolder(QFileInfo(target).absolutePath()) : error;
}

std::vector<Aside> asideFiles(const QString &path, qint64 sizeLimit, QStringList &skipped)
{
    const QFileInfo info(linkTarget(path));
    const QByteArray name = encoded(info.fileName());
    const QByteArray part = name + kPartInfix;
    const QString folder = info.absolutePath();
    DIR *dir = opendir(encoded(folder).constData());
    if (!dir)
        return {};
    const auto closeDir = qScopeGuard([dir] { closedir(dir); });
    struct Found {
        timespec modified;
        Aside aside;
    };
    std::vector<Found> all;
    while (const dirent *entry = readdir(dir)) {
        const QByteArray candidate(entry->d_name);
        if (candidate.startsWith(part)) {
            if (leftBehind(dirfd(dir), candidate, candidate.mid(part.size())))
                unlinkat(dirfd(dir), candidate.constData(), 0);
            continue;
        }
        const bool earlier = isEarlierLeftover(candidate, name);
        if (!earlier && !candidate.startsWith(name + kAsideInfix))
            continue;
        const QString where = folder + u'/' + QFile::decodeName(candidate);
        const int fd = openat(dirfd(dir), candidate.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        const std::optional<struct stat> st = fd >= 0 ? ownPlainFile(fd) : std::nullopt;
        if (!st || st->st_size > sizeLimit || !immutableCause(where).isEmpty()) {
            if (fd >= 0)
                close(fd);
            skipped.append(where);
            continue;
        }
        QFile file;
        file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
        all.push_back({st->st_mtim, {where, file.readAll(), earlier}});
    }
    // Where two kept the same setting aside, the later one's stays.
    std::sort(all.begin(), all.end(), [](const Found &a, const Found &b) {
        return std::tie(a.modified.tv_sec, a.modified.tv_nsec, a.aside.path)
            < std::tie(b.modified.tv_sec, b.modified.tv_nsec, b.aside.path);
    });
    std::vector<Aside> found;
    for (Found &each : all)
        found.push_back(std::move(each.aside));
    return found;
}

QString remove(const std::vector<Aside> &files)
{
    for (const Aside &file : files) {
        if (unlink(encoded(file.path).constData()) != 0 && errno != ENOENT)
            return failure(file.path, errno);
    }
    return files.empty() ? QString() : syncFolder(QFileInfo(files.front().path).absolutePath());
}

} // namespace safefile
