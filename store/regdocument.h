#pragma once

#include "storedtext.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// The game's own marks, comment lines that regedit and every reader of the
// values pass over: which game each entry is.
//
//   ;moxabell game identities (the game's own)
//   ;moxabell id game.1.1 9f8e7d6c5b4a3210.1a2b3c4d
//
// The game's earlier versions wrote a generation, the last erase and an end
// line with a checksum around the same notes; those are read, to tell which
// of the saves they left beside the store came after the last erase, and
// never written again.
struct Marks {
    QMap<QByteArray, QByteArray> ids;
    // From an earlier version's marks, and only when their checksum holds:
    // a hand-edited mark is not trusted.
    bool whole = false;
    quint64 generation = 0;
    quint64 erasedAt = 0;
};

// A registry file's keys and values, read from bytes and written back as
// bytes; sections are key paths below the base key, and names are compared
// as the registry compares them. What it does not know, comments included,
// is carried through, and an entry nobody changed is written back as read.
//
// Both of regedit's forms are read into one text: REGEDIT4 in code page 932
// (a byte that is no text stands as a lone surrogate, and comes back as it
// was), and "Windows Registry Editor Version 5.00" in UTF-16. The file is
// written as REGEDIT4 while code page 932 holds all of it, else in UTF-16.
// The game's marks, wherever they are, are read out of it, and its
// identities written after everything else.
class RegDocument {
public:
    // Empty, below base ("HKEY_CURRENT_USER", "Software", ...).
    explicit RegDocument(QStringList base) : m_base(std::move(base)) {}
    RegDocument(QStringList base, QByteArray bytes);

    // Whether writing it would lose lines that could not be read.
    bool damaged() const { return m_damaged; }
    // Whether anything was written, or a key made, since it was read.
    bool changed() const { return m_changed; }
    // What serialize() gave is now the file, without the earlier marks.
    void saved()
    {
        m_damaged = m_changed = false;
        m_marks.generation = m_marks.erasedAt = 0;
    }
    QByteArray serialize() const;

    const Marks &marks() const { return m_marks; }
    Marks &marks() { return m_marks; }

    // Makes the base key when it is missing.
    void ensureBase() { ensureKey(m_base); }

    // The text of a string value (REG_SZ or REG_EXPAND_SZ, in either form),
    // up to its first NUL; nothing for a missing value or one of another type.
    std::optional<StoredText> text(const QString &section, const QString &name) const;
    // Whether there is a value of that name, of whatever type.
    bool holds(const QString &section, const QString &name) const;
    // Makes it a string value holding text up to its first NUL.
    void writeText(const QString &section, const QString &name, const StoredText &text);
    // The key and everything below it; the base key stays.
    void erase(const QString &section);

private:
    enum class Form : quint8 { Regedit4, Unicode };
    // How an entry is read, and written in the other form: hex strings and
    // lists hold code page 932 bytes in one and UTF-16 in the other.
    enum class Kind : quint8 { Comment, Other, Quoted, HexString, HexExpand, HexList, Written };
    // A piece of the text read or, past its end, of what was written since.
    struct Span {
        qint32 at = 0;
        qint32 size = 0;
        // Grown to take in here, which follows it.
        void take(Span here) { *this = size == 0 ? here : Span{at, here.at + here.size - at}; }
    };
    // A value, or comment lines among the values: a file of many short
    // entries must not cost many times its size.
    struct Value {
        Span lines;
        quint32 hash = 0; // of the name as compared
        Kind kind = Kind::Other;
    };
    struct Key {
        Span path;    // without brackets
        Span leading; // comment lines above the header
        quint32 hash = 0;
        std::vector<Value> values;
    };
    struct Writer;

    void takeMarks();
    void parse();
    QStringView view(Span span) const;
    Span append(const QString &text);
    std::optional<StoredText> textOf(const Value &value) const;
    void writeValue(Writer &out, const Value &value) const;
    QStringList fullPath(const QString &section) const { return m_base + section.split(u'\\', Qt::SkipEmptyParts); }
    Key *findKey(const QStringList &path) const;
    Value *findValue(Key &key, const QString &name) const;
    Key &ensureKey(const QStringList &path);

    QStringList m_base;
    Form m_form = Form::Regedit4;
    QString m_text;    // the file read, decoded
    QString m_written; // keys made and values written since
    std::vector<Key> m_keys;
    Span m_trailer; // comment lines after the last key
    Marks m_marks;
    bool m_damaged = false;
    bool m_changed = false;
};
