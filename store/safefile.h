#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

#include <sys/stat.h>

// The store's files on the disk. A returned error is in the system's words,
// made plain where the plain cause is known; empty means it went well.
namespace safefile {

struct ReadFile {
    bool exists = false;
    QByteArray bytes;
    QString error;
};
// Follows a link at path; a missing file reads as no file and no failure,
// anything but a regular file, or one over sizeLimit, as a failure.
ReadFile read(const QString &path, qint64 sizeLimit);

// Puts bytes in place of the file at path, or where a link there points,
// keeping its permissions: a kill at any step leaves the old file or the new.
QString replace(const QString &path, const QByteArray &bytes);
// Keeps the file at path beside it as path.bad (or .bad.1, ...) unless a
// copy holds the same already; keptAs names it.
QString keepCopy(const QString &path, qint64 sizeLimit, QString &keptAs);
// Writes a change beside the file at path for the lock's next holder.
QString keepAside(const QString &path, const QByteArray &bytes);

struct Aside {
    QString path;
    QByteArray bytes;
    // A save that the game's earlier versions left beside the store.
    bool earlier = false;
};
// Every change kept aside beside the file at path, oldest first; part files
// whose writers are gone are removed on the way. Files that cannot be taken
// in (a link, another owner's, immutable, too large) are told of in skipped.
std::vector<Aside> asideFiles(const QString &path, qint64 sizeLimit, QStringList &skipped);
// Removes them and syncs the folder.
QString remove(const std::vector<Aside> &files);

// The open file's status when it is a regular file of this user's with no
// other name: anything else at the name of a file of the game's own is
// neither written nor taken in, lest a write go through to another file.
std::optional<struct stat> ownPlainFile(int fd);

// A process's state letter as /proc tells it ('T' stopped, 't' traced, 'Z'
// a zombie); 0 when there is no such process.
char processState(qint64 pid);
// No such process, or a zombie, dead and only waiting for its parent.
bool processGone(qint64 pid);

QString systemWords(int reason);
// That the file is immutable (chattr +i) and how to make it writable again;
// empty when it is not.
QString immutableCause(const QString &path, bool folder = false);

} // namespace safefile
