#include "cp932.h"

#include <iconv.h>

#include <memory>
#include <vector>

namespace {

// For Windows, a byte that is no text stands as this plus the byte.
constexpr char16_t kEscapedByte = 0xDC00;

bool isLeadByte(unsigned b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

bool isTrailByte(unsigned b)
{
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

// One character through iconv: size bytes of in, and the one or two bytes
// out, both big-endian; 0 for none.
unsigned convert(iconv_t cd, unsigned in, size_t size)
{
    char bytes[] = {char(in >> 8), char(in)};
    char out[2];
    char *src = bytes + 2 - size;
    char *dst = out;
    size_t outLeft = sizeof out;
    if (iconv(cd, &src, &size, &dst, &outLeft) == size_t(-1) || size != 0 || outLeft == sizeof out)
        return 0;
    return outLeft == 0 ? quint8(out[0]) << 8 | quint8(out[1]) : quint8(out[0]);
}

// The code page both ways, read once from the C library's converter: by a
// single byte or a pair (lead << 8 | trail) its character, and by a
// character its code. ASCII is itself and needs neither table; text that
// is all ASCII, as almost every name the store holds is, never builds them.
struct Tables {
    std::vector<char16_t> characters = std::vector<char16_t>(0x10000, 0);
    std::vector<quint16> codes = std::vector<quint16>(0x10000, 0);

    Tables()
    {
        using Converter = std::unique_ptr<void, int (*)(iconv_t)>;
        const auto open = [](const char *to, const char *from) {
            const iconv_t cd = iconv_open(to, from);
            return Converter(cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd, iconv_close);
        };
        const Converter toUnicode = open("UTF-16BE", "CP932");
        const Converter fromUnicode = open("CP932", "UTF-16BE");
        if (!toUnicode || !fromUnicode)
            return;
        for (unsigned code = 0x80; code <= 0xFCFC; ++code) {
            if (code > 0xFF ? isLeadByte(code >> 8) && isTrailByte(code & 0xFF) : !isLeadByte(code))
                characters[code] = char16_t(convert(toUnicode.get(), code, code > 0xFF ? 2 : 1));
        }
        for (unsigned c = 0x80; c < 0x10000; ++c) {
            if (c < 0xD800 || c > 0xDFFF)
                codes[c] = quint16(convert(fromUnicode.get(), c, 2));
        }
    }
};

const Tables &tables()
{
    static const Tables built;
    return built;
}

// The characters Windows' code page 932 reads the single bytes 0x80, 0xA0
// and 0xFD-0xFF as; the C library's table has none for them. 0 for others.
char16_t windowsSingle(unsigned b)
{
    return b == 0x80 ? 0x0080 : b == 0xA0 ? 0xF8F0 : b >= 0xFD && b <= 0xFF ? char16_t(0xF8F1 + b - 0xFD) : 0;
}

// What a byte that is no character of the code page stands for: for
// Windows, a character of its own or the byte escaped; else U+FFFD.
QChar otherByte(unsigned char b, bool windows)
{
    if (b < 0x80 || !windows)
        return b < 0x80 ? QChar(b) : QChar::ReplacementCharacter;
    return QChar(windowsSingle(b) != 0 ? windowsSingle(b) : char16_t(kEscapedByte + b));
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
        const auto next = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        const bool pair = isLeadByte(b) && isTrailByte(next);
        const unsigned code = pair ? b << 8 | next : b;
        const char16_t c = tables().characters[code];
        if (c != 0 && !(windows && pair && tables().codes[c] != code)) {
            out += QChar(c);
        } else {
            out += otherByte(b, windows);
            if (pair)
                out += otherByte(next, windows);
        }
        i += pair ? 1 : 0;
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
    if (windows && c >= kEscapedByte + 0x80 && c <= kEscapedByte + 0xFF)
        return c - kEscapedByte;
    for (unsigned b = 0x80; windows && b <= 0xFF; ++b) {
        if (windowsSingle(b) == c)
            return int(b);
    }
    return -1;
}

// Appends the text's bytes: for a character without any (a pair of
// surrogates is one character) '?' when lossy, else stops there.
bool encoded(QStringView text, QByteArray &out, bool windows, bool lossy)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int code = codeOf(text[i].unicode(), windows);
        if (code > 0xFF)
            out += char(code >> 8);
        if (code >= 0) {
            out += char(code & 0xFF);
        } else if (!lossy) {
            return false;
        } else {
            out += '?';
            i += text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 1 : 0;
        }
    }
    return true;
}

} // namespace

namespace cp932 {

std::optional<QByteArray> encode(const QString &text)
{
    QByteArray out;
    return encoded(text, out, false, false) ? std::optional(out) : std::nullopt;
}

QString decode(const QByteArray &bytes)
{
    return decoded(bytes, false);
}

std::optional<qsizetype> byteLength(const QString &text)
{
    const auto bytes = encode(text);
    return bytes ? std::optional(bytes->size()) : std::nullopt;
}

QString decodeWindows(QByteArrayView bytes)
{
    return decoded(bytes, true);
}

bool encodeWindows(QStringView text, QByteArray &out, bool lossy)
{
    return encoded(text, out, true, lossy);
}

} // namespace cp932
