#pragma once

#include <QTranslator>

#include <span>
#include <utility>

// The game's own texts (gameText()) in Japanese, installed while the menus
// are Japanese, as they start.
class JapaneseTexts : public QTranslator
{
public:
    using Text = std::pair<const char *, const char *>; // English, Japanese

    using QTranslator::QTranslator;
    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }

    // Every text, for the page that lists them and the test that holds the
    // page to them.
    static std::span<const Text> texts();
};
