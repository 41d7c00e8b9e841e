#pragma once

#include "storedtext.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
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
    enum class Kind : quint8 { String, ExpandString, Other, Comment };
    // A piece of m_source; files are far below 2 GiB.
    struct Span {
        qint32 at = 0;
        qint32 size = 0;
    };
    // What the file's bytes no longer say of a value: for one written since
    // it was read, its name and text; for one whose lines are not one piece
    // of the source as written back, those lines; for a string of the
    // UTF-16 form, the letters code page 932 lost.
    struct ValueOwn {
        Span lines;
        QByteArray rawName;
        QByteArray rawLines;
        std::optional<StoredText> text;
    };
    // A value, or comment lines among the values, as a piece of the source:
    // a file of many short entries must not cost many times its size.
    struct Value {
        // The entry as read, written back unless changed; or, for a value
        // with more of its own, its place in m_owns, with owned set.
        Span lines;
        quint32 hash = 0;       // of the name as compared
        Kind kind = Kind::Other;
        bool changed = false;
        bool owned = false;
    };
    struct KeyOwn {
        QByteArray rawPath;     // of a key made here
        QByteArray leading;     // comment lines above the key
    };
    struct Key {
        Span path;              // as in the file, without brackets
        std::unique_ptr<KeyOwn> own;
        quint32 hash = 0;       // of the path as compared
        std::vector<Value> values; // with the comments among them
    };
    // What an entry says, read again from its lines when asked.
    struct Entry {
        QByteArray rawName;
        Kind kind = Kind::Other;
        StoredText text;
    };

    // REGEDIT4 text; strings, by the place their entry starts at, stand for
    // the text those entries give where the file held more.
    void parse(const QHash<qsizetype, StoredText> &strings = {});
    qsizetype takeKeyHeader(QByteArrayView text, QByteArrayView line, QByteArray &comments);
    bool takeValueAt(QByteArrayView text, qsizetype &pos, qsizetype lineAt, QByteArrayView raw, qsizetype lineEnd,
                     const QHash<qsizetype, StoredText> &strings, qsizetype current, QByteArray &comments);
    // A comment line among the key's values, read at at; or lines already joined.
    void addComment(Key &key, qsizetype at, QByteArrayView line);
    void addCommentLines(Key &key, const QByteArray &lines);
    const ValueOwn *own(const Value &value) const;
    ValueOwn &makeOwn(Value &value);
    // As on import, a later entry of the same name wins, in the first one's place.
    void dropRepeatedNames(Key &key) const;
    // Whether a string needs the UTF-16 form.
    bool needsUnicode() const;
    QByteArray serializeUnicode() const;
    // One value entry whose first line, first, text holds just before pos;
    // takes its continuation lines, leaving pos after them and end at the
    // end of the last one's bytes. crlf tells whether the lines between are
    // all ended by CR LF, so that the entry is that piece of text as written.
    static bool takeValue(QByteArrayView text, qsizetype &pos, QByteArrayView first, Entry &entry, qsizetype &end,
                          bool &crlf);
    Entry entry(const Value &value) const;
    QByteArrayView rawLines(const Value &value) const;
    QByteArrayView rawPath(const Key &key) const;
    QByteArray leading(const Key &key) const;
    QList<QByteArray> keyFold(const Key &key) const;
    QByteArray valueFold(const Value &value) const;
    QStringList fullPath(const QString &section) const;
    const Value *findValue(const QString &section, const QString &name) const;
    Value *findValue(Key &key, const QByteArray &fold) const;
    Key *findKey(const QByteArray &pathKey) const;
    Key *findSection(const QString &section) const;
    Key &ensureKey(const QStringList &path);
    void indexKey(qsizetype place);
    void reindexKeys();

    QStringList m_base;
    QByteArray m_source; // the text read; values and keys are pieces of it
    std::deque<ValueOwn> m_owns;
    std::vector<Key> m_keys;
    // Open addressing by path hash: a place in m_keys, or -1.
    std::vector<qint32> m_keySlots;
    // The few sections are asked for again and again, and folding a path
    // costs more than the lookup: each is folded once, and found once until
    // keys come or go.
    mutable QHash<QString, QByteArray> m_sectionKeys;
    mutable QHash<QString, qsizetype> m_sectionPlaces;
    QByteArray m_trailer; // comment lines after the last key
    bool m_damaged = false;
    bool m_changed = false;
};
