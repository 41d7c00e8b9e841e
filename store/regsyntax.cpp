#include "regsyntax.h"

#include "cp932.h"

#include <QStringList>

#include <algorithm>
#include <cctype>

namespace regsyntax {

namespace {

// regedit breaks hex lists so that no line passes this width.
constexpr qsizetype kHexLineWidth = 80;

bool isHexDigits(QStringView s)
{
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return std::isxdigit(c.unicode()) != 0; });
}

} // namespace

bool startsEntry(QChar first)
{
    return first == u'[' || first == u'"' || first == u'@' || first == u';';
}

bool takeQuoted(const QString &line, qsizetype &pos, QString &out)
{
    if (pos >= line.size() || line[pos] != u'"')
        return false;
    for (++pos; pos < line.size(); ++pos) {
        const QChar c = line[pos];
        if (c == u'"') {
            ++pos;
            return true;
        }
        if (c != u'\\') {
            out += c;
            continue;
        }
        if (++pos >= line.size())
            return false;
        switch (line[pos].unicode()) {
        case '\\':
        case '"':
            out += line[pos];
            break;
        case 'n':
            out += u'\n';
            break;
        case 'r':
            out += u'\r';
            break;
        case '0':
            out += QChar(0);
            break;
        default:
            return false;
        }
    }
    return false;
}

QString escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case 0:
            out += QLatin1String("\\0");
            break;
        case '\\':
        case '"':
            out += u'\\';
            out += c;
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool quotable(const QByteArray &bytes)
{
    const bool control = std::any_of(bytes.cbegin(), bytes.cend(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
    return !control && cp932::decodeExact(bytes).has_value();
}

std::optional<QByteArray> hexBytes(const QString &list)
{
    QByteArray out;
    const QString trimmed = list.trimmed();
    if (trimmed.isEmpty())
        return out;
    for (const QString &item : trimmed.split(u',')) {
        const QString digits = item.trimmed();
        if (digits.size() > 2 || !isHexDigits(digits))
            return std::nullopt;
        out += char(digits.toUInt(nullptr, 16));
    }
    return out;
}

QString hexEntry(const QString &head, const QByteArray &bytes)
{
    QString out = head;
    qsizetype width = head.size();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        QString item = QString::number(static_cast<unsigned char>(bytes[i]), 16).rightJustified(2, u'0');
        if (i + 1 < bytes.size())
            item += u',';
        // Room for the item and the backslash that ends a broken line.
        if (width + item.size() + 1 > kHexLineWidth) {
            out += QLatin1String("\\") + QLatin1String(kLineEnd) + QLatin1String("  ");
            width = 2;
        }
        out += item;
        width += item.size();
    }
    return out;
}

// Leading zeros are still plain decimal; a plus sign is a character the
// program never writes and is refused with spaces and separators.
std::optional<std::int32_t> toInt32(const QByteArray &text)
{
    qsizetype i = 0;
    const bool negative = text.startsWith('-');
    if (negative)
        ++i;
    if (i == text.size())
        return std::nullopt;
    const std::int64_t limit = negative ? std::int64_t(1) << 31 : (std::int64_t(1) << 31) - 1;
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > limit)
            return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

QByteArray fold(const QString &name)
{
    // A byte that is no text was decoded as a lone surrogate: such a name is
    // the same as another only if its bytes are, letting alone the case of
    // ASCII letters. The mark never starts UTF-8, so no text name meets it.
    if (std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() < 0x80; }))
        return name.toLatin1().toLower();
    if (std::none_of(name.cbegin(), name.cend(), [](QChar c) { return c.isSurrogate(); }))
        return name.toCaseFolded().toUtf8();
    QByteArray bytes = cp932::encodeLossy(name);
    for (qsizetype i = 0; i < bytes.size(); i += cp932::charLength(bytes, i))
        if (cp932::charLength(bytes, i) == 1)
            bytes[i] = char(std::tolower(static_cast<unsigned char>(bytes[i])));
    return '\xFF' + bytes;
}

QByteArray utf16(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        out += char(c.unicode() & 0xFF);
        out += char(c.unicode() >> 8);
    }
    return out;
}

QString fromUtf16(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size() / 2);
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        out += QChar(char16_t(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8));
    return out;
}

} // namespace regsyntax
