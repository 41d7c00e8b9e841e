#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// The pieces of a registry file as regedit writes and reads them, over the
// file's text once decoded (from code page 932 or UTF-16).
namespace regsyntax {

// The line starting at pos, without its end (CR LF, LF or a lone CR);
// leaves pos after that end.
QStringView nextLine(QStringView text, qsizetype &pos);
// The path of a "[...]" line, or nothing when the line is not one.
std::optional<QStringView> keyHeader(QStringView line);

// A value entry: "Name"=... or @=..., with the continuation lines of a
// broken hex list.
struct Entry {
    enum class Type { Quoted, Dword, Hex };
    QString name; // empty for the default value
    Type type = Type::Quoted;
    int hexType = 0;    // n of hex(n); 0 for plain hex
    QString text;       // a quoted string's text
    QByteArray bytes;   // a hex list's bytes
    qsizetype end = 0;  // where its last line's text ends
};
// The entry whose first line, first, text holds just before pos; leaves pos
// after its last line. Without data, the text and bytes are only checked.
std::optional<Entry> takeEntry(QStringView text, qsizetype &pos, QStringView first, bool data = true);
// Just the name of the entry on the line.
QString entryName(QStringView line);

// "Name"= or @=, as an entry of that name starts.
QString entryHead(const QString &name);
// The text with backslashes, quotes, line breaks and NULs escaped as regedit
// escapes them.
QString escaped(QStringView text);
// A value in hex form after head ("\"Name\"=hex(1):"), broken over lines as
// regedit breaks it.
QString hexEntry(const QString &head, const QByteArray &bytes);

// Signed 32-bit decimal: an optional minus and digits, nothing else.
std::optional<std::int32_t> toInt32(const QByteArray &text);

} // namespace regsyntax
