#pragma once

#include <QElapsedTimer>
#include <QString>

#include <chrono>
#include <functional>

// Keeps two copies of the game from working on the store at once.
//
// The owner is whoever holds the kernel's lock (flock) on the lock file, not
// what the file says: the kernel lets go when the owner dies, however it
// dies, so a file left empty by a kill, holding garbage, naming a dead
// process or another host is simply free. The file's text (pid, program,
// host and the machine's boot id) tells who holds it.
//
// A live owner is waited for, but only for as long as a save can take: the
// store holds the lock while it reads and writes, never while the player
// looks at a message. An owner is judged by its own record, never by the
// file's times, which another machine's clock wrote: one of this machine's
// that is gone, or stopped at every look for kStoppedFor, is hung; any owner
// whose record stays as it is for kStaleAfter of this copy's own clock is
// too. A hung owner is taken over. Taking over cannot stop the old owner: it
// only finds out, by stillHeld(), that the file it locked is no longer the
// lock, and must not write on what it read.
//
// The lock file is never followed through a link and only ever written when
// it is a regular file of our own: whatever else stands at its name (a link,
// a folder, a device) keeps the store locked rather than letting two copies
// write at once.
class StoreLock {
public:
    static constexpr std::chrono::milliseconds kStaleAfter{30000};
    static constexpr std::chrono::milliseconds kStoppedFor{1000};

    explicit StoreLock(const QString &path);
    ~StoreLock();

    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;

    enum class Result {
        Locked,
        // A live copy held it for the whole wait.
        Busy,
        // Something that is no lock file stands at its name.
        Refused,
        // The folder takes no lock file (read-only, not a folder, no kernel
        // locks there): working without one is all that is left, and a save
        // reports the folder when it fails.
        Unavailable,
    };
    // whileWaiting is called now and then for as long as another copy holds
    // the lock, with the time waited so far.
    Result lock(std::chrono::milliseconds wait,
                const std::function<void(std::chrono::milliseconds)> &whileWaiting = {});
    // Removes the file while still holding it, so that a copy waiting on the
    // old file sees it is gone and makes a new one.
    void unlock();
    bool isLocked() const { return m_fd >= 0; }
    // Whether the file locked is still the lock: false once another copy has
    // taken it over as hung.
    bool stillHeld() const;

private:
    enum class Attempt { Locked, Busy, Again, Refused, Unavailable };
    Attempt tryOnce();
    // Whether the owner of the lock on fd, held by someone else, is hung.
    bool ownerHung(int fd);

    // What this copy saw of the owner while it waits.
    struct Watch {
        quint64 inode = 0;
        QByteArray record;
        QElapsedTimer clock;   // since the record was first seen so
        QElapsedTimer stopped; // since the owner was first seen stopped
    };
    Watch m_watch;

    QByteArray m_path;
    int m_fd = -1;
};
