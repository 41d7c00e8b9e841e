#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Texts that the player types or that the store keeps are held as code page
// 932 (Shift-JIS) bytes, the encoding the records have always been kept in.
namespace cp932 {

// The text's bytes, or nothing when a character has no form in code page 932.
std::optional<QByteArray> encode(const QString &text);

// The text of the bytes; a byte sequence that is not code page 932 shows as
// U+FFFD for each byte it spoils, so nothing else of the text is lost.
QString decode(const QByteArray &bytes);

// The text of the bytes when they are code page 932 exactly, that is when
// the text gives back the same bytes; nothing for anything else (a cut or
// unknown character, a code that two byte pairs share).
std::optional<QString> decodeExact(const QByteArray &bytes);

// How many bytes the text takes, or nothing when it cannot be encoded.
std::optional<qsizetype> byteLength(const QString &text);

// How many bytes the character at pos takes: 2 for a lead byte followed by
// a byte that can end it, else 1.
qsizetype charLength(const QByteArray &bytes, qsizetype pos);

// The bytes as Windows reads code page 932 into UTF-16: besides the code
// page's characters, the single bytes 0x80, 0xA0 and 0xFD-0xFF have
// characters of their own there. A byte that is no character at all (a cut
// or unknown double-byte code) becomes a lone surrogate U+DC80-U+DCFF, so
// that encodeWindows() gives every byte back.
QString decodeWindows(const QByteArray &bytes);
// The other way: nothing when a character has no form in code page 932.
std::optional<QByteArray> encodeWindows(const QString &text);
// As the registry's 8-bit calls give a text: a character with no form in
// code page 932 becomes "?".
QByteArray encodeLossy(const QString &text);

} // namespace cp932
