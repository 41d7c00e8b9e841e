/*
 * Converts between regedit's UTF-16 export and a REGEDIT4 document in code page 932.
 * fromUnicodeExport walks the decoded export line by line. It re-encodes quoted strings and the
 * UTF-16 hex strings and lists as code page 932 bytes. Where those bytes, read back, would lose a
 * string's text, it records the exact text in strings, keyed by the document offset where that
 * entry starts. The remaining functions go the other way: unicodeLines and unicodeString build
 * Unicode-form entry text, and unicodeFile turns the whole text into a UTF-16 file with its byte
 * order mark.
 */
#include "regimport.h"

#include "cp932.h"
#include "regsyntax.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace regimport {

namespace {

// Where the data of a value line begins, just after its "=", or -1.
qsizetype dataStart(const QString &line)
{
    // For `@ = x` this stops at 1, skips the space and returns 3, just past the "=". A quoted name
    // is scanned past backslash escapes, so `"a\"b"=x` also returns the index after its "=".
    qsizetype pos = 0;
    if (line.startsWith(QLatin1Char('@'))) {
        pos = 1;
    } else if (line.startsWith(QLatin1Char('"'))) {
        for (pos = 1; pos < line.size() && line[pos] != QLatin1Char('"'); ++pos) {
            if (line[pos] == QLatin1Char('\\'))
                ++pos;
        }
        // The name's quote never closed, so this is not a value line.
        if (pos >= line.size())
            return -1;
        ++pos;
    } else {
        return -1;
    }
    while (pos < line.size() && line[pos].isSpace())
        ++pos;
    return pos < line.size() && line[pos] == QLatin1Char('=') ? pos + 1 : -1;
}

// A quoted text at the start of data, with the escapes regedit-format
// writers use; false unless the quote closes the data.
bool unquoted(const QString &data, QString &out)
{
    if (!data.startsWith(QLatin1Char('"')))
        return false;
    for (qsizetype pos = 1; pos < data.size(); ++pos) {
        const QChar c = data[pos];
        // Only whitespace may follow the closing quote, so `"a" x` is rejected.
        if (c == QLatin1Char('"'))
            return data.mid(pos + 1).trimmed().isEmpty();
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        // A backslash as the last character has nothing to escape.
        if (++pos >= data.size())
            return false;
        switch (data[pos].unicode()) {
        case '\\':
        case '"':
            out += data[pos];
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case '0':
            out += QChar(0);
            break;
        default:
            // An unknown escape rejects the data, and the caller then carries the line through as
            // it is.
            return false;
        }
    }
    return false;
}

// Writes each escape that unquoted reads back, so passing a text through both gives that text
// again.
QString escapedText(const QString &text)
{
    QString out;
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
            out += QLatin1Char('\\');
            out += c;
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Little-endian, two bytes per unit: for example, 'A' (0x0041) becomes 41 00.
QByteArray utf16Bytes(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        out += char(c.unicode() & 0xFF);
        out += char(c.unicode() >> 8);
    }
    return out;
}

// Unit by unit, so that a lone surrogate, which stands for a byte that is
// no text, comes through as it is.
QString fromUtf16Bytes(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size() / 2);
    // An odd last byte has no partner and is dropped.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        out += QChar(char16_t(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8));
    return out;
}

// The piece of text from pos to the next line end (CR LF, LF or a lone CR);
// leaves pos after that end, or at -1 after the last piece, which is empty
// when the text ends with a line end.
QStringView nextPiece(QStringView text, qsizetype &pos)
{
    const qsizetype start = pos;
    qsizetype i = start;
    while (i < text.size() && text[i] != QLatin1Char('\n') && text[i] != QLatin1Char('\r'))
        ++i;
    if (i == text.size())
        pos = -1;
    else
        pos = i + (text[i] == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n') ? 2 : 1);
    return text.sliced(start, i - start);
}

// A hex list broken over lines ("61,\\" then "  62"), from the piece at pos
// on, joined; leaves pos after its last line.
QString joinedHex(QStringView text, qsizetype &pos, QString data)
{
    while (data.endsWith(QLatin1Char('\\')) && pos >= 0) {
        qsizetype peek = pos;
        const QStringView next = nextPiece(text, peek).trimmed();
        // A continuation that begins a new entry stops the join and leaves the trailing backslash,
        // which callers take as a broken list.
        if (!next.isEmpty() && next[0].unicode() < 0x80 && regsyntax::startsEntry(char(next[0].unicode())))
            break;
        pos = peek;
        data.chop(1);
        data += next;
    }
    return data;
}

// The text of a string whose entry starts at the end of what is converted
// so far, where its code page 932 bytes, read gives back less.
void keepText(Converted &out, const StoredText &text, const QByteArray &read)
{
    // The text is recorded only when the lossy bytes, read back up to their first NUL, differ from
    // it.
    if (!(text == StoredText::fromBytes(read).upToNul()))
        out.strings.insert(out.document.size(), text);
}

bool isStringHex(const QString &type)
{
    return type == QLatin1String("hex(1):") || type == QLatin1String("hex(2):");
}

QString hexLines(const QString &head, const QByteArray &bytes)
{
    return QString::fromUtf8(regsyntax::hexEntry(head.toUtf8(), bytes));
}

bool hasControl(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

} // namespace

bool isUnicodeExport(const QByteArray &bytes)
{
    return bytes.startsWith("\xFF\xFE");
}

Converted fromUnicodeExport(const QByteArray &bytes)
{
    // Decoding begins past the two byte order mark bytes.
    const QString whole = fromUtf16Bytes(QByteArrayView(bytes).sliced(2));
    Converted out;
    out.document.reserve(whole.size() + 1024);
    // Encodes exactly when code page 932 can hold the text; otherwise it falls back to a lossy
    // encoding and marks the whole result lossy.
    const auto exact = [&out](const QString &text) {
        if (auto bytes = cp932::encodeWindows(text))
            return *bytes;
        out.lossy = true;
        return cp932::encodeLossy(text);
    };
    const auto add = [&out](const QByteArray &lines) { out.document.append(lines).append(regsyntax::kLineEnd); };
    for (qsizetype pos = 0, index = 0; pos >= 0; ++index) {
        const QStringView piece = nextPiece(whole, pos);
        const QString line = piece.trimmed().toString();
        // The Unicode header is replaced only when it is the first piece.
        if (index == 0 && line == QLatin1String(kUnicodeHeader)) {
            add(regsyntax::kHeader);
            continue;
        }
        const qsizetype at = dataStart(line);
        const QString head = line.left(at);
        const QString data = at < 0 ? QString() : line.mid(at).trimmed();
        const QString type = data.left(7).toLower();
        // The quoted data is re-encoded and read back the way a REGEDIT4 reader would read it.
        // That shows what reading would give, so keepText can compare it with the true text.
        if (QString text; unquoted(data, text)) {
            const QByteArray quoted = cp932::encodeLossy(data);
            QByteArray read;
            qsizetype after = 0;
            regsyntax::takeQuoted(quoted, after, read);
            keepText(out, StoredText::fromText(text).upToNul(), read);
            add(exact(head) + quoted);
            continue;
        }
        // A hex(7) list is re-encoded too, but only hex(1) and hex(2) keep their exact text beside
        // it.
        if (isStringHex(type) || type == QLatin1String("hex(7):")) {
            qsizetype after = pos;
            const QString joined = joinedHex(whole, after, data);
            QByteArray utf16;
            // A list still ending in a backslash, bad hex, or an odd byte count is not taken as
            // UTF-16. Such a line falls through unchanged, and only its first line is consumed.
            if (!joined.endsWith(QLatin1Char('\\')) && regsyntax::takeHexBytes(joined.mid(7).toLatin1(), utf16)
                && utf16.size() % 2 == 0) {
                const QString text = fromUtf16Bytes(utf16);
                const QByteArray bytes = isStringHex(type) ? cp932::encodeLossy(text) : exact(text);
                if (isStringHex(type))
                    keepText(out, StoredText::fromText(text).upToNul(), bytes);
                add(regsyntax::hexEntry(exact(head) + type.toLatin1(), bytes));
                // The line pointer skips the continuation lines the join consumed.
                pos = after;
                continue;
            }
        }
        // Comments, key headers and other types pass through with only their encoding changed.
        add(exact(piece.toString()));
    }
    return out;
}

// Turns one entry's raw REGEDIT4 lines into Unicode-form text. Only a hex(7) list is re-encoded,
// from code page 932 bytes to UTF-16; any other entry, or a list that fails to parse, comes back
// decoded as it was.
QString unicodeLines(const QByteArray &rawLines)
{
    const QString text = cp932::decodeWindows(rawLines);
    const QString trimmed = text.trimmed();
    const qsizetype at = dataStart(trimmed);
    if (at < 0 || trimmed.mid(at).trimmed().left(7).toLower() != QLatin1String("hex(7):"))
        return text;
    // Removes each backslash continuation together with the line end and indentation that follow
    // it.
    static const QRegularExpression lineBreak(QStringLiteral("\\\\[ \t]*(\r\n|\n|\r)\\s*"));
    const QString data = trimmed.mid(at).trimmed().remove(lineBreak);
    QByteArray bytes;
    if (!regsyntax::takeHexBytes(data.mid(7).toLatin1(), bytes))
        return text;
    return hexLines(trimmed.left(at) + data.left(7), utf16Bytes(cp932::decodeWindows(bytes)));
}

// An empty raw name becomes the default value, "@".
QString unicodeString(const QByteArray &rawName, bool expandable, const StoredText &text)
{
    const QString name = rawName.isEmpty() ? QStringLiteral("@")
                                           : QLatin1Char('"') + escapedText(cp932::decodeWindows(rawName)) + QLatin1Char('"');
    // Plain quoting is used only when the text has no control characters, or when its code page
    // 932 bytes pass regsyntax's own check. Expandable strings always go to hex.
    const bool quotable = text.isUnicode() ? !hasControl(text.text()) : regsyntax::quotable(text.bytes());
    if (quotable && !expandable)
        return name + QLatin1String("=\"") + escapedText(text.isUnicode() ? text.text() : cp932::decodeWindows(text.bytes()))
            + QLatin1Char('"');
    const QString shown = text.isUnicode() ? text.text() : cp932::decodeWindows(text.bytes());
    // The value is written as UTF-16 hex with a closing NUL unit. For example, "ab" as hex(1)
    // becomes 61,00,62,00,00,00.
    return hexLines(name + (expandable ? QLatin1String("=hex(2):") : QLatin1String("=hex(1):")),
                    utf16Bytes(shown + QChar(0)));
}

QByteArray unicodeFile(const QString &text)
{
    return "\xFF\xFE" + utf16Bytes(text);
}

} // namespace regimport
