#include "safefile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace safefile {

namespace {

// What a save names its new file until it is renamed into place: the file's
// name, a dot and six letters or digits, as QSaveFile names it.
constexpr int kTempSuffixLength = 6;
// A leftover being written where the folder cannot make unnamed files.
constexpr char kPartSuffix[] = ".part";
// Copies kept beside a file before giving up on more.
constexpr int kMaxKeptCopies = 1000;

bool sameFile(const struct stat &st, const FileId &id)
{
    return quint64(st.st_dev) == id.device && quint64(st.st_ino) == id.inode;
}

// The file a path names once its links are followed, whether it exists or
// not.
QByteArray linkTarget(const QByteArray &path)
{
    QByteArray current = path;
    for (int hops = 0; hops < 40; ++hops) {
        QByteArray buffer(4096, Qt::Uninitialized);
        const ssize_t n = readlink(current.constData(), buffer.data(), size_t(buffer.size()));
        if (n < 0 || n >= buffer.size())
            return current;
        QByteArray next = buffer.left(n);
        if (!next.startsWith('/'))
            next = current.left(current.lastIndexOf('/') + 1) + next;
        current = next;
    }
    return current;
}

// A suffix of lower-case letters only reads as a word ("backup", "before"):
// a name a player gives a copy of their own, so the saves never use one.
bool isWordSuffix(QByteArrayView suffix)
{
    return std::all_of(suffix.cbegin(), suffix.cend(),
                       [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; });
}

QByteArray tempName(const QByteArray &name)
{
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray suffix;
    do {
        suffix.clear();
        for (int i = 0; i < kTempSuffixLength; ++i)
            suffix += kChars[QRandomGenerator::system()->bounded(int(sizeof kChars) - 1)];
    } while (isWordSuffix(suffix));
    return name + '.' + suffix;
}

bool isTempNameOf(const QByteArray &candidate, const QByteArray &name)
{
    if (candidate.size() != name.size() + 1 + kTempSuffixLength || !candidate.startsWith(name + '.'))
        return false;
    const QByteArrayView suffix = QByteArrayView(candidate).last(kTempSuffixLength);
    return !isWordSuffix(suffix)
        && std::all_of(suffix.cbegin(), suffix.cend(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Makes a new file that no one else can see into until it is whole, with
// the given permissions; EEXIST when the name is taken.
Outcome writeNewFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return Outcome::failed(errno);
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int reason = n < 0 ? errno : ENOSPC;
            close(fd);
            unlink(name.constData());
            return Outcome::failed(reason);
        }
        done += n;
    }
    if (fsync(fd) != 0 || fchmod(fd, mode) != 0) {
        const int reason = errno;
        close(fd);
        unlink(name.constData());
        return Outcome::failed(reason);
    }
    close(fd);
    return {};
}

// Where the file at path is written: the folder its links lead to, open,
// and its name there.
struct Place {
    explicit Place(const QString &path)
    {
        const QByteArray target = linkTarget(QFile::encodeName(path));
        const qsizetype slash = target.lastIndexOf('/');
        folder = slash > 0 ? target.left(slash) : QByteArray(slash == 0 ? "/" : ".");
        name = target.mid(slash + 1);
        dir = open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~Place()
    {
        if (dir >= 0)
            close(dir);
    }
    Place(const Place &) = delete;
    Place &operator=(const Place &) = delete;

    QByteArray folder;
    QByteArray name;
    int dir = -1;
};

// Renames the file at from to a save's name for name, in folder (ending in
// a slash), never over another file; the new path, or empty with errno set.
QString toFreshName(const QByteArray &from, const QByteArray &folder, const QByteArray &name)
{
    for (int tries = 0; tries < 100; ++tries) {
        const QByteArray to = folder + tempName(name);
        if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return QFile::decodeName(to);
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            return QString();
        // No such rename here (FUSE): the name is one of 62^6 drawn at
        // random, and looked at first.
        struct stat st {};
        if (lstat(to.constData(), &st) == 0)
            continue;
        return ::rename(from.constData(), to.constData()) == 0 ? QFile::decodeName(to) : QString();
    }
    errno = EEXIST;
    return QString();
}

// A save's new file, written beside the one it replaces and then put in its
// place; taken away again unless it was placed.
struct NewFile {
    NewFile(int dir, const QByteArray &name) : dir(dir), name(name) {}
    ~NewFile()
    {
        if (fd >= 0)
            close(fd);
        if (!named.isEmpty() && !placed)
            unlinkat(dir, named.constData(), 0);
    }
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;

    // Unnamed until it is whole and on the disk, so that a kill while
    // writing leaves nothing behind; where the folder cannot make such a
    // file (FUSE), under a save's name.
    Outcome open()
    {
        if (openUnnamed())
            return {};
        for (int tries = 0; tries < 100; ++tries) {
            if (tries > 0 && errno != EEXIST)
                break;
            if (openNamed(tempName(name), 0666))
                return {};
        }
        return Outcome::failed(errno);
    }

    bool openUnnamed()
    {
        fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        return fd >= 0;
    }

    // Under that name, which must be new; with errno set when it cannot be.
    bool openNamed(const QByteArray &newName, mode_t mode)
    {
        fd = openat(dir, newName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
            named = newName;
        return fd >= 0;
    }

    Outcome write(const QByteArray &bytes) const
    {
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return Outcome::failed(n < 0 ? errno : ENOSPC);
            done += n;
        }
        return {};
    }

    // An unnamed file gets a save's name to be renamed from.
    Outcome giveName()
    {
        if (!named.isEmpty())
            return {};
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        for (int tries = 0; tries < 100; ++tries) {
            named = tempName(name);
            if (linkat(AT_FDCWD, self.constData(), dir, named.constData(), AT_SYMLINK_FOLLOW) == 0
                || linkat(fd, "", dir, named.constData(), AT_EMPTY_PATH) == 0)
                return {};
            const int reason = errno;
            named.clear();
            if (reason != EEXIST)
                return Outcome::failed(reason);
        }
        return Outcome::failed(EEXIST);
    }

    // The new file gone from its name before the rename: a writer that took
    // the lock over found it beside the file as a save cut short (a
    // leftover), and took it in with a save of its own, so what it holds is
    // in the file. Only the file gone is a change to start again from.
    Outcome takenAway()
    {
        struct stat mine {};
        if (fstatat(dir, named.constData(), &mine, AT_SYMLINK_NOFOLLOW) == 0)
            return Outcome::changed();
        placed = true;
        return {};
    }

    // Over the file read (none when read.exists is false); Done once the new
    // file holds the name, or another copy took it in (takenAway).
    Outcome putInPlace(const FileId &read)
    {
        const auto isRead = [&](const struct stat &st) { return read.exists && sameFile(st, read); };
        if (read.exists) {
            // Exchanged rather than renamed over: what comes out is checked
            // to be the file read, so that not even a copy stopped just here
            // can put back what it read over another copy's save.
            if (renameat2(dir, named.constData(), dir, name.constData(), RENAME_EXCHANGE) == 0) {
                placed = true;
                struct stat displaced {};
                if (fstatat(dir, named.constData(), &displaced, AT_SYMLINK_NOFOLLOW) == 0 && !isRead(displaced)) {
                    if (renameat2(dir, named.constData(), dir, name.constData(), RENAME_EXCHANGE) == 0) {
                        unlinkat(dir, named.constData(), 0);
                        return Outcome::changed();
                    }
                    // It cannot be put back: left beside the file, the next
                    // save takes it in as a leftover.
                    fsync(dir);
                    return {};
                }
                unlinkat(dir, named.constData(), 0);
                return {};
            }
            if (errno == ENOENT)
                return takenAway();
            if (errno != EINVAL && errno != ENOSYS)
                return Outcome::failed(errno);
        } else if (renameat2(dir, named.constData(), dir, name.constData(), RENAME_NOREPLACE) == 0) {
            placed = true;
            return {};
        } else if (errno == EEXIST) {
            return Outcome::changed();
        } else if (errno == ENOENT) {
            return takenAway();
        } else if (errno != EINVAL && errno != ENOSYS) {
            return Outcome::failed(errno);
        }
        // A file system that knows neither way: a plain rename, checked above.
        if (renameat(dir, named.constData(), dir, name.constData()) != 0)
            return errno == ENOENT ? takenAway() : Outcome::failed(errno);
        placed = true;
        return {};
    }

    int dir;
    QByteArray name;
    QByteArray named; // the save's name it has, if any
    int fd = -1;
    bool placed = false;
};

} // namespace

Outcome Outcome::changed()
{
    return {Changed, 0, {}};
}

Outcome Outcome::failed(int reason)
{
    return {Failed, reason, QString::fromLocal8Bit(std::strerror(reason))};
}

Outcome Outcome::failed(const QString &error)
{
    return {Failed, 0, error};
}

ReadFile read(const QString &path, qint64 sizeLimit)
{
    ReadFile result;
    // Not blocking: a pipe at the file's name must not hang the reader.
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            result.outcome = Outcome::failed(errno);
        return result;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        result.outcome = Outcome::failed(QStringLiteral("it is not a regular file."));
        return result;
    }
    result.id = {true, quint64(st.st_dev), quint64(st.st_ino)};
    if (st.st_size > sizeLimit) {
        close(fd);
        result.outcome = Outcome::failed(QStringLiteral("it is %1 bytes long, more than the %2 bytes any store of this "
                                                        "game reaches.")
                                             .arg(qint64(st.st_size))
                                             .arg(sizeLimit));
        return result;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        close(fd);
        result.outcome = Outcome::failed(file.errorString());
        return result;
    }
    result.bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        result.outcome = Outcome::failed(file.errorString());
    return result;
}

FileId idOf(const QString &path)
{
    struct stat st {};
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {true, quint64(st.st_dev), quint64(st.st_ino)};
}

Outcome replace(const QString &path, const QByteArray &bytes, const FileId &read,
                const std::function<bool()> &stillOurs, Durability durability)
{
    const bool sync = durability == Durability::Synced;
    const Place place(path);
    if (place.dir < 0)
        return Outcome::failed(errno);

    struct stat old {};
    const bool hadFile = fstatat(place.dir, place.name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (hadFile && !S_ISREG(old.st_mode))
        return Outcome::failed(QStringLiteral("It is not a regular file."));

    NewFile file(place.dir, place.name);
    if (const Outcome opened = file.open(); opened.kind != Outcome::Done)
        return opened;
    if (const Outcome written = file.write(bytes); written.kind != Outcome::Done)
        return written;
    // A file made private stays private; a new one takes the umask.
    if (hadFile && fchmod(file.fd, old.st_mode & 07777) != 0)
        return Outcome::failed(errno);
    // A file whose data never reached the disk must not take the old one's
    // place: after a power cut it would be empty or cut.
    if (sync && fdatasync(file.fd) != 0)
        return Outcome::failed(errno);

    struct stat now {};
    const bool exists = fstatat(place.dir, place.name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (!stillOurs() || exists != read.exists || (exists && !(read.exists && sameFile(now, read))))
        return Outcome::changed();
    if (const Outcome linked = file.giveName(); linked.kind != Outcome::Done)
        return linked;
    if (const Outcome renamed = file.putInPlace(read); renamed.kind != Outcome::Done)
        return renamed;
    // The rename itself reaches the disk only with its folder. The new file
    // is in place either way, so a failure here is no failed save: saving
    // again would put what this save adds in twice.
    if (sync)
        fsync(place.dir);
    return {};
}

Outcome keepCopy(const QString &path, const QByteArray &bytes, QString &keptAs)
{
    // With the file's own permissions: a private file stays private.
    struct stat st {};
    const mode_t mode = stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0600;
    const QString first = path + QLatin1String(".bad");
    keptAs = first;
    Outcome written = Outcome::failed(QStringLiteral("too many copies kept already"));
    for (int n = 1; n <= kMaxKeptCopies; ++n) {
        QFile earlier(keptAs);
        if (earlier.exists()) {
            // The same bytes seen again, by a later reading of the same
            // file, are kept already.
            if (earlier.size() == bytes.size() && earlier.open(QIODevice::ReadOnly) && earlier.readAll() == bytes)
                return {};
        } else {
            written = writeNewFile(keptAs, bytes, mode);
            if (written.kind == Outcome::Done || written.reason != EEXIST)
                return written;
        }
        keptAs = first + QLatin1Char('.') + QString::number(n);
    }
    return written;
}

namespace {

// A leftover's part file whose writer is gone (a kill while it kept its
// games aside) holds nothing whole: no lock on it means no one will finish it.
void removeIfLeftBehind(int dir, const QByteArray &part)
{
    const int fd = openat(dir, part.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0)
        unlinkat(dir, part.constData(), 0);
    close(fd);
}

} // namespace

std::vector<Leftover> leftovers(const QString &path, qint64 sizeLimit)
{
    std::vector<Leftover> found;
    const QString target = QFile::decodeName(linkTarget(QFile::encodeName(path)));
    const QFileInfo info(target);
    const QByteArray name = QFile::encodeName(info.fileName());
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    DIR *dir = opendir(folder.constData());
    if (!dir)
        return found;
    const auto closeDir = qScopeGuard([dir] { closedir(dir); });
    while (const dirent *entry = readdir(dir)) {
        const QByteArray candidate(entry->d_name);
        if (candidate.endsWith(kPartSuffix) && isTempNameOf(candidate.chopped(int(sizeof kPartSuffix) - 1), name))
            removeIfLeftBehind(dirfd(dir), candidate);
        if (!isTempNameOf(candidate, name))
            continue;
        const int fd = openat(dirfd(dir), candidate.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        QFile file;
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_size > sizeLimit
            || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            close(fd);
            continue;
        }
        found.push_back({QFile::decodeName(folder + '/' + candidate), file.readAll()});
    }
    return found;
}

QString claim(const QString &path)
{
    const QByteArray from = QFile::encodeName(path);
    const qsizetype slash = from.lastIndexOf('/');
    return toFreshName(from, from.left(slash + 1), from.mid(slash + 1, from.size() - slash - 2 - kTempSuffixLength));
}

Outcome keepAside(const QString &path, const QByteArray &bytes)
{
    const Place place(path);
    if (place.dir < 0)
        return Outcome::failed(errno);
    // Given a leftover's name only once whole and on the disk: until then
    // unnamed, or where the folder cannot make such a file (FUSE), under a
    // name no reader takes in, locked while this copy lives, so that a copy
    // that finds it unlocked knows it for what a kill left (removeIfLeftBehind).
    NewFile file(place.dir, place.name);
    if (!file.openUnnamed()) {
        if (!file.openNamed(tempName(place.name) + kPartSuffix, 0600) || flock(file.fd, LOCK_EX) != 0)
            return Outcome::failed(errno);
    }
    if (const Outcome written = file.write(bytes); written.kind != Outcome::Done)
        return written;
    if (fchmod(file.fd, 0600) != 0 || fsync(file.fd) != 0)
        return Outcome::failed(errno);
    if (file.named.isEmpty()) {
        if (const Outcome linked = file.giveName(); linked.kind != Outcome::Done)
            return linked;
    } else if (toFreshName(place.folder + '/' + file.named, place.folder + '/', place.name).isEmpty()) {
        return Outcome::failed(errno);
    }
    file.placed = true;
    fsync(place.dir);
    return {};
}

} // namespace safefile
