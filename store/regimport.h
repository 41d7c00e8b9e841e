#pragma once

#include "storedtext.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

// regedit's other form, "Windows Registry Editor Version 5.00" in UTF-16
// with a byte-order mark, which holds every letter. It is read into the
// pieces of a REGEDIT4 file, and those are written back in it.
namespace regimport {

inline constexpr char kUnicodeHeader[] = "Windows Registry Editor Version 5.00";

bool isUnicodeExport(const QByteArray &bytes);

struct Converted {
    // The file's lines in REGEDIT4 form: code page 932 as Windows converts
    // it, and "?" for a character that has no form there, as the registry's
    // 8-bit calls give it. The string types kept in hex (REG_SZ,
    // REG_EXPAND_SZ, REG_MULTI_SZ), UTF-16 in this form, become their code
    // page 932 bytes; other data is bytes either way and stays.
    // Lines end in CR LF.
    QByteArray document;
    // The text of each string value (REG_SZ, REG_EXPAND_SZ) as the file
    // holds it, every letter kept, by where in document its entry starts;
    // only where document's bytes give back less.
    QHash<qsizetype, StoredText> strings;
    // Whether anything but such a string lost a character.
    bool lossy = false;
};
Converted fromUnicodeExport(const QByteArray &bytes);

// A comment, key header or value of a REGEDIT4 file, as read, in this form;
// a hex(7) list becomes UTF-16.
QString unicodeLines(const QByteArray &rawLines);
// A string value in this form: quoted, or as UTF-16 hex(1) (hex(2) when
// expandable) where a quoted string could not give it back exactly.
QString unicodeString(const QByteArray &rawName, bool expandable, const StoredText &text);
// The whole file, with its byte-order mark.
QByteArray unicodeFile(const QString &text);

} // namespace regimport
