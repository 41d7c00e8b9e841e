#include "regsyntax.h"

#include "cp932.h"

#include <algorithm>
#include <cctype>

namespace regsyntax {

namespace {

// regedit breaks hex lists so that no line passes this width.
constexpr qsizetype kHexLineWidth = 80;

// How many bytes the character at pos takes.
qsizetype charLength(const QByteArray &s, qsizetype pos)
{
    return cp932::charLength(s, pos);
}

bool isPlainAscii(const QByteArray &s)
{
    return std::all_of(s.cbegin(), s.cend(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

QList<QByteArray> splitPath(const QByteArray &path)
{
    QList<QByteArray> parts{QByteArray()};
    for (qsizetype i = 0; i < path.size();) {
        const qsizetype n = charLength(path, i);
        if (n == 1 && path[i] == '\\')
            parts.append(QByteArray());
        else
            parts.last() += path.mid(i, n);
        i += n;
    }
    return parts;
}

QByteArray foldAscii(const QByteArray &raw)
{
    QByteArray out = raw;
    for (qsizetype i = 0; i < out.size();) {
        const qsizetype n = charLength(out, i);
        if (n == 1 && out[i] >= 'A' && out[i] <= 'Z')
            out[i] = char(out[i] - 'A' + 'a');
        i += n;
    }
    return out;
}

} // namespace

bool startsEntry(char first)
{
    return first == '[' || first == '"' || first == '@' || first == ';';
}

std::optional<QByteArray> keyHeader(const QByteArray &line)
{
    // The path runs to the closing bracket that ends the line: a key's name
    // may hold brackets of its own ("Tool [x86]"), as regedit writes them.
    qsizetype end = -1;
    for (qsizetype at = 1; at < line.size(); at += charLength(line, at)) {
        if (charLength(line, at) == 1 && line[at] == ']')
            end = at;
    }
    const QByteArray rawPath = line.mid(1, end - 1);
    // "[-...]" asks an import to delete the key; this file never does.
    if (end != line.size() - 1 || rawPath.isEmpty() || rawPath.startsWith('-'))
        return std::nullopt;
    return rawPath;
}

bool takeQuoted(const QByteArray &line, qsizetype &pos, QByteArray &out)
{
    if (pos >= line.size() || line[pos] != '"')
        return false;
    ++pos;
    while (pos < line.size()) {
        const qsizetype n = charLength(line, pos);
        if (n == 2) {
            out += line.mid(pos, 2);
        } else if (line[pos] == '"') {
            ++pos;
            return true;
        } else if (line[pos] == '\\') {
            // The escapes regedit-format writers use.
            if (pos + 1 >= line.size())
                return false;
            switch (line[++pos]) {
            case '\\':
            case '"':
                out += line[pos];
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case '0':
                out += '\0';
                break;
            default:
                return false;
            }
        } else {
            out += line[pos];
        }
        pos += n;
    }
    return false;
}

QByteArray escaped(const QByteArray &text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n = charLength(text, i);
        if (n == 1 && text[i] == '\n')
            out += "\\n";
        else if (n == 1 && text[i] == '\r')
            out += "\\r";
        else if (n == 1 && text[i] == '\0')
            out += "\\0";
        else if (n == 1 && (text[i] == '\\' || text[i] == '"'))
            out += '\\' + text.mid(i, n);
        else
            out += text.mid(i, n);
        i += n;
    }
    return out;
}

// No line breaks or other control bytes, and clean code page 932, so that no
// lead byte can take the closing quote or an escape for its second half.
bool quotable(const QByteArray &text)
{
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            return false;
    }
    return isPlainAscii(text) || cp932::decodeExact(text).has_value();
}

bool takeHexBytes(const QByteArray &list, QByteArray &out)
{
    const QByteArray trimmed = list.trimmed();
    if (trimmed.isEmpty())
        return true;
    for (const QByteArray &item : trimmed.split(',')) {
        const QByteArray digits = item.trimmed();
        if (digits.size() > 2 || !isHexDigits(digits))
            return false;
        out += static_cast<char>(digits.toUInt(nullptr, 16));
    }
    return true;
}

QByteArray hexEntry(const QByteArray &head, const QByteArray &bytes)
{
    QByteArray out = head;
    qsizetype width = head.size();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        QByteArray item = QByteArray::number(static_cast<unsigned char>(bytes[i]), 16).rightJustified(2, '0');
        if (i + 1 < bytes.size())
            item += ',';
        // Room for the item and the backslash that ends a broken line.
        if (width + item.size() + 1 > kHexLineWidth) {
            out += QByteArray("\\") + kLineEnd + "  ";
            width = 2;
        }
        out += item;
        width += item.size();
    }
    return out;
}

bool isHexDigits(const QByteArray &s)
{
    return !s.isEmpty()
        && std::all_of(s.cbegin(), s.cend(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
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

QByteArray foldText(const QString &name)
{
    return name.toCaseFolded().toUtf8();
}

QByteArray foldRaw(const QByteArray &raw)
{
    if (isPlainAscii(raw))
        return foldAscii(raw);
    if (const auto text = cp932::decodeExact(raw))
        return foldText(*text);
    // Bytes that are not text of their own: two such names are the same only
    // if their bytes are, letting alone the case of ASCII letters. The mark
    // never starts UTF-8, so no text name can meet them.
    return '\xFF' + foldAscii(raw);
}

QList<QByteArray> foldedPath(const QByteArray &rawPath)
{
    QList<QByteArray> fold = splitPath(rawPath);
    for (QByteArray &part : fold)
        part = foldRaw(part);
    return fold;
}

QList<QByteArray> foldedPath(const QStringList &path)
{
    QList<QByteArray> fold;
    fold.reserve(path.size());
    for (const QString &part : path)
        fold.append(foldText(part));
    return fold;
}

QByteArray pathKey(const QList<QByteArray> &fold)
{
    QByteArray key;
    for (const QByteArray &part : fold)
        key += QByteArray::number(part.size()) + ':' + part;
    return key;
}

bool isUnder(const QList<QByteArray> &path, const QList<QByteArray> &prefix)
{
    return path.size() >= prefix.size() && std::equal(prefix.cbegin(), prefix.cend(), path.cbegin());
}

} // namespace regsyntax
