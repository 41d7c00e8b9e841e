#pragma once

#include <QString>
#include <QStringView>

// A name takes at most 16 bytes, counted as code page 932 counts them: a
// double-byte character counts as two. A character that code page 932 has
// no form for counts two for each UTF-16 unit it takes, as a double-byte
// character does ("ü" 2, an emoji 4).
inline constexpr qsizetype kNameMaxBytes = 16;

qsizetype nameBytes(QStringView text);

inline bool nameFits(const QString &text)
{
    return nameBytes(text) <= kNameMaxBytes;
}

// A control character would break the line the name is stored on.
bool isNameCharacter(QChar c);

// Why the name box did not take all of a change.
enum class NameRefusal {
    None,
    Control, // a control character, which a name on one line cannot hold
    Full,    // no room left in the 16 bytes
};

struct KeptName {
    QString text;
    int cursor = 0;
    NameRefusal refusal = NameRefusal::None;
    QString refused; // the first character not taken
};

// What the name box keeps of a change from `before` to `after`, with `cursor`
// standing at the end of what the change put in: of the text put in, only the
// longest beginning that holds no control character and that leaves the whole
// name within 16 bytes, cut between characters; the cursor at the end of what
// was kept, and why the rest was not.
KeptName keepFittingName(const QString &before, const QString &after, int cursor);
