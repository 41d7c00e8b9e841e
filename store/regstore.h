#pragma once

#include "regdocument.h"
#include "registryerror.h"
#include "safefile.h"
#include "storelock.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The user's part of the registry, kept as one file that regedit can import
// (a RegDocument): REGEDIT4, or regedit's UTF-16 form while a string needs
// it. Sections are key paths below the base key ("Moxagame\\HighScore1").
//
// A file that cannot be read in full is kept beside the store at the next
// save, each such file apart (registry.reg.bad, .bad.1, ...); so is a
// UTF-16 file whose key or value names, comments or lists hold characters
// code page 932 has no form for, which become "?" as the registry's 8-bit
// calls give them.
//
// A save writes a new file beside the store, syncs it and renames it into
// place, then syncs the folder; it is never renamed over a file another copy
// wrote after this one read (StoreChanged). A save cut short by a kill may
// leave its new file beside the store; such files are offered by leftovers()
// and removed by the next save once its caller has merged them.
class RegIniFile {
public:
    using WaitNote = std::function<void(std::chrono::milliseconds)>;
    // How long another copy is waited for unless the caller says otherwise.
    static constexpr std::chrono::milliseconds kLockWait{5000};

    // Takes the lock, reads the file and creates the base key if it is
    // missing. Another copy holding the lock is waited for up to lockWait,
    // calling whileWaiting now and then meanwhile.
    explicit RegIniFile(const QString &baseKey, std::chrono::milliseconds lockWait = kLockWait,
                        WaitNote whileWaiting = {});
    ~RegIniFile();

    RegIniFile(const RegIniFile &) = delete;
    RegIniFile &operator=(const RegIniFile &) = delete;

    // Empty when there is no home folder to keep it in.
    static QString storePath();

    bool ReadBool(const QString &section, const QString &name, bool def) const;
    std::int32_t ReadInteger(const QString &section, const QString &name, std::int32_t def) const;
    // Code page 932 bytes; a text that code page 932 cannot hold comes as the
    // registry's 8-bit calls give it ("?" for each such character).
    QByteArray ReadString(const QString &section, const QString &name, const QByteArray &def) const;
    // Every letter, whatever the code page.
    StoredText ReadText(const QString &section, const QString &name, const StoredText &def) const;
    void WriteBool(const QString &section, const QString &name, bool value);
    void WriteInteger(const QString &section, const QString &name, std::int32_t value);
    void WriteString(const QString &section, const QString &name, const QByteArray &value);
    void WriteText(const QString &section, const QString &name, const StoredText &value);
    // The key and everything below it; the base key stays. As in the
    // registry, the key is gone at once: the file is written here and the
    // lock let go, so nothing holds it while the player reads the news. A
    // write after this takes the lock again and applies to the file as it is
    // then. If the file cannot be written here, close() tries again and
    // reports it.
    // Throws RegistryError, with the lock let go, when the file cannot be
    // written.
    void EraseSection(const QString &section);
    // Writes the whole file at once when anything changed, then lets go of
    // the lock. Throws RegistryError when the file cannot be written, and
    // StoreChanged when another copy wrote it meanwhile.
    void close();

    // Complete saves that a killed copy left beside the store, read as
    // stores of their own; unreadable ones are not offered.
    const std::vector<std::unique_ptr<RegIniFile>> &leftovers() const { return m_leftovers; }
    // The caller has put what the leftovers hold into this store: the next
    // successful close() removes them.
    void leftoversMerged();

private:
    // A leftover, read without a lock.
    RegIniFile(const QStringList &base, const QByteArray &bytes);

    void lock();
    void load();
    void findLeftovers();
    // Unlocks and takes no more writes.
    void letGo();
    void removeLeftovers();
    void commit();
    void keepDamagedCopy() const;
    void writeText(const QString &section, const QString &name, const StoredText &text);

    QString m_path;
    QStringList m_base;
    std::chrono::milliseconds m_lockWait = kLockWait;
    WaitNote m_whileWaiting;
    StoreLock m_lock;
    safefile::FileId m_read;
    std::vector<std::unique_ptr<RegIniFile>> m_leftovers;
    QStringList m_leftoverPaths; // the files they were read from
    bool m_removeLeftovers = false;
    bool m_working = false;     // between taking the lock and writing
    RegDocument m_document;
    QByteArray m_original;      // the file's bytes, kept aside if it was damaged
    bool m_existed = false;
    bool m_closed = false;
};
