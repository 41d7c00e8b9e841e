#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// The pieces of a REGEDIT4 file as regedit writes and reads them: lines,
// quoted and escaped strings, hex lists, key paths, and names folded for
// comparing. Texts are code page 932 bytes, where the second byte of a
// double-byte character may be a backslash, a bracket or any other ASCII
// mark; everything here scans a character at a time, so that those never
// pass for escapes or brackets.
namespace regsyntax {

inline constexpr char kHeader[] = "REGEDIT4";
inline constexpr char kLineEnd[] = "\r\n";

// A line that starts an entry of its own can never be the rest of a broken
// hex list, whatever the line before it ends with.
bool startsEntry(char first);

// The path of a "[...]" line, or nothing when the line is not one.
std::optional<QByteArray> keyHeader(const QByteArray &line);

// Reads a quoted text starting at pos; leaves pos after the closing quote.
bool takeQuoted(const QByteArray &line, qsizetype &pos, QByteArray &out);
// The text with backslashes, quotes, line breaks and NULs escaped as regedit
// escapes them.
QByteArray escaped(const QByteArray &text);
// Whether a quoted string gives back exactly these bytes.
bool quotable(const QByteArray &text);

// Hex bytes as regedit writes them ("61,62") once continuation lines are
// joined.
bool takeHexBytes(const QByteArray &list, QByteArray &out);
// A value in hex form after head ("\"Name\"=hex(1):"), broken over lines as
// regedit breaks it.
QByteArray hexEntry(const QByteArray &head, const QByteArray &bytes);
bool isHexDigits(const QByteArray &s);

// Signed 32-bit decimal: an optional minus and digits, nothing else.
std::optional<std::int32_t> toInt32(const QByteArray &text);

// Names as compared: regardless of case, as the registry compares them, and
// by their bytes where they are no code page 932 text.
QByteArray foldText(const QString &name);
QByteArray foldRaw(const QByteArray &raw);
// A key path's components, folded.
QList<QByteArray> foldedPath(const QByteArray &rawPath);
QList<QByteArray> foldedPath(const QStringList &path);
// One byte array for a folded path, to look it up by.
QByteArray pathKey(const QList<QByteArray> &fold);
// True when path is prefix itself or a key below it.
bool isUnder(const QList<QByteArray> &path, const QList<QByteArray> &prefix);

} // namespace regsyntax
