#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

// Keeps two copies of the game from writing the store at once: whoever
// holds the kernel's lock (flock) on the lock file is the one writer. The
// kernel lets go when the holder dies, however it dies; a holder that lives
// (stopped, traced, slow, waiting on a disk) keeps it, however long.
//
// The lock file is never removed, so every copy locks the same file. A
// symbolic or hard link at its name is refused, never written through.
//
// Where the folder has no kernel locks, the lock is a file made with
// O_EXCL, naming its holder; it is taken over only from a holder of this
// machine and this boot that is gone.
class StoreLock {
public:
    explicit StoreLock(const QString &path);
    ~StoreLock();

    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;

    enum class Result {
        Locked,
        // Another copy that is alive held it for the whole wait.
        Busy,
        // Something that is no lock file of ours stands at its name, or
        // one that cannot be opened for writing (immutable, another's).
        Refused,
        // The folder takes no lock file at all (read-only, not a folder).
        Unavailable,
    };
    // Tries now and then for up to wait, without running the event loop:
    // a signal meanwhile is handled once this returns.
    Result lock(std::chrono::milliseconds wait);
    void unlock();

    // Who holds it, in words ("process 1234, stopped"), for a Busy lock.
    QString holder() const { return m_holder; }
    // Why it was Refused or Unavailable.
    QString error() const { return m_error; }

private:
    Result tryKernelLock();
    Result tryFileLock();
    Result fail(Result result, const QString &error);

    QByteArray m_path;
    int m_fd = -1;
    bool m_fileLock = false; // held by the fallback's file, removed on unlock
    QString m_holder;
    QString m_error;
};
