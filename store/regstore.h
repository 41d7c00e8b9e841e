#pragma once

#include "regdocument.h"
#include "registryerror.h"
#include "safefile.h"
#include "storelock.h"
#include "storemarks.h"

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
// leave its new file beside the store, and so may a kill while a replaced
// file is on its way out. Each file carries marks (storemarks.h): a
// generation that every save and erase advances, and the last erase's. A
// leftover no newer than the last erase is gone with it; an erase that never
// landed is carried out; a cut one is kept aside as .bad and told of
// (notices()); the rest are offered by leftovers(), for their games to be
// taken in by identity, and removed by the next save once its caller has
// merged them. Whichever way, a leftover is taken from its name before the
// save that removes it lands, so a copy stopped before its rename finds it
// gone and puts back nothing.
class RegIniFile {
public:
    using WaitNote = std::function<void(std::chrono::milliseconds)>;
    // How long another copy is waited for unless the caller says otherwise.
    static constexpr std::chrono::milliseconds kLockWait{5000};
    // How often a save or erase starts again because another copy wrote
    // meanwhile (StoreChanged) before it gives up: each time, the other copy
    // got its save done.
    static constexpr int kChangedRetries = 20;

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
    // Larger files are refused unread: the game's own store is about 3 kB,
    // and even a thousand keys of other programs' stay far below. Up to it,
    // reading takes at most some 20 MB (a file of nothing but keys).
    static constexpr qint64 kSizeLimit = 1024 * 1024;

    // A store held in memory only, of generation after, to be kept as a
    // leftover by keepAside().
    static std::unique_ptr<RegIniFile> detached(const QString &baseKey, quint64 after);
    // Puts it beside the store as a save that never landed, for the next
    // copy to take in. Throws RegistryError when it cannot be written.
    void keepAside() const;

    // The file's generation as read or last written; 0 for a file without
    // marks. The generation of its last erase, 0 when none is known.
    quint64 generation() const { return m_marks.generation; }
    quint64 erasedAt() const { return m_marks.erasedAt; }
    // The caller's own marks, names and values without spaces; an empty
    // value takes the mark away. An erase takes them all.
    QByteArray note(const QByteArray &name) const { return m_marks.notes.value(name); }
    void setNote(const QByteArray &name, const QByteArray &value);
    // What the player should hear of: leftovers kept aside as cut.
    const QStringList &notices() const { return m_notices; }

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
    RegIniFile(const QStringList &base, const QByteArray &document, storemarks::Marks marks);

    void lock();
    void load();
    void findLeftovers();
    // Unlocks and takes no more writes.
    void letGo();
    void setCutLeftoverAside(const safefile::Leftover &found);
    // Takes the leftovers to go with this save away from their names.
    QStringList claimLeftovers();
    void removeLeftovers(const QStringList &claimed);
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
    QStringList m_stalePaths;    // leftovers an erase made void
    quint64 m_newestLeftover = 0; // the highest generation among them
    bool m_removeLeftovers = false;
    bool m_erasing = false;      // the next write is an erase
    bool m_notesChanged = false;
    // A value was asked for that is there but cannot be read: the file is
    // kept aside before a save writes over it.
    mutable bool m_unreadable = false;
    storemarks::Marks m_marks;
    QStringList m_notices;
    bool m_working = false;     // between taking the lock and writing
    RegDocument m_document;
    QByteArray m_original;      // the file's bytes, kept aside if it was damaged
    bool m_existed = false;
    bool m_closed = false;
};
