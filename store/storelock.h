#pragma once

#include <QString>

#include <chrono>
#include <functional>

// Keeps two copies of the game from working on the store at once.
//
// The owner is whoever holds the kernel's lock (flock) on the lock file, not
// what the file says: the kernel lets go when the owner dies, however it
// dies, so a file left empty by a kill, holding garbage, naming a dead
// process or another host is simply free. The file's text (pid, program,
// host, as QLockFile writes it) is only there for a person to read.
//
// A live owner is waited for, but only for as long as a save can take: the
// store holds the lock while it reads and writes, never while the player
// looks at a message, so a lock held past kStaleAfter belongs to a copy
// that is stopped or hung, and it is taken over. Taking over cannot stop the
// old owner: it only finds out, by stillHeld(), that the file it locked is no
// longer the lock, and must not write on what it read.
//
// The lock file is never followed through a link and only ever written when
// it is a regular file of our own: whatever else stands at its name (a link,
// a folder, a device) keeps the store locked rather than letting two copies
// write at once.
class StoreLock {
public:
    static constexpr std::chrono::milliseconds kStaleAfter{30000};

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

    QByteArray m_path;
    int m_fd = -1;
};
