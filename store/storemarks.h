#pragma once

#include <QByteArray>
#include <QMap>

// The game's own marks, comment lines at the end of the store that regedit
// and every reader of the values pass over: which game each entry is.
//
//   ;moxabell game identities (the game's own)
//   ;moxabell id game.1.1 9f8e7d6c5b4a3210.1a2b3c4d
//
// The game's earlier versions wrote a generation, the last erase and an end
// line with a checksum around the same notes; those are read, to tell which
// of the saves they left beside the store came after the last erase, and
// never written again. In regedit's UTF-16 form they are UTF-16 lines.
namespace storemarks {

struct Marks {
    QMap<QByteArray, QByteArray> ids;
    // From an earlier version's marks, and only when their checksum holds:
    // a hand-edited mark is not trusted.
    bool whole = false;
    quint64 generation = 0;
    quint64 erasedAt = 0;
};

struct Split {
    QByteArray document; // the bytes without the marks
    Marks marks;
};

Split split(const QByteArray &bytes);
// document with the identity lines after it.
QByteArray join(QByteArray document, const QMap<QByteArray, QByteArray> &ids);

} // namespace storemarks
