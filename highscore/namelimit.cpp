#include "namelimit.h"

#include "cp932.h"

#include <algorithm>

bool isNameCharacter(QChar c)
{
    return c.unicode() >= 0x20 && c.unicode() != 0x7F;
}

namespace {

qsizetype commonPrefix(QStringView a, QStringView b)
{
    const qsizetype most = std::min(a.size(), b.size());
    qsizetype n = 0;
    while (n < most && a[n] == b[n])
        ++n;
    return n;
}

qsizetype commonSuffix(QStringView a, QStringView b)
{
    const qsizetype most = std::min(a.size(), b.size());
    qsizetype n = 0;
    while (n < most && a[a.size() - 1 - n] == b[b.size() - 1 - n])
        ++n;
    return n;
}

qsizetype characterBytes(QStringView character)
{
    return cp932::byteLength(character.toString()).value_or(2 * character.size());
}

// Walks character by character and stops at the first one that cannot be
// kept, so even a huge paste costs no more than the 16 bytes it may fill.
qsizetype fittingLength(QStringView text, qsizetype room, NameRefusal &refusal)
{
    qsizetype end = 0;
    while (end < text.size()) {
        const qsizetype width = text[end].isHighSurrogate() && end + 1 < text.size() ? 2 : 1;
        const QStringView character = text.mid(end, width);
        if (!isNameCharacter(character[0])) {
            refusal = NameRefusal::Control;
            break;
        }
        const qsizetype bytes = characterBytes(character);
        if (bytes > room) {
            refusal = NameRefusal::Full;
            break;
        }
        room -= bytes;
        end += width;
    }
    return end;
}

} // namespace

qsizetype nameBytes(QStringView text)
{
    if (const auto bytes = cp932::byteLength(text.toString()))
        return *bytes;
    qsizetype total = 0;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype width = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        total += characterBytes(text.mid(i, width));
        i += width;
    }
    return total;
}

KeptName keepFittingName(const QString &before, const QString &after, int cursor)
{
    // What follows the cursor was there before the change, unless the change
    // was not an insertion at the cursor (an undo, say); then the longest
    // common ending stands in for it.
    qsizetype tail = commonSuffix(before, after);
    const qsizetype afterCursor = after.size() - cursor;
    if (cursor >= 0 && afterCursor >= 0 && afterCursor <= tail)
        tail = afterCursor;
    const qsizetype head = commonPrefix(QStringView(before).first(before.size() - tail),
                                        QStringView(after).first(after.size() - tail));
    const QStringView inserted = QStringView(after).mid(head, after.size() - tail - head);

    const QString kept = before.first(head) + before.last(tail);
    const qsizetype used = nameBytes(kept);
    KeptName result;
    const qsizetype taken = fittingLength(inserted, std::max<qsizetype>(0, kNameMaxBytes - used), result.refusal);
    if (result.refusal != NameRefusal::None)
        result.refused = inserted.mid(taken, inserted[taken].isHighSurrogate() ? 2 : 1).toString();

    result.cursor = int(head + taken);
    result.text = after.first(head);
    result.text += inserted.first(taken);
    result.text += after.last(tail);
    return result;
}
