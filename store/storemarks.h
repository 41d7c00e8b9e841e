#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// The store's own marks, kept as comment lines at the end of the file, where
// regedit and every reader of the registry's values pass over them (and
// earlier versions of the game carry them through as they carry any
// comment):
//
//   ;moxabell marks: generation, erase and game identities (the game's own)
//   ;moxabell generation 17
//   ;moxabell erased 12 Moxagame
//   ;moxabell note game.1.1 9f8e7d6c5b4a3210.1a2b3c4d
//   ;moxabell end 0123456789abcdef
//
// The generation goes up with every save and every erase; "erased" tells the
// generation of the last erase and what it erased; notes are the records'
// own. The end line, written last, holds a checksum of everything above it:
// a file cut anywhere lacks it or fails it. In regedit's UTF-16 form they
// are UTF-16 lines like the rest, and the checksum is of the UTF-16 bytes.
namespace storemarks {

struct Marks {
    quint64 generation = 0;
    quint64 erasedAt = 0;
    QString erasedSection;
    QMap<QByteArray, QByteArray> notes;
    // An end line that matches what comes before it.
    bool whole = false;
};

struct Split {
    QByteArray document; // the bytes before the marks
    Marks marks;
};

Split split(const QByteArray &bytes);
// document with marks after it, the end line last.
QByteArray join(QByteArray document, const Marks &marks);

} // namespace storemarks
