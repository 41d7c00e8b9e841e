#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

// The store's one writer is whoever holds the kernel's lock (flock) on its
// lock file, which is never removed. Where the folder has no kernel locks,
// the lock is a file beside it made with O_EXCL, taken over only from a
// holder of this machine and boot that is gone.
class StoreLock {
public:
    explicit StoreLock(const QString &storePath);
    ~StoreLock() { unlock(); }
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;

    // Tries now and then for up to wait, without running the event loop, so
    // that a signal meanwhile is handled once this returns. False where the
    // folder takes no lock file at all. Throws StoreBusy when a live copy
    // held it all along, RegistryError when what stands at its name is no
    // lock file of the game's own or cannot be written.
    bool lock(std::chrono::milliseconds wait);
    void unlock();

private:
    enum class Try { Locked, Busy, Unavailable };
    Try tryKernelLock();
    Try tryFileLock();
    [[noreturn]] void refuse(const QString &why) const;

    QString m_store;
    QByteArray m_path;
    int m_fd = -1;
    bool m_fileLock = false; // no kernel locks here: the lock is the file m_path.held
    QString m_holder;
};
