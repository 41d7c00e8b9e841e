#pragma once

#include "regdocument.h"
#include "safefile.h"
#include "storelock.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <vector>

// The user's part of the registry, kept as one file that regedit can import.
// Sections are key paths below the base key ("Moxagame\\HighScore1").
//
// One object is one transaction: it takes the store's lock and reads the
// file; close() writes it whole and lets go. A copy that cannot have the
// lock keeps its change aside, for the next holder to find in keptAside().
class RegIniFile {
public:
    // A save that finds the store held this long keeps its change aside.
    static constexpr std::chrono::milliseconds kLockWait{1000};
    // Larger files are neither read nor written: the game's own store is
    // about 3 kB, and even a thousand keys of other programs' stay far below.
    static constexpr qint64 kSizeLimit = 1024 * 1024;

    // Takes the lock and reads the file. Throws StoreBusy when a live copy
    // holds the lock all along, RegistryError when the file cannot be read.
    explicit RegIniFile(const QString &baseKey, std::chrono::milliseconds lockWait = kLockWait);
    // A store read from bytes alone, with no file or lock behind it.
    RegIniFile(const QString &baseKey, const QByteArray &bytes);

    // Empty when there is no home folder to keep it in.
    static QString storePath();

    bool ReadBool(const QString &section, const QString &name, bool def) const;
    std::int32_t ReadInteger(const QString &section, const QString &name, std::int32_t def) const;
    // Code page 932 bytes ("?" for each letter that code page 932 lacks).
    QByteArray ReadString(const QString &section, const QString &name, const QByteArray &def) const;
    StoredText ReadText(const QString &section, const QString &name, const StoredText &def) const;
    bool holds(const QString &section, const QString &name) const { return m_document.holds(section, name); }
    void WriteBool(const QString &section, const QString &name, bool value) { WriteInteger(section, name, value); }
    void WriteInteger(const QString &section, const QString &name, std::int32_t value);
    void WriteString(const QString &section, const QString &name, const QByteArray &value);
    void WriteText(const QString &section, const QString &name, const StoredText &value);
    // The key and everything below it, with the identities; the base key stays.
    void EraseSection(const QString &section);

    // The identity marks ("game.1.1"); an empty value takes one away.
    QByteArray note(const QByteArray &name) const { return m_document.marks().ids.value(name); }
    void setNote(const QByteArray &name, const QByteArray &value);

    // Changes kept aside by other copies, and the saves of the game's earlier
    // versions that came after their last erase, found under the lock.
    const std::vector<safefile::Aside> &keptAside() const { return m_aside; }
    // They are in this store now: close() removes them once it is on the disk.
    void keptAsideTaken() { m_asideTaken = true; }
    // Removes them at once (an erase takes them with the rest).
    void dropKeptAside();
    // What the player should hear of: files that could not be taken in.
    const QStringList &notices() const { return m_notices; }

    // Writes the file when anything changed, removes what was taken in, and
    // lets go of the lock. Throws RegistryError, having written nothing,
    // when the file cannot be written whole.
    void close();

    // Puts bytes beside the store for the next holder, without the lock.
    static void keepAside(const QByteArray &bytes);

private:
    void findKeptAside();

    QString m_path;
    QStringList m_base;
    StoreLock m_lock;
    RegDocument m_document;
    QMap<QByteArray, QByteArray> m_savedIds; // the marks as the file holds them
    mutable bool m_unreadable = false; // a value there that cannot be read
    std::vector<safefile::Aside> m_aside;
    bool m_asideTaken = false;
    QStringList m_notices;
};
