// The game's own texts and their Japanese: every text the sources ask for
// has its Japanese, with the same places to fill, the page that lists them
// holds each, and the translator gives them only while it is installed.
#include "captions.h"
#include "gametext.h"
#include "japanesetexts.h"
#include "readmenotice.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

// The texts of every gameText("..." "...") in the sources, escapes read.
QSet<QString> askedFor()
{
    static const QRegularExpression call(QStringLiteral(R"re(gameText\(((?:\s*"(?:[^"\\]|\\.)*")+)\s*\))re"));
    static const QRegularExpression piece(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
    QSet<QString> texts;
    for (const char *folder : {"store", "platform", "rules", "highscore", "about", "main"}) {
        QDirIterator files(QStringLiteral(MOXA_SOURCE_DIR "/") + QLatin1String(folder),
                           {QStringLiteral("*.cpp"), QStringLiteral("*.h")});
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString source = QString::fromUtf8(file.readAll());
            for (const auto &found : call.globalMatch(source)) {
                QString text;
                for (const auto &part : piece.globalMatch(found.captured(1)))
                    text += part.captured(1);
                texts.insert(text.replace(QStringLiteral("\\\""), QStringLiteral("\"")));
            }
        }
    }
    return texts;
}

// A row of the page's tables: line breaks as <br>, bars escaped.
QString pageRow(const QString &english, const QString &japanese)
{
    const auto cell = [](QString text) {
        return text.replace(u'|', QStringLiteral("\\|")).replace(u'\n', QStringLiteral("<br>"));
    };
    return QStringLiteral("| %1 | %2 |").arg(cell(english), cell(japanese));
}

QSet<QString> placesToFill(const QString &text)
{
    QSet<QString> places;
    for (const auto &found : QRegularExpression(QStringLiteral("%\\d")).globalMatch(text))
        places.insert(found.captured());
    return places;
}

} // namespace

class TestGameTexts : public QObject
{
    Q_OBJECT

private slots:
    void everyTextHasItsJapanese()
    {
        const QSet<QString> asked = askedFor();
        // The store's failures, its notices and the question at exit at least.
        QVERIFY2(asked.size() >= 25, qPrintable(QString::number(asked.size())));
        QSet<QString> listed;
        for (const auto &[english, japanese] : JapaneseTexts::texts()) {
            const QString text = QString::fromUtf8(english);
            QVERIFY2(!listed.contains(text), english);
            listed.insert(text);
            QVERIFY2(asked.contains(text), qPrintable(QStringLiteral("not asked for: ") + text));
            QCOMPARE(placesToFill(QString::fromUtf8(japanese)), placesToFill(text));
        }
        for (const QString &text : asked)
            QVERIFY2(listed.contains(text), qPrintable(QStringLiteral("no Japanese: ") + text));
    }

    // The page lists every text, the name box's note and the readme's
    // notices included (these as the game words them in each language).
    void thePageListsThem()
    {
        QFile page(QStringLiteral(MOXA_SOURCE_DIR "/docs/texts.md"));
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(page.readAll());
        QStringList rows;
        for (const auto &[english, japanese] : JapaneseTexts::texts())
            rows << pageRow(QString::fromUtf8(english), QString::fromUtf8(japanese));
        rows << pageRow(nameNoteText(Language::English, QStringLiteral("%1")),
                        nameNoteText(Language::Japanese, QStringLiteral("%1")));
        using Kind = platform::OpenerFailure::Kind;
        for (const Kind kind : {Kind::NoOpener, Kind::CannotStart, Kind::FileNotFound, Kind::ToolMissing,
                                Kind::NoProgram, Kind::ExitStatus, Kind::Signal}) {
            const platform::OpenerFailure failure{kind, 1, QStringLiteral("%3")};
            rows << pageRow(readmeNotShownText(Language::English, failure, QStringLiteral("%2")),
                            readmeNotShownText(Language::Japanese, failure, QStringLiteral("%2")));
        }
        QStringList missing;
        for (const QString &row : rows) {
            if (!text.contains(row))
                missing << row;
        }
        for (const QString &row : missing)
            qInfo("missing row: %s", qPrintable(row));
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("%1 rows missing").arg(missing.size())));
        QFile readme(QStringLiteral(MOXA_SOURCE_DIR "/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        QVERIFY(readme.readAll().contains("(docs/texts.md)"));
    }

    void japaneseOnlyWhileInstalled()
    {
        const char *english = JapaneseTexts::texts().front().first;
        QCOMPARE(gameText(english), QString::fromUtf8(english));
        JapaneseTexts japanese;
        QVERIFY(QCoreApplication::installTranslator(&japanese));
        QCOMPARE(gameText(english), QString::fromUtf8(JapaneseTexts::texts().front().second));
        // Qt's own texts, and another context's, are left to their own translators.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", english), QString::fromUtf8(english));
        QVERIFY(QCoreApplication::removeTranslator(&japanese));
        QCOMPARE(gameText(english), QString::fromUtf8(english));
    }
};

QTEST_GUILESS_MAIN(TestGameTexts)
#include "tst_gametexts.moc"
