#pragma once

#include "storedtext.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// A registry file's content as keys and values, read from bytes and written
// back as bytes. Sections are key paths below the base key. Everything it
// does not know is carried through untouched, comments included. Names are
// compared as the registry compares them. A string a quoted string cannot
// give back exactly is written as regedit's hex(1) form.
//
// The file is REGEDIT4, code page 932, as long as every string is code page
// 932 text or bytes; an entry nobody changed is then written back as it was
// read. A string that code page 932 cannot hold makes the whole file
// regedit's other form, "Windows Registry Editor Version 5.00" in UTF-16,
// until no such string is left. Both forms are read.
class RegDocument {
public:
    // Empty, below base ("HKEY_CURRENT_USER", "Software", ...).
    explicit RegDocument(QStringList base);
    // Read from a file's bytes.
    RegDocument(QStringList base, const QByteArray &bytes);

    // Whether writing it would lose something read: lines that could not be
    // read, or a name, comment or list in the UTF-16 form that code page 932
    // cannot hold.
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
    std::optional<StoredText> text(const QString &section, const QString &name) const;
    // Whether there is a value of that name, of whatever type.
    bool holds(const QString &section, const QString &name) const { return findValue(section, name) != nullptr; }
    // Makes it a string value holding text up to its first NUL. Throws
    // RegistryError for a name code page 932 cannot hold.
    void writeText(const QString &section, const QString &name, const StoredText &text);
    // The key and everything below it; the base key stays.
    void erase(const QString &section);

private:
    enum class Kind { String, ExpandString, Other, Comment };
    struct Value {
        QByteArray rawName;     // as in the file, without quotes
        QByteArray fold;        // the name as compared
        Kind kind = Kind::Other;
        StoredText text;        // the string up to the first NUL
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

    // REGEDIT4 lines; strings, by the line their entry starts on, stand for
    // the text those lines give where the file held more.
    void parse(const QList<QByteArray> &lines, const QHash<qsizetype, StoredText> &strings = {});
    // Whether a string needs the UTF-16 form.
    bool needsUnicode() const;
    QByteArray serializeUnicode() const;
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
