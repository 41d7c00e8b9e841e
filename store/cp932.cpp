#include "cp932.h"

#include <iconv.h>

#include <array>
#include <memory>
#include <vector>

namespace {

constexpr char16_t kEscapedByte = 0xDC00;

// The single bytes that Windows' code page 932 reads as characters of their
// own, and those characters; the C library's table has no form for either.
constexpr std::array<std::pair<unsigned char, char16_t>, 5> kWindowsSingles{
    {{0x80, 0x0080}, {0xA0, 0xF8F0}, {0xFD, 0xF8F1}, {0xFE, 0xF8F2}, {0xFF, 0xF8F3}}};

bool isLeadByte(unsigned char b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

bool isTrailByte(unsigned char b)
{
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

// The code page both ways, read once from the C library's converter: by a
// single byte or a pair (lead << 8 | trail) its character, and by a
// character its code. ASCII is itself and needs neither table; text that
// is all ASCII, as almost every name the store holds is, never builds them.
struct Tables {
    std::vector<char16_t> characters = std::vector<char16_t>(0x10000, 0);
    std::vector<quint16> codes = std::vector<quint16>(0x10000, 0);
};

// One character through iconv: its output of at most two units or bytes.
QByteArray convert(iconv_t cd, QByteArray in)
{
    char out[8];
    char *src = in.data();
    char *dst = out;
    size_t inLeft = size_t(in.size());
    size_t outLeft = sizeof out;
    if (iconv(cd, &src, &inLeft, &dst, &outLeft) == size_t(-1) || inLeft != 0)
        return QByteArray();
    return QByteArray(out, qsizetype(sizeof out - outLeft));
}

Tables build()
{
    struct Closer {
        void operator()(void *cd) const { iconv_close(static_cast<iconv_t>(cd)); }
    };
    const auto open = [](const char *to, const char *from) {
        iconv_t cd = iconv_open(to, from);
        return std::unique_ptr<void, Closer>(cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd);
    };
    Tables tables;
    const auto toUnicode = open("UTF-16LE", "CP932");
    const auto fromUnicode = open("CP932", "UTF-16LE");
    if (!toUnicode || !fromUnicode)
        return tables;
    for (unsigned code = 0x80; code <= 0xFCFC; ++code) {
        const unsigned char lead = code >> 8;
        const bool pair = code > 0xFF;
        if (pair ? !isLeadByte(lead) || !isTrailByte(code & 0xFF) : isLeadByte(code))
            continue;
        const char in[] = {char(pair ? lead : code), char(code & 0xFF)};
        const QByteArray bytes(in + (pair ? 0 : 1), pair ? 2 : 1);
        const QByteArray unit = convert(static_cast<iconv_t>(toUnicode.get()), bytes);
        if (unit.size() == 2)
            tables.characters[code] = char16_t(quint8(unit[0]) | quint8(unit[1]) << 8);
    }
    for (unsigned c = 0x80; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const char unit[] = {char(c & 0xFF), char(c >> 8)};
        const QByteArray bytes = convert(static_cast<iconv_t>(fromUnicode.get()), QByteArray(unit, 2));
        if (bytes.size() == 1 || bytes.size() == 2)
            tables.codes[c] = bytes.size() == 1 ? quint8(bytes[0]) : quint16(quint8(bytes[0]) << 8 | quint8(bytes[1]));
    }
    return tables;
}

const Tables &tables()
{
    static const Tables built = build();
    return built;
}

// What a byte that is no character of the code page stands for: for
// Windows, a character of its own or the byte escaped; else U+FFFD.
QChar otherByte(unsigned char b, bool windows)
{
    if (b < 0x80)
        return QChar(b);
    if (!windows)
        return QChar::ReplacementCharacter;
    for (const auto &[byte, character] : kWindowsSingles) {
        if (byte == b)
            return QChar(character);
    }
    return QChar(char16_t(kEscapedByte + b));
}

// The bytes as text: windows as decodeWindows() gives it, else as decode().
QString decoded(QByteArrayView bytes, bool windows)
{
    QString out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out += QChar(b);
            continue;
        }
        const Tables &t = tables();
        const auto next = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        if (!isLeadByte(b) || !isTrailByte(next)) {
            out += t.characters[b] != 0 ? QChar(t.characters[b]) : otherByte(b, windows);
            continue;
        }
        const unsigned code = b << 8 | next;
        const char16_t c = t.characters[code];
        if (c != 0 && (!windows || t.codes[c] == code)) {
            out += QChar(c);
        } else {
            out += otherByte(b, windows);
            out += otherByte(next, windows);
        }
        ++i;
    }
    return out;
}

// One character's code (a single byte, or lead << 8 | trail): ASCII, the
// code page's, or for Windows a single byte of its own or a byte that is
// no text; -1 for none.
int codeOf(char16_t c, bool windows)
{
    if (c < 0x80)
        return c;
    if (const quint16 code = tables().codes[c])
        return code;
    if (!windows)
        return -1;
    if (c >= kEscapedByte + 0x80 && c <= kEscapedByte + 0xFF)
        return c - kEscapedByte;
    for (const auto &[byte, character] : kWindowsSingles) {
        if (character == c)
            return byte;
    }
    return -1;
}

// Appends the text's bytes: for a character without any (a pair of
// surrogates is one character) '?', or when strict, stops there.
bool encoded(QStringView text, QByteArray &out, bool windows, bool strict)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const int code = codeOf(c, windows);
        if (code > 0xFF) {
            out += char(code >> 8);
            out += char(code & 0xFF);
        } else if (code >= 0) {
            out += char(code);
        } else if (strict) {
            return false;
        } else {
            out += '?';
            i += QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 1 : 0;
        }
    }
    return true;
}

} // namespace

namespace cp932 {

std::optional<QByteArray> encode(const QString &text)
{
    QByteArray out;
    if (!encoded(text, out, false, true))
        return std::nullopt;
    return out;
}

QString decode(const QByteArray &bytes)
{
    return decoded(bytes, false);
}

std::optional<QString> decodeExact(const QByteArray &bytes)
{
    QString text = decode(bytes);
    if (text.contains(QChar::ReplacementCharacter) || encode(text) != bytes)
        return std::nullopt;
    return text;
}

std::optional<qsizetype> byteLength(const QString &text)
{
    const auto bytes = encode(text);
    return bytes ? std::optional<qsizetype>(bytes->size()) : std::nullopt;
}

QString decodeWindows(QByteArrayView bytes)
{
    return decoded(bytes, true);
}

bool encodeWindows(QStringView text, QByteArray &out)
{
    return encoded(text, out, true, true);
}

std::optional<QByteArray> encodeWindows(QStringView text)
{
    QByteArray out;
    if (!encodeWindows(text, out))
        return std::nullopt;
    return out;
}

QByteArray encodeLossy(QStringView text)
{
    QByteArray out;
    encoded(text, out, true, false);
    return out;
}

} // namespace cp932
