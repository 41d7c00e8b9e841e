#include "regimport.h"

#include "cp932.h"
#include "regsyntax.h"

#include <QRegularExpression>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

namespace regimport {

namespace {

constexpr char kUnicodeHeader[] = "Windows Registry Editor Version 5.00";

// Windows' code page 932 gives the single bytes 0x80, 0xA0 and 0xFD-0xFF
// characters of their own, so a name holding them comes back from its UTF-16
// export as those characters. 0 for any other character.
char windowsSingleByte(char16_t c)
{
    switch (c) {
    case 0x0080:
        return '\x80';
    case 0xF8F0:
        return '\xA0';
    case 0xF8F1:
        return '\xFD';
    case 0xF8F2:
        return '\xFE';
    case 0xF8F3:
        return '\xFF';
    default:
        return 0;
    }
}

// Characters with no code page 932 form become "?", as the registry's
// 8-bit calls give them.
QByteArray toCp932(const QString &text)
{
    if (const auto bytes = cp932::encode(text))
        return *bytes;
    QByteArray out;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const auto bytes = cp932::encode(text.mid(i, n));
        if (bytes)
            out += *bytes;
        else if (const char single = windowsSingleByte(text[i].unicode()); n == 1 && single != 0)
            out += single;
        else
            out += '?';
        i += n;
    }
    return out;
}

// Where the data of a value line begins, just after its "=", or -1.
qsizetype dataStart(const QString &line)
{
    qsizetype pos = 0;
    if (line.startsWith(QLatin1Char('@'))) {
        pos = 1;
    } else if (line.startsWith(QLatin1Char('"'))) {
        for (pos = 1; pos < line.size() && line[pos] != QLatin1Char('"'); ++pos) {
            if (line[pos] == QLatin1Char('\\'))
                ++pos;
        }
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

} // namespace

bool isUnicodeExport(const QByteArray &bytes)
{
    return bytes.startsWith("\xFF\xFE");
}

QByteArray fromUnicodeExport(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf16LE);
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n|\r"));
    QStringList lines = QString(decoder(QByteArrayView(bytes).sliced(2))).split(lineEnd);
    QByteArray out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].endsWith(QLatin1Char('\r')))
            lines[i].chop(1);
        const QString line = lines[i].trimmed();
        if (i == 0 && line == QLatin1String(kUnicodeHeader)) {
            out += QByteArray(regsyntax::kHeader) + regsyntax::kLineEnd;
            continue;
        }
        const qsizetype at = dataStart(line);
        QString data = at < 0 ? QString() : line.mid(at).trimmed();
        const QString type = data.left(7).toLower();
        if (type == QLatin1String("hex(1):") || type == QLatin1String("hex(2):") || type == QLatin1String("hex(7):")) {
            qsizetype last = i;
            while (data.endsWith(QLatin1Char('\\')) && last + 1 < lines.size()) {
                const QString next = lines[last + 1].trimmed();
                if (!next.isEmpty() && next[0].unicode() < 0x80 && regsyntax::startsEntry(char(next[0].unicode())))
                    break;
                ++last;
                data.chop(1);
                data += next;
            }
            QByteArray utf16;
            if (!data.endsWith(QLatin1Char('\\')) && regsyntax::takeHexBytes(data.mid(7).toLatin1(), utf16)
                && utf16.size() % 2 == 0) {
                const QString text = QStringDecoder(QStringDecoder::Utf16LE)(utf16);
                out += regsyntax::hexEntry(toCp932(line.left(at)) + type.toLatin1(), toCp932(text))
                    + regsyntax::kLineEnd;
                i = last;
                continue;
            }
        }
        out += toCp932(lines[i]) + regsyntax::kLineEnd;
    }
    return out;
}

} // namespace regimport
