#include "cp932.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>

namespace {

struct IconvCloser {
    void operator()(void *cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using Converter = std::unique_ptr<void, IconvCloser>;

Converter open(const char *to, const char *from)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return nullptr;
    return Converter(cd);
}

// Code page 932 keeps ASCII as it is. Text that is all ASCII, as almost
// every name the store holds is, needs no converter: opening one loads the
// C library's code page module (some 100 KiB) and reads its tables.
bool plainAscii(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

bool plainAscii(const QByteArray &bytes)
{
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

namespace cp932 {

std::optional<QByteArray> encode(const QString &text)
{
    if (plainAscii(text))
        return text.toLatin1();
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty())
        return QByteArray();
    Converter cd = open("CP932", "UTF-8");
    if (!cd)
        return std::nullopt;

    // Every character takes at most two bytes in code page 932.
    QByteArray out(utf8.size() * 2, Qt::Uninitialized);
    char *in = const_cast<char *>(utf8.constData());
    size_t inLeft = size_t(utf8.size());
    char *dst = out.data();
    size_t outLeft = size_t(out.size());
    if (iconv(static_cast<iconv_t>(cd.get()), &in, &inLeft, &dst, &outLeft) == size_t(-1))
        return std::nullopt;
    out.truncate(out.size() - qsizetype(outLeft));
    return out;
}

QString decode(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QString();
    if (plainAscii(bytes))
        return QString::fromLatin1(bytes);
    Converter cd = open("UTF-8", "CP932");
    if (!cd)
        return QString::fromLatin1(bytes);

    QByteArray out(bytes.size() * 4 + 4, Qt::Uninitialized);
    char *in = const_cast<char *>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    char *dst = out.data();
    size_t outLeft = size_t(out.size());
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    while (inLeft > 0) {
        if (iconv(static_cast<iconv_t>(cd.get()), &in, &inLeft, &dst, &outLeft) != size_t(-1))
            break;
        // An invalid or cut-off sequence: mark one byte and go on after it.
        if (errno != EILSEQ && errno != EINVAL)
            break;
        for (char c : std::string_view(kReplacement, 3))
            *dst++ = c;
        outLeft -= 3;
        ++in;
        --inLeft;
    }
    out.truncate(out.size() - qsizetype(outLeft));
    return QString::fromUtf8(out);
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
    if (!bytes)
        return std::nullopt;
    return bytes->size();
}

} // namespace cp932

namespace {

bool isLeadByte(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

bool isTrailByte(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

constexpr char16_t kEscapedByte = 0xDC00;

// The single bytes that Windows' code page 932 reads as characters of their
// own, and those characters; iconv's table has no form for either.
constexpr struct {
    unsigned char byte;
    char16_t character;
} kWindowsSingles[] = {{0x80, 0x0080}, {0xA0, 0xF8F0}, {0xFD, 0xF8F1}, {0xFE, 0xF8F2}, {0xFF, 0xF8F3}};

std::optional<char> windowsSingleByte(char16_t c)
{
    if (c >= kEscapedByte + 0x80 && c <= kEscapedByte + 0xFF)
        return char(c - kEscapedByte);
    for (const auto &single : kWindowsSingles) {
        if (single.character == c)
            return char(single.byte);
    }
    return std::nullopt;
}

QChar windowsSingleCharacter(unsigned char b)
{
    for (const auto &single : kWindowsSingles) {
        if (single.byte == b)
            return QChar(single.character);
    }
    return QChar(char16_t(kEscapedByte + b));
}

// One character of the text at pos, a surrogate pair kept whole.
qsizetype unitLength(const QString &text, qsizetype pos)
{
    return text[pos].isHighSurrogate() && pos + 1 < text.size() && text[pos + 1].isLowSurrogate() ? 2 : 1;
}

} // namespace

namespace cp932 {

qsizetype charLength(const QByteArray &bytes, qsizetype pos)
{
    return pos + 1 < bytes.size() && isLeadByte(bytes[pos]) && isTrailByte(bytes[pos + 1]) ? 2 : 1;
}

QString decodeWindows(const QByteArray &bytes)
{
    if (const auto text = decodeExact(bytes))
        return *text;
    QString out;
    for (qsizetype i = 0; i < bytes.size();) {
        const qsizetype n = charLength(bytes, i);
        const QByteArray character = bytes.mid(i, n);
        if (const auto text = decodeExact(character)) {
            out += *text;
        } else {
            for (char c : character)
                out += static_cast<unsigned char>(c) < 0x80 ? QChar::fromLatin1(c)
                                                           : windowsSingleCharacter(static_cast<unsigned char>(c));
        }
        i += n;
    }
    return out;
}

std::optional<QByteArray> encodeWindows(const QString &text)
{
    // A lone surrogate would go to the converter as "?".
    const bool plain = std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSurrogate(); });
    if (plain) {
        if (auto bytes = encode(text))
            return bytes;
    }
    QByteArray out;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n = unitLength(text, i);
        if (const auto single = n == 1 ? windowsSingleByte(text[i].unicode()) : std::nullopt) {
            out += *single;
        } else if (const auto bytes = n == 1 && text[i].isSurrogate() ? std::nullopt : encode(text.mid(i, n))) {
            out += *bytes;
        } else {
            return std::nullopt;
        }
        i += n;
    }
    return out;
}

QByteArray encodeLossy(const QString &text)
{
    if (auto bytes = encodeWindows(text))
        return *bytes;
    QByteArray out;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n = unitLength(text, i);
        out += encodeWindows(text.mid(i, n)).value_or(QByteArray("?"));
        i += n;
    }
    return out;
}

} // namespace cp932
