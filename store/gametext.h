#pragma once

#include <QCoreApplication>

// The game's own texts beyond its captions (what the store says when it
// fails or keeps a change aside, the question at exit) are written in
// English, and given in the language the menus are in: while they are
// Japanese, a translator for this context gives them in Japanese.
inline constexpr char kGameTextContext[] = "moxabell";

inline QString gameText(const char *english)
{
    return QCoreApplication::translate(kGameTextContext, english);
}
