#pragma once

#include "storelock.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

class RegistryError : public std::runtime_error {
public:
    using runtime_error::runtime_error;
};

// Another copy wrote the file after this one read it (it took the lock over
// from this one as hung, or wrote while this one had none): nothing was
// written, the lock is let go, and what was to be saved must be worked out
// again from the file as it is now.
class StoreChanged : public RegistryError {
public:
    using RegistryError::RegistryError;
};

// The user's part of the registry, kept as one REGEDIT4 file that regedit can
// import. Sections are key paths below the base key ("Moxagame\\HighScore1");
// texts are code page 932 bytes as held. Everything the program does not know
// is carried through a save untouched, comments included; names are compared
// as the registry compares them, regardless of case, and by their bytes where
// they are not code page 932 text. A string a quoted REGEDIT4 string cannot
// give back exactly is written as regedit's hex(1) bytes.
//
// A file that cannot be read in full is kept beside the store at the next
// save, each such file apart (registry.reg.bad, .bad.1, ...). regedit's own
// UTF-16 export ("Windows Registry Editor Version 5.00") is read and kept the
// same way: its names and strings become code page 932 as a Japanese Windows
// converts them, a character that has no form there becomes "?" as the
// registry's 8-bit calls give it, and the original stays whole in the kept
// copy.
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

    static QString storePath();
    // The folder for the user's settings by the XDG rules: a relative or
    // empty XDG_CONFIG_HOME counts as unset, and so does a relative or empty
    // HOME, for which the account's own home folder is taken. Empty when
    // there is no home at all.
    static QString configHome(const QByteArray &xdgConfigHome, const QByteArray &home, const QByteArray &accountHome);

    bool ReadBool(const QString &section, const QString &name, bool def) const;
    std::int32_t ReadInteger(const QString &section, const QString &name, std::int32_t def) const;
    QByteArray ReadString(const QString &section, const QString &name, const QByteArray &def) const;
    void WriteBool(const QString &section, const QString &name, bool value);
    void WriteInteger(const QString &section, const QString &name, std::int32_t value);
    void WriteString(const QString &section, const QString &name, const QByteArray &value);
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
    enum class Kind { String, ExpandString, Other, Comment };
    struct Value {
        QByteArray rawName;     // as in the file, without quotes
        QByteArray fold;        // the name as compared
        Kind kind = Kind::Other;
        QByteArray text;        // the string's bytes up to the first NUL
        QByteArray rawLines;    // the entry as read, written back unless changed
        bool changed = false;
    };
    struct Key {
        QByteArray rawPath;     // as in the file, without brackets
        QList<QByteArray> fold; // components as compared
        QList<QByteArray> leading; // comment lines above the key
        std::vector<Value> values; // with the comments among them
        QHash<QByteArray, std::size_t> index; // folded name to place in values
    };

    // A leftover, read without a lock.
    RegIniFile(const QStringList &base, const QByteArray &bytes);

    void lock();
    void load();
    void findLeftovers(const QString &target);
    // Unlocks and takes no more writes.
    void letGo();
    void removeLeftovers();
    void parse(const QByteArray &bytes);
    // One value entry at lines[i], with its continuation lines; leaves i on
    // the entry's last line.
    static bool takeValue(const QList<QByteArray> &lines, qsizetype &i, Value &value);
    static void putValue(Key &key, Value &&value);
    QByteArray serialize() const;
    void commit();
    void keepDamagedCopy() const;
    QStringList fullPath(const QString &section) const;
    const Value *findValue(const QString &section, const QString &name) const;
    Key *findKey(const QList<QByteArray> &fold) const;
    Key &ensureKey(const QStringList &path);
    void reindexKeys();
    void writeText(const QString &section, const QString &name, const QByteArray &text);

    QString m_path;
    QStringList m_base;
    std::chrono::milliseconds m_lockWait = kLockWait;
    WaitNote m_whileWaiting;
    StoreLock m_lock;
    // The file read, as the kernel knows it; none when there was none.
    struct FileId {
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
    } m_read;
    std::vector<std::unique_ptr<RegIniFile>> m_leftovers;
    QStringList m_leftoverPaths; // all found, readable or not
    bool m_removeLeftovers = false;
    bool m_working = false;     // between taking the lock and writing
    std::vector<std::unique_ptr<Key>> m_keys;
    QHash<QByteArray, Key *> m_keyIndex;
    QList<QByteArray> m_trailer; // comment lines after the last key
    QByteArray m_original;      // the file's bytes, kept aside if it was damaged
    bool m_existed = false;
    bool m_damaged = false;
    bool m_changed = false;
    bool m_closed = false;
};
