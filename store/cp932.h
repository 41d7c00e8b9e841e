#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Texts that the player types or that the store keeps are held as code page
// 932 (Shift-JIS) bytes, the encoding the records have always been kept in.
namespace cp932 {

// The text's bytes, or nothing when a character has no form in code page 932.
std::optional<QByteArray> encode(const QString &text);
// The text of the bytes; a byte that is not code page 932 text shows as
// U+FFFD, so nothing else of the text is lost.
QString decode(const QByteArray &bytes);
// How many bytes the text takes, or nothing when it cannot be encoded.
std::optional<qsizetype> byteLength(const QString &text);

// The bytes as Windows reads code page 932 into UTF-16: besides the code
// page's characters, the single bytes 0x80, 0xA0 and 0xFD-0xFF have
// characters of their own there. A byte that is no character at all (a cut
// or unknown double-byte code, or one of a pair another pair's character
// stands for) becomes a lone surrogate U+DC80-U+DCFF, so that
// encodeWindows() gives every byte back.
QString decodeWindows(QByteArrayView bytes);
// The other way, appended to out: false when a character has no form in
// code page 932, or when lossy, "?" for it, as the registry's 8-bit calls
// give a text.
bool encodeWindows(QStringView text, QByteArray &out, bool lossy = false);

} // namespace cp932
