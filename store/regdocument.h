#pragma once

#include "storedtext.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// A registry file's content as keys and values, read from bytes and written
// back as bytes. Sections are key paths below the base key. Everything it
// does not know is carried through untouched, comments included. Names are
// compared as the registry compares them.
//
// Both of regedit's forms are read the same way, once decoded: REGEDIT4 in
// code page 932, and "Windows Registry Editor Version 5.00" in UTF-16. In
// memory everything but the strings' texts is held as REGEDIT4 holds it, so
// that a name code page 932 lacks reads as the registry's 8-bit calls give
// it ("?" for the letter). It is written as REGEDIT4, where an entry nobody
// changed is written back as it was read, as long as every string is code
// page 932 text or bytes; a string that code page 932 cannot hold makes the
// whole file the UTF-16 form until no such string is left.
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

    // Makes the base key when it is missing.
    void ensureBase();

    // The text of a string value (REG_SZ or REG_EXPAND_SZ, in either form),
    // up to its first NUL; nothing for a missing value or one of another type.
    std::optional<StoredText> text(const QString &section, const QString &name) const;
    // Whether there is a value of that name, of whatever type.
    bool holds(const QString &section, const QString &name) const { return find(section, name) != nullptr; }
    // Makes it a string value holding text up to its first NUL. Throws
    // RegistryError for a name code page 932 cannot hold.
    void writeText(const QString &section, const QString &name, const StoredText &text);
    // The key and everything below it; the base key stays.
    void erase(const QString &section);

private:
    enum class Kind { String, ExpandString, MultiString, Other, Comment };
    struct Value {
        Kind kind = Kind::Other;
        QString name;       // unescaped; empty for the default value ("@")
        QByteArray fold;
        // As read, in REGEDIT4 terms, lines joined by CR LF; empty where it
        // is to be written from what it holds.
        QString lines;
        StoredText text;    // of a string
        QByteArray list;    // of a REG_MULTI_SZ, in code page 932
    };
    struct Key {
        QString path;       // as in the file, without brackets
        QByteArray fold;
        QString leading;    // comment lines above the header
        std::vector<Value> values; // with the comments among them
    };

    void parse(const QString &text, bool wide);
    // The value entry at lines[i] (and the lines a hex list goes on over,
    // leaving i on its last); false for one that cannot be read.
    bool takeValue(const QList<QStringView> &lines, qsizetype &i, bool wide, Value &value);
    qsizetype takeKey(const QString &line, QString &comments);
    void addValue(Key &key, Value &&value, QHash<QByteArray, std::size_t> &places);
    // In REGEDIT4 terms: text of the UTF-16 form that code page 932 lacks
    // becomes "?", and the document is damaged.
    QString narrowed(const QString &text);
    QString written(const Value &value, bool wide) const;
    QString serializeText(bool wide) const;
    QByteArray pathFold(const QStringList &path) const;
    const Value *find(const QString &section, const QString &name) const;
    Key &ensureKey(const QStringList &path);
    void reindex();

    QStringList m_base;
    std::vector<Key> m_keys;
    QHash<QByteArray, qsizetype> m_index; // a key's place by its fold
    QString m_trailer;                    // comment lines after the last key
    bool m_damaged = false;
    bool m_changed = false;
};
