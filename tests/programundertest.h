#pragma once

// The program a test that starts the game runs: the one this build made
// (MOXA_PROGRAM, compiled in), or the one the environment's MOXA_PROGRAM
// names, an installed game, as the package's autopkgtest runs it.

#include <QFileInfo>
#include <QString>
#include <QtGlobal>

inline QString programUnderTest()
{
    return qEnvironmentVariable("MOXA_PROGRAM", QStringLiteral(MOXA_PROGRAM));
}

// The folder of the program itself, where its readme is: an installed
// command is a link to it.
inline QString programFolder()
{
    return QFileInfo(programUnderTest()).canonicalPath();
}
