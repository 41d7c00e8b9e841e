#include "regsyntax.h"

#include <QList>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <utility>

namespace regsyntax {

namespace {

// regedit breaks hex lists so that no line passes this width.
constexpr qsizetype kHexLineWidth = 80;

// A line that starts an entry of its own can never be the rest of a broken
// hex list, whatever the line before it ends with.
bool startsEntry(QChar first)
{
    return first == u'[' || first == u'"' || first == u'@' || first == u';';
}

bool isHexDigits(QStringView s)
{
    return !s.isEmpty()
        && std::all_of(s.begin(), s.end(), [](QChar c) { return c.unicode() < 0x80 && std::isxdigit(c.unicode()); });
}

// The escapes regedit-format writers use: the letter after the backslash,
// and what it stands for.
constexpr std::pair<char16_t, char16_t> kEscapes[] = {
    {u'\\', u'\\'}, {u'"', u'"'}, {u'n', u'\n'}, {u'r', u'\r'}, {u'0', 0}};

// Reads a quoted text starting at pos into out unless it is null; leaves
// pos after the closing quote.
bool takeQuoted(QStringView line, qsizetype &pos, QString *out)
{
    if (pos >= line.size() || line[pos] != u'"')
        return false;
    for (++pos; pos < line.size(); ++pos) {
        QChar c = line[pos];
        if (c == u'"') {
            ++pos;
            return true;
        }
        if (c == u'\\') {
            const auto letter = [&](const auto &e) { return e.first == line[pos]; };
            const auto escape = ++pos < line.size() ? std::find_if(std::begin(kEscapes), std::end(kEscapes), letter)
                                                    : std::end(kEscapes);
            if (escape == std::end(kEscapes))
                return false;
            c = QChar(escape->second);
        }
        if (out)
            *out += c;
    }
    return false;
}

// Hex bytes as regedit writes them ("61,62") once continuation lines are
// joined, into out unless it is null.
bool takeHexBytes(QStringView list, QByteArray *out)
{
    list = list.trimmed();
    if (list.isEmpty())
        return true;
    for (const QStringView item : list.split(u',')) {
        const QStringView digits = item.trimmed();
        if (digits.size() > 2 || !isHexDigits(digits))
            return false;
        if (out)
            *out += char(digits.toUInt(nullptr, 16));
    }
    return true;
}

} // namespace

QStringView nextLine(QStringView text, qsizetype &pos)
{
    const qsizetype start = pos;
    qsizetype end = start;
    while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
        ++end;
    pos = end;
    if (pos < text.size())
        pos += text[pos] == u'\r' && pos + 1 < text.size() && text[pos + 1] == u'\n' ? 2 : 1;
    return text.sliced(start, end - start);
}

std::optional<QStringView> keyHeader(QStringView line)
{
    // The path runs to the closing bracket that ends the line: a key's name
    // may hold brackets of its own ("Tool [x86]"), as regedit writes them.
    // "[-...]" asks an import to delete the key; this file never does.
    if (!line.startsWith(u'[') || !line.endsWith(u']') || line.size() < 3 || line[1] == u'-')
        return std::nullopt;
    return line.sliced(1, line.size() - 2);
}

std::optional<Entry> takeEntry(QStringView text, qsizetype &pos, QStringView first, qsizetype &end, bool data)
{
    const QStringView line = first.trimmed();
    Entry entry;
    qsizetype at = line.startsWith(u'@') ? 1 : 0;
    if (at == 0 && !takeQuoted(line, at, &entry.name))
        return std::nullopt;
    const qsizetype eq = line.indexOf(u'=', at);
    if (eq < 0 || !line.sliced(at, eq - at).trimmed().isEmpty())
        return std::nullopt;
    QStringView value = line.sliced(eq + 1).trimmed();
    end = first.data() - text.data() + first.size();

    if (value.startsWith(u'"')) {
        qsizetype after = 0;
        if (!takeQuoted(value, after, data ? &entry.text : nullptr) || !value.sliced(after).trimmed().isEmpty())
            return std::nullopt;
        return entry;
    }
    if (value.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
        entry.type = Entry::Type::Dword;
        const QStringView digits = value.sliced(6);
        return digits.size() <= 8 && isHexDigits(digits) ? std::optional(entry) : std::nullopt;
    }
    if (!value.startsWith(QLatin1String("hex"), Qt::CaseInsensitive))
        return std::nullopt;
    // A list broken over lines, joined.
    QString joined;
    while (value.endsWith(u'\\') && pos < text.size()) {
        qsizetype peek = pos;
        const QStringView next = nextLine(text, peek);
        if (!next.trimmed().isEmpty() && startsEntry(next.trimmed()[0]))
            break;
        end = next.data() - text.data() + next.size();
        pos = peek;
        if (joined.isNull())
            joined = value.toString();
        joined.chop(1);
        joined += next.trimmed();
        value = joined;
    }
    const qsizetype colon = value.indexOf(u':');
    if (colon < 0 || value.endsWith(u'\\'))
        return std::nullopt;
    const QStringView type = value.sliced(3, colon - 3);
    if (!type.isEmpty()) {
        if (!type.startsWith(u'(') || !type.endsWith(u')') || !isHexDigits(type.sliced(1, type.size() - 2)))
            return std::nullopt;
        entry.hexType = type.sliced(1, type.size() - 2).toInt(nullptr, 16);
    }
    entry.type = Entry::Type::Hex;
    if (!takeHexBytes(value.sliced(colon + 1), data ? &entry.bytes : nullptr))
        return std::nullopt;
    return entry;
}

QString entryName(QStringView line)
{
    line = line.trimmed();
    QString name;
    qsizetype at = 0;
    if (!line.startsWith(u'@'))
        takeQuoted(line, at, &name);
    return name;
}

QString escaped(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const auto escape = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                         [c](const auto &e) { return e.second == c; });
        if (escape != std::end(kEscapes))
            out += u'\\';
        out += escape != std::end(kEscapes) ? QChar(escape->first) : c;
    }
    return out;
}

QString entryHead(const QString &name)
{
    return name.isEmpty() ? QStringLiteral("@=") : u'"' + escaped(name) + QLatin1String("\"=");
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
            out += QLatin1String("\\\r\n  ");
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
    const bool negative = text.startsWith('-');
    qsizetype i = negative ? 1 : 0;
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

} // namespace regsyntax
