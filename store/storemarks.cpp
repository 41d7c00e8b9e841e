#include "storemarks.h"

#include <QCryptographicHash>

#include <algorithm>
#include <utility>

namespace storemarks {

namespace {

constexpr char kPrefix[] = ";moxabell ";
constexpr char kIntro[] = ";moxabell marks: generation, erase and game identities (the game's own)";
constexpr char kLineEnd[] = "\r\n";

QByteArray checksum(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16);
}

// Where the line that ends just before `end` (its line break not counted)
// starts.
qsizetype lineStart(const QByteArray &bytes, qsizetype end)
{
    qsizetype start = end;
    while (start > 0 && bytes[start - 1] != '\n' && bytes[start - 1] != '\r')
        --start;
    return start;
}

bool isBreak(char c)
{
    return c == '\n' || c == '\r';
}

// Where the line starting at start ends, its line break not counted.
qsizetype lineEndFrom(const QByteArray &bytes, qsizetype start)
{
    qsizetype end = start;
    while (end < bytes.size() && !isBreak(bytes[end]))
        ++end;
    return end;
}

// Where the marks end: at the file's end, unless lines were added after them
// by hand; then after the run of mark lines that holds the last intro line,
// with its line break.
qsizetype marksEnd(const QByteArray &bytes)
{
    qsizetype last = bytes.size();
    while (last > 0 && isBreak(bytes[last - 1]))
        --last;
    if (last == 0 || QByteArrayView(bytes).sliced(lineStart(bytes, last)).startsWith(kPrefix))
        return bytes.size();
    for (qsizetype at = bytes.lastIndexOf(kIntro); at >= 0; at = at > 0 ? bytes.lastIndexOf(kIntro, at - 1) : -1) {
        const bool lineOfItsOwn = at == 0 || isBreak(bytes[at - 1]);
        if (!lineOfItsOwn || QByteArrayView(bytes).sliced(at, lineEndFrom(bytes, at) - at).trimmed() != kIntro)
            continue;
        qsizetype end = at;
        while (end < bytes.size() && QByteArrayView(bytes).sliced(end).startsWith(kPrefix)) {
            end = lineEndFrom(bytes, end);
            if (end < bytes.size())
                end += bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n' ? 2 : 1;
        }
        return end;
    }
    return bytes.size();
}

// regedit's UTF-16 form carries the marks as UTF-16 lines.
bool isWide(const QByteArray &bytes)
{
    return bytes.startsWith("\xFF\xFE");
}

// One byte a UTF-16 unit, the marks' ASCII as it is and anything else as
// 0x80, so that a place in it is half the place in the file.
QByteArray narrowed(const QByteArray &bytes)
{
    QByteArray out;
    out.reserve(bytes.size() / 2);
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        out += bytes[i + 1] == 0 && static_cast<unsigned char>(bytes[i]) < 0x80 ? bytes[i] : '\x80';
    return out;
}

QByteArray widened(const QByteArray &ascii)
{
    QByteArray out;
    out.reserve(ascii.size() * 2);
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

void takeLine(const QByteArray &line, Marks &marks)
{
    const QList<QByteArray> words = line.mid(qsizetype(sizeof kPrefix) - 1).split(' ');
    const QByteArray &what = words.value(0);
    bool ok = false;
    // A file may hold more than one block of marks (an earlier build left
    // them in regedit's UTF-16 form): generations only ever go up, so the
    // highest of each stands.
    if (what == "generation") {
        if (const quint64 n = words.value(1).toULongLong(&ok); ok)
            marks.generation = std::max(marks.generation, n);
    } else if (what == "erased") {
        if (const quint64 n = words.value(1).toULongLong(&ok); ok && n >= marks.erasedAt) {
            marks.erasedAt = n;
            marks.erasedSection = QString::fromUtf8(words.value(2));
        }
    } else if (what == "note" && words.size() == 3) {
        marks.notes.insert(words[1], words[2]);
    }
}

} // namespace

Split split(const QByteArray &file)
{
    const qsizetype scale = isWide(file) ? 2 : 1;
    const QByteArray bytes = scale == 2 ? narrowed(file) : file;
    // The marks are the run of ";moxabell " lines the file ends with, or that
    // lines added by hand follow.
    const qsizetype runEnd = marksEnd(bytes);
    qsizetype blockStart = runEnd;
    qsizetype endLine = -1;
    for (qsizetype end = runEnd; end > 0;) {
        qsizetype lineEnd = end;
        while (lineEnd > 0 && (bytes[lineEnd - 1] == '\n' || bytes[lineEnd - 1] == '\r'))
            --lineEnd;
        if (lineEnd == 0)
            break;
        const qsizetype start = lineStart(bytes, lineEnd);
        if (!QByteArrayView(bytes).sliced(start, lineEnd - start).startsWith(kPrefix))
            break;
        if (endLine < 0 && QByteArrayView(bytes).sliced(start).startsWith(QByteArray(kPrefix) + "end "))
            endLine = start;
        blockStart = start;
        end = start;
    }
    // Every block the game writes opens with its intro line: a comment of
    // the same look above it is the player's own and stays in the document.
    for (qsizetype at = blockStart; at < runEnd;) {
        const qsizetype lineEnd = lineEndFrom(bytes, at);
        if (QByteArrayView(bytes).sliced(at, lineEnd - at).trimmed() == kIntro) {
            blockStart = at;
            break;
        }
        at = lineEnd;
        while (at < runEnd && isBreak(bytes[at]))
            ++at;
    }
    Split result;
    result.document = file.left(blockStart * scale);
    if (runEnd < bytes.size())
        result.document += file.mid(runEnd * scale);
    // Lines may end in CR alone, as in any file the store reads.
    for (const QByteArray &line : bytes.mid(blockStart, runEnd - blockStart).replace('\r', '\n').split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith(kPrefix))
            takeLine(trimmed, result.marks);
    }
    // A save of the game's own ends with its end line.
    if (endLine >= 0 && runEnd == bytes.size()) {
        const QByteArray written = bytes.mid(endLine + qsizetype(sizeof kPrefix) - 1 + 4).trimmed();
        result.marks.whole = written == checksum(QByteArrayView(file).first(endLine * scale));
    }
    return result;
}

QByteArray join(QByteArray document, const Marks &marks)
{
    const bool wide = isWide(document);
    const auto form = [wide](const QByteArray &ascii) { return wide ? widened(ascii) : ascii; };
    QByteArray out = std::move(document);
    const QByteArray last = wide ? narrowed(out.right(2)) : out.right(1);
    if (!out.isEmpty() && last != "\n" && last != "\r")
        out += form(kLineEnd);
    out += form(QByteArray(kIntro) + kLineEnd);
    out += form(kPrefix + QByteArray("generation ") + QByteArray::number(marks.generation) + kLineEnd);
    if (marks.erasedAt > 0)
        out += form(kPrefix + QByteArray("erased ") + QByteArray::number(marks.erasedAt) + ' '
                    + marks.erasedSection.toUtf8() + kLineEnd);
    for (auto note = marks.notes.cbegin(); note != marks.notes.cend(); ++note)
        out += form(kPrefix + QByteArray("note ") + note.key() + ' ' + note.value() + kLineEnd);
    out += form(kPrefix + QByteArray("end ") + checksum(out) + kLineEnd);
    return out;
}

} // namespace storemarks
