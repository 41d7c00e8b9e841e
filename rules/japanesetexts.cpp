#include "japanesetexts.h"

#include "gametext.h"

#include <cstring>

namespace {

// Each text in English, as the game asks for it, and in Japanese. A %1 and
// the like stands for the same thing in both.
constexpr JapaneseTexts::Text kTexts[] = {
    {"Choose Retry to try again, or Cancel to leave without saving the records of this run.",
     "再試行を選ぶともう一度試します。キャンセルを選ぶと、今回の記録を保存せずに終了します。"},
    {"Choose Retry to try again, or Cancel to leave without erasing the records.",
     "再試行を選ぶともう一度試します。キャンセルを選ぶと、記録を削除せずに終了します。"},
};

} // namespace

QString JapaneseTexts::translate(const char *context, const char *sourceText, const char *, int) const
{
    if (!context || std::strcmp(context, kGameTextContext) != 0 || !sourceText)
        return {};
    for (const Text &text : kTexts) {
        if (std::strcmp(text.first, sourceText) == 0)
            return QString::fromUtf8(text.second);
    }
    return {};
}

std::span<const JapaneseTexts::Text> JapaneseTexts::texts()
{
    return kTexts;
}
