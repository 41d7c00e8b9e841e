#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

// Files written so that a kill or a power cut at any moment leaves either the
// old file whole or the new one whole, never a mix, and never put over a
// file someone else wrote meanwhile.
namespace safefile {

// How a read or a write went: the one way every call here reports it.
struct Outcome {
    enum Kind {
        Done,
        // The file is no longer the one read, or the caller lost its right
        // to write it: nothing was written.
        Changed,
        Failed,
    };
    Kind kind = Done;
    int reason = 0;  // the system's error number, where it gave one
    QString error;   // why it failed, in words

    static Outcome changed();
    static Outcome failed(int reason);
    static Outcome failed(const QString &error);
};

// The file read, as the kernel knows it; none when there was none.
struct FileId {
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
};

// What a file's reading came to: its bytes and which file it was, or why
// it could not be read. A missing file reads as no file and no failure.
struct ReadFile {
    Outcome outcome;
    FileId id;
    QByteArray bytes;
};
// A file larger than sizeLimit is refused unread.
ReadFile read(const QString &path, qint64 sizeLimit);
// Which file stands at path now.
FileId idOf(const QString &path);

// Writes bytes as the new content of the file at path and renames it into
// place, unless the file there is no longer the one read or stillOurs() says
// the caller lost its lock. A file kept as a link elsewhere is written where
// the link points, and the link stays; a file made private stays private.
// The new file is in place only once it is on the disk, and the folder is
// synced after the rename; unless `durability` says that losing the new file
// in a power cut would lose nothing, when neither is waited for.
enum class Durability { Synced, Unsynced };
Outcome replace(const QString &path, const QByteArray &bytes, const FileId &read,
                const std::function<bool()> &stillOurs, Durability durability = Durability::Synced);

// Keeps bytes beside the file at path as path.bad, or .bad.1, .bad.2, ...
// where those hold other bytes, with the permissions of the file at path.
// Bytes kept already are not kept again. keptAs is the copy's name, or the
// last name tried when it failed.
Outcome keepCopy(const QString &path, const QByteArray &bytes, QString &keptAs);

// A save that replace() left beside the file at path (where a link points),
// cut off by a kill before its rename, or one kept aside by keepAside().
struct Leftover {
    QString path;
    QByteArray bytes;
};
// Every such file of this user's, up to sizeLimit bytes each. Whether one is
// a save that never landed, one already superseded, or cut, is for the
// caller to tell from what it holds: never from the files' times, which
// clocks set wrong or a restored backup make say anything.
std::vector<Leftover> leftovers(const QString &path, qint64 sizeLimit);
// Takes a leftover away from its name, to a new name of the same form, so
// that whoever still means to rename it into place finds it gone. The new
// path, or empty when it is no longer there (errno ENOENT) or cannot be
// moved (errno tells why).
QString claim(const QString &path);
// Puts bytes beside the file at path as a leftover, whole and on the disk
// before it takes a leftover's name.
Outcome keepAside(const QString &path, const QByteArray &bytes);

} // namespace safefile
