#pragma once

#include "caption.h"

#include <QString>

#include <cstdint>
#include <span>

// The captions that follow the chosen language: menus and their items by
// object name, the levels' items among them, and the Start button's face.
extern const std::span<const Caption> kCaptions;

enum class Language { Japanese, English };

QString captionText(const Caption &caption, Language language);

// The message at the end of a game.
QString resultText(Language language, std::int32_t totalTime, int score);

// The note beside the name box when `refused`, typed or put in, does not fit.
QString nameNoteText(Language language, const QString &refused);
