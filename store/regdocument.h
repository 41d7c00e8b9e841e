#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// A REGEDIT4 file's content as keys and values, read from bytes and written
// back as bytes. Sections are key paths below the base key; texts are code
// page 932 bytes as held. Everything it does not know is carried through
// untouched, comments included, and an entry nobody changed is written back
// as it was read. Names are compared as the registry compares them. A string
// a quoted REGEDIT4 string cannot give back exactly is written as regedit's
// hex(1) bytes. regedit's UTF-16 export is read as well.
class RegDocument {
public:
    // Empty, below base ("HKEY_CURRENT_USER", "Software", ...).
    explicit RegDocument(QStringList base);
    // Read from a file's bytes.
    RegDocument(QStringList base, const QByteArray &bytes);

    // Whether writing it would lose something read: lines that could not be
    // read, or a UTF-16 export that REGEDIT4 cannot hold all of.
    bool damaged() const { return m_damaged; }
    // Whether anything was written, or a key made, since it was read.
    bool changed() const { return m_changed; }
    // What serialize() gave is now the file.
    void saved();
    QByteArray serialize() const;

    bool hasBase() const;
    // Whether it holds keys only: no value, and no comment.
    bool holdsNoValues() const;
    // Makes the base key when it is missing.
    void ensureBase();

    // The text of a string value (REG_SZ or REG_EXPAND_SZ, in either form),
    // up to its first NUL; nothing for a missing value or one of another type.
    std::optional<QByteArray> text(const QString &section, const QString &name) const;
    // Whether there is a value of that name, of whatever type.
    bool holds(const QString &section, const QString &name) const { return findValue(section, name) != nullptr; }
    // Makes it a string value holding text up to its first NUL. Throws
    // RegistryError for a name code page 932 cannot hold.
    void writeText(const QString &section, const QString &name, const QByteArray &text);
    // The key and everything below it; the base key stays.
    void erase(const QString &section);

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

    void parse(const QByteArray &bytes);
    // One value entry at lines[i], with its continuation lines; leaves i on
    // the entry's last line.
    static bool takeValue(const QList<QByteArray> &lines, qsizetype &i, Value &value);
    static void putValue(Key &key, Value &&value);
    QStringList fullPath(const QString &section) const;
    const Value *findValue(const QString &section, const QString &name) const;
    Key *findKey(const QList<QByteArray> &fold) const;
    // A section's lookup key in m_keyIndex.
    const QByteArray &sectionKey(const QString &section) const;
    Key &ensureKey(const QStringList &path);
    void reindexKeys();

    QStringList m_base;
    std::vector<std::unique_ptr<Key>> m_keys;
    QHash<QByteArray, Key *> m_keyIndex;
    // The few sections are asked for again and again, and folding a path
    // costs more than the lookup: each is folded once.
    mutable QHash<QString, QByteArray> m_sectionKeys;
    QList<QByteArray> m_trailer; // comment lines after the last key
    bool m_damaged = false;
    bool m_changed = false;
};
