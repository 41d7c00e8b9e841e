#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

#include <sys/stat.h>

// The store's files on the disk. Only the holder of the store's lock writes
// the store itself, so a save needs no referee: it writes a new file whole,
// syncs it, renames it into place and syncs the folder. A kill at any step
// leaves the old file or the new one, whole. A returned error is in the
// system's words, made plain where the plain cause is known; empty means it
// went well.
namespace safefile {

struct ReadFile {
    bool exists = false;
    QByteArray bytes;
    QString error;
};
// Follows a link at path; a missing file reads as no file and no failure,
// anything but a regular file, or one over sizeLimit, as a failure.
ReadFile read(const QString &path, qint64 sizeLimit);

// Puts bytes in place of the file at path, where a link points if it is
// one, keeping its permissions.
QString replace(const QString &path, const QByteArray &bytes);

// Keeps bytes beside the file at path as path.bad (or .bad.1, ...) unless
// a copy holds them already; keptAs names it.
QString keepCopy(const QString &path, const QByteArray &bytes, QString &keptAs);

// A change kept aside by a copy that could not have the store: written
// without the lock under a part name its writer holds a kernel lock on,
// and given its name only once whole and on the disk.
QString keepAside(const QString &path, const QByteArray &bytes);

struct Aside {
    QString path;
    QByteArray bytes;
    // A save that the game's earlier versions left beside the store.
    bool earlier = false;
};
// Every change kept aside beside the file at path, oldest first. Part files
// that nobody holds a lock on any more are removed on the way. Files that
// cannot be taken in (a link, another owner's, too large) are left alone
// and told of in skipped.
std::vector<Aside> asideFiles(const QString &path, qint64 sizeLimit, QStringList &skipped);
// Removes them and syncs the folder.
QString remove(const std::vector<Aside> &files);

// The file open as fd, when it is a regular file of this user's with no
// other name. Anything else at the name of a file of the game's own is
// neither written nor taken in, lest a write go through to another file.
std::optional<struct stat> ownPlainFile(int fd);

// The state letter of a process of this machine's, as /proc tells it ('T'
// stopped, 't' traced, 'Z' a zombie); 0 when there is no such process.
char processState(qint64 pid);
// The system's own words for an errno value.
QString systemWords(int reason);
// Whether a process of this machine is gone: no such process, or a zombie,
// dead and only waiting for its parent to take note.
bool processGone(qint64 pid);

// That the file is immutable (chattr +i), which not even root may change,
// and how to make it writable again; nothing when it is not immutable.
QString immutableCause(const QString &path, bool folder = false);

// The cause of a failed call on path, for errno's reason.
QString failure(const QString &path, int reason);

} // namespace safefile
