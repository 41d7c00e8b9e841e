/*
 * Serves the Japanese form of the game's own texts to Qt's translation lookup. translate() answers
 * only for the game-text context. It matches the English source text exactly against the pairs in
 * kTexts and returns the Japanese side, decoded from UTF-8. Any other context, a null argument or
 * an unknown text gives an empty QString, which leaves the English text in place. texts() hands
 * out the same table, so a page that lists the texts and the lookup read one list.
 */
#include "japanesetexts.h"

#include "gametext.h"

#include <cstring>

namespace {

// Each text in English, as the game asks for it, and in Japanese. A %1 and
// the like stands for the same thing in both. The buttons are named in
// both languages: they are Qt's, in the system's language.
constexpr JapaneseTexts::Text kTexts[] = {
    {"Choose Retry to try again, or Cancel to leave without saving the records of this run.",
     "再試行 (Retry) を選ぶともう一度試します。キャンセル (Cancel) を選ぶと、今回の記録を保存せずに終了します。"},
    {"Choose Retry to try again, or Cancel to leave without erasing the records.",
     "再試行 (Retry) を選ぶともう一度試します。キャンセル (Cancel) を選ぶと、記録を削除せずに終了します。"},
    {"There is no home folder to keep the settings in.",
     "設定を保存するホームフォルダがありません。"},
    {"The settings file \"%1\" is in use by another copy of the game (%2).",
     "設定ファイル「%1」はゲームの別のコピーが使用中です (%2)。"},
    {"The settings file \"%1\" cannot be locked: %2.",
     "設定ファイル「%1」をロックできません: %2。"},
    {"Cannot read the settings file \"%1\": %2",
     "設定ファイル「%1」を読み込めません: %2"},
    {"A change kept aside by another copy of the game, \"%1\", cannot be taken in: it is a link, another user's, "
     "immutable, too large or unreadable. Remove it, or put it right, to have it taken in.",
     "ゲームの別のコピーが保留した変更「%1」を取り込めません: リンク、ほかのユーザーのもの、変更不可、"
     "大きすぎる、または読み込めないファイルです。削除するか直すと取り込まれます。"},
    {"Cannot remove what another copy kept aside: %1",
     "別のコピーが保留した変更を削除できません: %1"},
    {"Cannot write the settings file \"%1\": it would be %2 bytes long, and the game reads no more than %3. "
     "Nothing was written.",
     "設定ファイル「%1」を書き込めません: %2 バイトになりますが、ゲームが読み込むのは %3 バイトまでです。"
     "何も書き込んでいません。"},
    {"Cannot keep the unreadable settings file \"%1\" as \"%2\": %3",
     "読み込めない設定ファイル「%1」を「%2」として残せません: %3"},
    {"Cannot write the settings file \"%1\": %2",
     "設定ファイル「%1」を書き込めません: %2"},
    {"Cannot keep the records beside the settings file \"%1\": %2",
     "記録を設定ファイル「%1」の横に保留できません: %2"},
    {"its folder \"%1\" is immutable (chattr +i); chattr -i makes it writable again",
     "フォルダ「%1」は変更不可 (chattr +i) です。chattr -i で書き込めるようになります"},
    {"\"%1\" is immutable (chattr +i); chattr -i makes it writable again",
     "「%1」は変更不可 (chattr +i) です。chattr -i で書き込めるようになります"},
    {"the disk is full (%1).",
     "ディスクがいっぱいです (%1)。"},
    {"its folder \"%1\" cannot be written (%2).",
     "フォルダ「%1」に書き込めません (%2)。"},
    {"it is not a regular file.",
     "通常のファイルではありません。"},
    {"it is %1 bytes long, and the game reads no more than %2.",
     "%1 バイトあり、ゲームが読み込むのは %2 バイトまでです。"},
    {"too many copies are kept already.",
     "残してあるコピーが多すぎます。"},
    {"another copy of the game",
     "ゲームの別のコピー"},
    {"process %1 on %2",
     "%2 のプロセス %1"},
    {"process %1, stopped where it is",
     "プロセス %1、停止中"},
    {"process %1",
     "プロセス %1"},
    {"\"%1\" is not a lock file of the game's own (a link or another kind of file); remove it (rm) and start the "
     "game again",
     "「%1」はゲームのロックファイルではありません (リンクまたは別の種類のファイル)。削除 (rm) してから"
     "ゲームを起動し直してください"},
    {"\"%1\" cannot be opened for writing (%2)",
     "「%1」を書き込み用に開けません (%2)"},
    {"The settings file is in use by another copy of the game (%1). The settings you changed were kept beside it, "
     "and go in when that copy lets go of it.",
     "設定ファイルはゲームの別のコピーが使用中です (%1)。変更した設定はその横に保留しました。"
     "そのコピーが使い終わると取り込まれます。"},
    {"The settings file is in use by another copy of the game (%1). The records of this game were kept beside it, "
     "and go in when that copy lets go of it.",
     "設定ファイルはゲームの別のコピーが使用中です (%1)。今回の記録はその横に保留しました。"
     "そのコピーが使い終わると取り込まれます。"},
    {"The settings file is in use by another copy of the game (%1). The records will be erased when that copy lets "
     "go of it.",
     "設定ファイルはゲームの別のコピーが使用中です (%1)。そのコピーが使い終わると記録を削除します。"},
};

} // namespace

// The disambiguation and the plural count are unnamed and ignored. Each English text maps to
// exactly one Japanese text, so a text that uses %n gets no plural forms here.
QString JapaneseTexts::translate(const char *context, const char *sourceText, const char *, int) const
{
    // The context is checked before strcmp so that a null pointer never reaches it. Texts asked
    // for under any other context, such as Qt's own widgets, get an empty result from this
    // translator.
    if (!context || std::strcmp(context, kGameTextContext) != 0 || !sourceText)
        return {};
    // The table is searched from the start and the first exact match wins. If an English key
    // appeared twice, its first Japanese text would always be returned.
    for (const Text &text : kTexts) {
        // The comparison is byte-exact. A source text that differs by a trailing space or a
        // different quote mark falls through to the empty result, and the text shows in English.
        if (std::strcmp(text.first, sourceText) == 0)
            return QString::fromUtf8(text.second);
    }
    // Returning an empty QString signals that this translator has no entry for the text.
    return {};
}

// The span views a static array, so it stays valid for as long as the program runs.
std::span<const JapaneseTexts::Text> JapaneseTexts::texts()
{
    return kTexts;
}
