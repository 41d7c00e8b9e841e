#include "regsyntax.h"

#include <QList>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>
#include <utility>

namespace regsyntax {

namespace {

// regedit breaks hex lists so that no line passes this width.
constexpr qsizetype kHexLineWidth = 80;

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

std::optional<Entry> takeEntry(QStringView text, qsizetype &pos, QStringView first, bool data)
{
    const QStringView line = first.trimmed();
    Entry entry;
    entry.end = first.data() - text.data() + first.size();
    qsizetype at = line.startsWith(u'@') ? 1 : 0;
    if (at == 0 && !takeQuoted(line, at, &entry.name))
        return std::nullopt;
    const qsizetype eq = line.indexOf(u'=', at);
    if (eq < 0 || !line.sliced(at, eq - at).trimmed().isEmpty())
        return std::nullopt;
    QStringView value = line.sliced(eq + 1).trimmed();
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
    // A list broken over lines, joined; a line that starts an entry of its
    // own is never the rest of one, whatever the line before it ends with.
    QString joined;
    while (value.endsWith(u'\\') && pos < text.size()) {
        qsizetype peek = pos;
        const QStringView next = nextLine(text, peek);
        const QStringView rest = next.trimmed();
        if (!rest.isEmpty() && QStringView(u"[\"@;").contains(rest[0]))
            break;
        entry.end = next.data() - text.data() + next.size();
        pos = peek;
        if (joined.isNull())
            joined = value.toString();
        joined.chop(1);
        joined += rest;
        value = joined;
    }
    const qsizetype colon = value.indexOf(u':');
    if (colon < 0 || value.endsWith(u'\\'))
        return std::nullopt;
    const QStringView type = value.sliced(3, colon - 3);
    const bool typed = !type.isEmpty();
    if (typed && !(type.startsWith(u'(') && type.endsWith(u')') && isHexDigits(type.sliced(1, type.size() - 2))))
        return std::nullopt;
    entry.type = Entry::Type::Hex;
    entry.hexType = typed ? type.sliced(1, type.size() - 2).toInt(nullptr, 16) : 0;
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

QString entryHead(const QString &name)
{
    return name.isEmpty() ? QStringLiteral("@=") : u'"' + escaped(name) + QLatin1String("\"=");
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

QString hexEntry(const QString &head, const QByteArray &bytes)
{
    QString out = head;
    qsizetype width = head.size();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const QString item = QString::number(quint8(bytes[i]), 16).rightJustified(2, u'0')
            + QLatin1String(i + 1 < bytes.size() ? "," : "");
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
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.cbegin(), text.cend(), value);
    return error == std::errc() && end == text.cend() ? std::optional(value) : std::nullopt;
}

} // namespace regsyntax
