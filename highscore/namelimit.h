#pragma once

#include "cp932.h"

#include <QString>

// A name is kept as code page 932 bytes in a 16-byte field, so it must have a
// form in that code page and fit: a double-byte character counts as two.
inline constexpr qsizetype kNameMaxBytes = 16;

inline bool nameFits(const QString &text)
{
    const auto bytes = cp932::byteLength(text);
    return bytes && *bytes <= kNameMaxBytes;
}

// A control character would break the line the name is stored on.
bool isNameCharacter(QChar c);

// Why the name box did not take all of a change.
enum class NameRefusal {
    None,
    Control, // a control character, which a name on one line cannot hold
    NoForm,  // a character with no form in code page 932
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
// longest beginning that holds no control character nor a character without a
// form in code page 932, and that leaves the whole name within 16 bytes, cut
// between characters; the cursor at the end of what was kept, and why the
// rest was not.
KeptName keepFittingName(const QString &before, const QString &after, int cursor);
