#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// The pieces of a regedit file as regedit writes and reads them: quoted and
// escaped strings, hex lists, and names folded for comparing. They work on
// the file's text once decoded, so that the second byte of a code page 932
// character is part of its character and never passes for a backslash, a
// quote or a bracket.
namespace regsyntax {

inline constexpr char kLineEnd[] = "\r\n";

// A line that starts an entry of its own can never be the rest of a broken
// hex list, whatever the line before it ends with.
bool startsEntry(QChar first);

// Reads a quoted text starting at pos, with the escapes regedit-format
// writers use; leaves pos after the closing quote.
bool takeQuoted(const QString &line, qsizetype &pos, QString &out);
// The text with backslashes, quotes, line breaks and NULs escaped.
QString escaped(const QString &text);
// Whether a quoted REGEDIT4 string gives back exactly these bytes: no
// control bytes, and clean code page 932.
bool quotable(const QByteArray &bytes);

// Hex bytes as regedit writes them ("61,62") once continuation lines are
// joined; nothing for anything else.
std::optional<QByteArray> hexBytes(const QString &list);
// A value in hex form after head ("\"Name\"=hex(1):"), broken over lines as
// regedit breaks it.
QString hexEntry(const QString &head, const QByteArray &bytes);

// Signed 32-bit decimal: an optional minus and digits, nothing else.
std::optional<std::int32_t> toInt32(const QByteArray &text);

// A name as compared: regardless of case, as the registry compares them;
// one that holds bytes that are no text, by those bytes.
QByteArray fold(const QString &name);

// UTF-16 little-endian, a unit at a time, so that a lone surrogate (a byte
// that is no text) comes through as it is.
QByteArray utf16(const QString &text);
QString fromUtf16(QByteArrayView bytes);

} // namespace regsyntax
