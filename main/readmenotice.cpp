/*
 * Builds the message shown when the readme could not be opened. English takes the platform's own
 * description of the failure. Any other language gets a Japanese sentence chosen by the failure's
 * kind, with the system error or number put in where the kind carries one. Both end with the
 * file's path so that the player can open it by hand.
 */
#include "readmenotice.h"

namespace {

// The reason in Japanese; the English words are the platform's own.
QString japaneseReason(const platform::OpenerFailure &failure)
{
    using Kind = platform::OpenerFailure::Kind;
    switch (failure.kind) {
    case Kind::NoOpener:
        return QStringLiteral("ファイルを開くプログラム (xdg-open) がなく、ほかに開く方法もありません");
    case Kind::CannotStart:
        return QStringLiteral("ファイルを開くプログラム (xdg-open) を起動できませんでした: %1").arg(failure.systemError);
    case Kind::FileNotFound:
        return QStringLiteral("ファイルを開くプログラム (xdg-open) がファイルを見つけられませんでした");
    case Kind::ToolMissing:
        return QStringLiteral("ファイルを開くプログラム (xdg-open) に必要なプログラムがありません");
    case Kind::NoProgram:
        return QStringLiteral("このファイルを開けるプログラムが見つかりませんでした (xdg-open)");
    case Kind::ExitStatus:
        return QStringLiteral("ファイルを開くプログラム (xdg-open) が終了コード %1 で終わりました").arg(failure.number);
    case Kind::Signal:
        return QStringLiteral("ファイルを開くプログラム (xdg-open) がシグナル %1 で終了させられました").arg(failure.number);
    }
    // Reached only when the kind holds a value outside the listed ones; the message is then left
    // with an empty reason.
    return {};
}

} // namespace

QString readmeNotShownText(Language language, const platform::OpenerFailure &failure, const QString &file)
{
    if (language == Language::English)
        return QStringLiteral("The readme could not be shown: %1.\n\nOpen it with any text editor:\n%2")
            .arg(platform::describe(failure), file);
    return QStringLiteral("ドキュメントを表示できませんでした。%1。\n\nテキストエディタで開いてください:\n%2")
        .arg(japaneseReason(failure), file);
}
