#include "storemarks.h"

#include <QCryptographicHash>
#include <QList>

namespace storemarks {

namespace {

constexpr char kPrefix[] = ";moxabell ";
// The words a line of marks starts with; ";moxabell" and any other word is
// a comment of the player's.
const QList<QByteArray> kMarkWords{"marks:", "generation", "erased", "note", "end", "id", "game"};

// One byte a UTF-16 unit, ASCII as it is and anything else as 0x80, so
// that a place in it is half the place in the file.
QByteArray narrowed(QByteArrayView wide)
{
    QByteArray out(wide.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = wide[2 * i + 1] == 0 && static_cast<unsigned char>(wide[2 * i]) < 0x80 ? wide[2 * i] : '\x80';
    return out;
}

} // namespace

Split split(const QByteArray &file)
{
    const qsizetype scale = file.startsWith("\xFF\xFE") ? 2 : 1;
    const QByteArray bytes = scale == 2 ? narrowed(file) : file;
    Split result;
    Marks &marks = result.marks;
    qsizetype kept = 0;
    for (qsizetype at = 0, next = 0; at < bytes.size(); at = next) {
        while (next < bytes.size() && bytes[next] != '\n' && bytes[next] != '\r')
            ++next;
        const QByteArrayView line = QByteArrayView(bytes).sliced(at, next - at).trimmed();
        if (next < bytes.size())
            next += bytes[next] == '\r' && next + 1 < bytes.size() && bytes[next + 1] == '\n' ? 2 : 1;
        const QList<QByteArray> words = line.startsWith(kPrefix)
            ? line.sliced(qsizetype(sizeof kPrefix) - 1).toByteArray().split(' ')
            : QList<QByteArray>();
        const QByteArray what = words.value(0);
        if (kMarkWords.contains(what)) {
            // A count that is no number reads as 0, which adds nothing.
            if ((what == "note" || what == "id") && words.size() == 3)
                marks.ids.insert(words[1], words[2]);
            else if (what == "generation")
                marks.generation = std::max(marks.generation, words.value(1).toULongLong());
            else if (what == "erased")
                marks.erasedAt = std::max(marks.erasedAt, words.value(1).toULongLong());
            else if (what == "end")
                marks.whole = words.value(1) == QCryptographicHash::hash(QByteArrayView(file).first(at * scale),
                                                                         QCryptographicHash::Sha256).toHex().left(16);
            result.document += QByteArrayView(file).sliced(kept * scale, (at - kept) * scale);
            kept = next;
        }
    }
    // A file without marks is kept as it is, not copied: near the size limit
    // a copy is a megabyte more.
    if (kept == 0)
        result.document = file;
    else
        result.document += QByteArrayView(file).sliced(kept * scale);
    return result;
}

QByteArray join(QByteArray document, const QMap<QByteArray, QByteArray> &ids)
{
    if (ids.isEmpty())
        return document;
    const bool wide = document.startsWith("\xFF\xFE");
    const QByteArray last = wide ? narrowed(document.right(2)) : document.right(1);
    QByteArray marks = document.isEmpty() || last == "\n" || last == "\r" ? "" : "\r\n";
    marks += ";moxabell game identities (the game's own)\r\n";
    for (auto id = ids.cbegin(); id != ids.cend(); ++id)
        marks += kPrefix + QByteArray("id ") + id.key() + ' ' + id.value() + "\r\n";
    for (const char c : marks) {
        document += c;
        if (wide)
            document += '\0';
    }
    return document;
}

} // namespace storemarks
