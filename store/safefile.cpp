#include "safefile.h"

#include "gametext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>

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

// The cause of a failed call on path, for errno's reason.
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

// The open file whole, when it is a regular file no longer than sizeLimit.
ReadFile readOpen(int fd, qint64 sizeLimit)
{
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
    for (qsizetype n = 1; n != 0 && done < out.bytes.size(); done += std::max<qsizetype>(n, 0)) {
        n = ::read(fd, out.bytes.data() + done, size_t(out.bytes.size() - done));
        if (n < 0 && errno != EINTR)
            return {true, {}, systemWords(errno)};
    }
    out.bytes.truncate(done);
    return out;
}

QString syncFolder(const QString &folder)
{
    const int dir = open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return failure(folder, errno);
    const auto closing = qScopeGuard([dir] { close(dir); });
    // Some file systems cannot sync a folder; the rename is in place anyway.
    if (fsync(dir) != 0 && errno != EINVAL && errno != EROFS)
        return failure(folder, errno);
    return {};
}

// Makes a new file at path holding bytes, on the disk, and gives it the
// name renameTo, if any, before letting go of it, the folder synced. A
// kept-aside part is locked meanwhile: one found unlocked, its writer gone,
// was cut by a kill.
QString writeNewFile(const QString &path, const QByteArray &bytes, mode_t mode, const QString &renameTo = {},
                     bool lockIt = false)
{
    const int fd = open(encoded(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return failure(path, errno);
    const auto closing = qScopeGuard([fd] { close(fd); });
    auto removing = qScopeGuard([&path] { unlink(encoded(path).constData()); });
    if (lockIt)
        flock(fd, LOCK_EX);
    for (qsizetype done = 0, n = 0; done < bytes.size(); done += std::max<qsizetype>(n, 0)) {
        n = write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno != EINTR)
            return failure(path, errno);
    }
    if (fchmod(fd, mode) != 0 || fsync(fd) != 0)
        return failure(path, errno);
    if (!renameTo.isEmpty() && rename(encoded(path).constData(), encoded(renameTo).constData()) != 0)
        return failure(renameTo, errno);
    removing.dismiss();
    return renameTo.isEmpty() ? QString() : syncFolder(QFileInfo(renameTo).absolutePath());
}

// A part file whose writer is gone: nobody holds its lock, and the pid its
// tag begins with is not alive.
bool leftBehind(const QString &part, const QString &tag)
{
    const int fd = open(encoded(part).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const auto closing = qScopeGuard([fd] { close(fd); });
    return flock(fd, LOCK_EX | LOCK_NB) == 0 && processGone(tag.section(u'.', 0, 0).toLongLong());
}

} // namespace

std::optional<struct stat> ownPlainFile(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1)
        return std::nullopt;
    return st;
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
    if (pid <= 0)
        return false;
    if (kill(pid_t(pid), 0) != 0)
        return errno == ESRCH;
    const char state = processState(pid);
    return state == 'Z' || state == 'X';
}

QString systemWords(int reason)
{
    return QString::fromLocal8Bit(std::strerror(reason));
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

ReadFile read(const QString &path, qint64 sizeLimit)
{
    const int fd = open(encoded(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {false, {}, errno == ENOENT ? QString() : systemWords(errno)};
    const auto closing = qScopeGuard([fd] { close(fd); });
    return readOpen(fd, sizeLimit);
}

QString replace(const QString &path, const QByteArray &bytes)
{
    const QString target = linkTarget(path);
    const QString fresh = target + QLatin1String(kNewSuffix);
    unlink(encoded(fresh).constData());
    return writeNewFile(fresh, bytes, modeOf(target, 0644), target);
}

QString keepCopy(const QString &path, qint64 sizeLimit, QString &keptAs)
{
    const ReadFile original = read(path, sizeLimit);
    const QString first = path + QLatin1String(".bad");
    keptAs = first;
    if (!original.error.isEmpty() || original.bytes.isEmpty())
        return original.error;
    for (int n = 1; n <= kMaxKeptCopies; ++n) {
        const ReadFile earlier = read(keptAs, original.bytes.size());
        if (earlier.exists && earlier.bytes == original.bytes)
            return {};
        if (!QFileInfo::exists(keptAs) && !QFileInfo(keptAs).isSymLink())
            return writeNewFile(keptAs, original.bytes, modeOf(path, 0600));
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
    return writeNewFile(target + QLatin1String(kPartInfix) + tag, bytes, 0600,
                        target + QLatin1String(kAsideInfix) + tag, true);
}

std::vector<Aside> asideFiles(const QString &path, qint64 sizeLimit, QStringList &skipped)
{
    const QFileInfo info(linkTarget(path));
    const QDir folder = info.absoluteDir();
    const QString name = info.fileName();
    const QString part = name + QLatin1String(kPartInfix);
    // A save the game's earlier versions left: the name, a dot and six letters
    // or digits drawn at random; a digit among them tells it from a backup's
    // word ("registry.reg.BACKUP").
    const QRegularExpression earlierSave(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(name) + QStringLiteral("\\.(?=.*[0-9])[A-Za-z0-9]{6}")));
    // Oldest first, by nanoseconds: where two kept the same setting aside,
    // the later one's stays.
    std::map<std::pair<qint64, QString>, Aside> found;
    // Every name, hidden ones too, compared as it is: a name filter would
    // read the store's own name as a pattern.
    const QDir::Filters all = QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot;
    for (const QString &each : folder.entryList(all)) {
        if (!each.startsWith(name + u'.'))
            continue;
        const QString where = folder.filePath(each);
        if (each.startsWith(part) && leftBehind(where, each.mid(part.size())))
            unlink(encoded(where).constData());
        const bool earlier = earlierSave.match(each).hasMatch();
        if (!earlier && !each.startsWith(name + QLatin1String(kAsideInfix)))
            continue;
        const int fd = open(encoded(where).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        const std::optional<struct stat> st = ownPlainFile(fd);
        ReadFile content = st && immutableCause(where).isEmpty() ? readOpen(fd, sizeLimit) : ReadFile{};
        if (fd >= 0)
            close(fd);
        if (content.exists && content.error.isEmpty())
            found.emplace(std::pair(st->st_mtim.tv_sec * 1'000'000'000LL + st->st_mtim.tv_nsec, where),
                          Aside{where, std::move(content.bytes), earlier});
        else
            skipped.append(where);
    }
    std::vector<Aside> sorted;
    for (auto &[when, aside] : found)
        sorted.push_back(std::move(aside));
    return sorted;
}

QString remove(const std::vector<Aside> &files)
{
    for (const Aside &file : files)
        if (unlink(encoded(file.path).constData()) != 0 && errno != ENOENT)
            return failure(file.path, errno);
    return files.empty() ? QString() : syncFolder(QFileInfo(files.front().path).absolutePath());
}

} // namespace safefile
