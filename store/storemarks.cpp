#include "storemarks.h"

#include <QCryptographicHash>
#include <QList>

namespace storemarks {

namespace {

constexpr char kPrefix[] = ";moxabell ";
constexpr char kIntro[] = ";moxabell game identities (the game's own)";
constexpr char kLineEnd[] = "\r\n";
// The words a line of marks starts with; ";moxabell" and any other word is
// a comment of the player's.
const QList<QByteArray> kMarkWords{"marks:", "generation", "erased", "note", "end", "id", "game"};

// regedit's UTF-16 form carries the marks as UTF-16 lines.
bool isWide(const QByteArray &bytes)
{
    return bytes.startsWith("\xFF\xFE");
}

// One byte a UTF-16 unit, ASCII as it is and anything else as 0x80, so
// that a place in it is half the place in the file.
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

QByteArray checksum(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16);
}

} // namespace

Split split(const QByteArray &file)
{
    const qsizetype scale = isWide(file) ? 2 : 1;
    const QByteArray bytes = scale == 2 ? narrowed(file) : file;
    Split result;
    Marks &marks = result.marks;
    qsizetype kept = 0;
    for (qsizetype at = 0; at < bytes.size();) {
        qsizetype next = at;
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
                marks.whole = words.value(1) == checksum(QByteArrayView(file).first(at * scale));
            result.document += QByteArrayView(file).sliced(kept * scale, (at - kept) * scale);
            kept = next;
        }
        at = next;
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
    const bool wide = isWide(document);
    const auto form = [wide](const QByteArray &ascii) { return wide ? widened(ascii) : ascii; };
    QByteArray out = std::move(document);
    const QByteArray last = wide ? narrowed(out.right(2)) : out.right(1);
    if (!out.isEmpty() && last != "\n" && last != "\r")
        out += form(kLineEnd);
    out += form(QByteArray(kIntro) + kLineEnd);
    for (auto id = ids.cbegin(); id != ids.cend(); ++id)
        out += form(kPrefix + QByteArray("id ") + id.key() + ' ' + id.value() + kLineEnd);
    return out;
}

} // namespace storemarks
