/*
 * Builds, at compile time, one table of every caption that follows the language: six menus before
 * the levels, each level's item from kLevels, then fourteen entries after. It also gives each
 * caption's text, and the end-of-game and name-box messages, in the chosen language.
 */
#include "captions.h"

#include "levels.h"

#include <algorithm>
#include <array>

namespace {

// Ahead of the levels' items, so the table keeps the menu's order.
constexpr std::array<Caption, 6> kBeforeLevels{{
    {"mnuGame", "&Game", "ゲーム(&G)"},
    {"mnuChara", "&Image", "キャラクタ(&C)"},
    {"mnuHelp", "&Help", "ヘルプ(&H)"},
    {"mnuStart", "Start(&N)", "スタート(&N)"},
    {"mnuAbort", "&Abort", "中断(&A)"},
    {"mnuLevel", "&Level", "レベル(&L)"},
}};

constexpr std::array<Caption, 14> kAfterLevels{{
    {"mnuTrynum", "Number of Challenge(&T)", "チャレンジ回数(&T)"},
    {"mnuOptionSound", "&Sound", "サウンド(&S)"},
    {"mnuHighScore", "&HighScore...", "ハイスコア(&H)..."},
    {"mnuExit", "E&xit", "終了(&X)"},
    {"mnuCharSeaquancial", "&Sequancial", "順番に表示(&S)"},
    {"mnuCharShuffle", "Shuffle(&R)", "シャッフル(&R)"},
    {"mnuCharRovuve", "&Rovuve", "ペンタン(&P)"},
    {"mnuCharSyowa", "Showa Smile(&BA-90)", "昭和笑顔文字(&BA-90)"},
    {"mnuCharSyowaColored", "Showa Smile(Usudaidai)", "昭和笑顔文字 色つき(&C)"},
    {"mnuCharMoon", "Showa Mikaduki", "昭和三日月(&M)"},
    {"mnuCharMoonYellow", "Showa Mikaduki(Yellow)", "昭和三日月黄色(&Y)"},
    {"mnuReadme", "&Readme", "ドキュメント(&R)"},
    {"mnuAbout", "&About...", "バージョン情報(&A)..."},
    {"btnStart", "Start", "スタート"},
}};

// The levels' items come from the level table, in the menu's order.
constexpr auto allCaptions()
{
    // Sized 6 + kLevels.size() + 14. It is value-initialised so that the whole function stays
    // usable in a constant expression.
    std::array<Caption, kBeforeLevels.size() + kLevels.size() + kAfterLevels.size()> all{};
    // std::copy returns the place past the last copied entry, so `next` starts at index 6, where
    // the first level item belongs.
    auto next = std::copy(kBeforeLevels.begin(), kBeforeLevels.end(), all.begin());
    for (const Level &level : kLevels)
        *next++ = level.menuItem;
    // Ends exactly at all.end(), since the array's size is the sum of the three counts.
    std::copy(kAfterLevels.begin(), kAfterLevels.end(), next);
    return all;
}

constexpr auto kAllCaptions = allCaptions();

} // namespace

// Views kAllCaptions, whose storage lasts as long as the program, so the span never dangles.
const std::span<const Caption> kCaptions{kAllCaptions};

QString captionText(const Caption &caption, Language language)
{
    // Any language but English gets the Japanese text; both are stored as UTF-8.
    return QString::fromUtf8(language == Language::English ? caption.english : caption.japanese);
}

QString resultText(Language language, std::int32_t totalTime, int score)
{
    if (language == Language::English)
        return QStringLiteral("Time:%1ms\nScore : %2points").arg(totalTime).arg(score);
    return QStringLiteral("今回のタイム:%1ms\nスコア : %2点").arg(totalTime).arg(score);
}

QString nameNoteText(Language language, const QString &refused)
{
    if (language == Language::English)
        return QStringLiteral("\u201C%1\u201D does not fit: a name holds 16 bytes; a plain letter takes 1, "
                              "a Japanese or accented letter 2, an emoji 4.")
            .arg(refused);
    return QStringLiteral("「%1」は入りません。名前は16バイトまでで、半角の英数字は1バイト、"
                          "日本語の文字やアクセント付きの文字は2バイト、絵文字は4バイトです。")
        .arg(refused);
}
