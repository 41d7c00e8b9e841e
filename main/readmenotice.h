#pragma once

#include "captions.h"
#include "shell.h"

#include <QString>

// What the game says when the desktop could not show the readme: why, and
// where the file is, in the menus' language.
QString readmeNotShownText(Language language, const platform::OpenerFailure &failure, const QString &file);
