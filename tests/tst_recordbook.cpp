// What the record book decides for the main window, without a window: a
// finished game ranked and named into the store, which tables are on show
// after a save, and the exit's last store step tried again or given up.

#include "finalstorestep.h"
#include "recordbook.h"
#include "storefixture.h"

#include <QTest>

#include <stdexcept>

class TestRecordBook : public QObject, private StoreFixture
{
    Q_OBJECT
private slots:
    void init() { freshHome(); }
    void namedGameIsSavedOnce();
    void gameOutOfTheTableIsNotRanked();
    void tablesOnShowAfterASave();
    void finalStoreStep_data();
    void finalStoreStep();
};

void TestRecordBook::namedGameIsSavedOnce()
{
    RecordBook book({}, [] {});
    StoredSettings settings;
    HighScoreTable tables;
    book.load(settings, tables);

    const int rank = RecordBook::rankGame(tables, 2, 900, 100);
    QCOMPARE(rank, 1);
    // Until the player names it, the rank keeps its old name.
    QCOMPARE(tables[2][0].name, defaultHighScoreName());
    const StoredText zoe = StoredText::fromText(QStringLiteral("Zoë"));
    book.nameGame(tables, 2, rank, zoe);
    QCOMPARE(tables[2][0].name, zoe);
    QVERIFY(tables[2][0].id != 0);
    QVERIFY(book.exitSaveNeeded(settings));

    const std::optional<HighScoreTable> written = book.save(settings, RegIniFile::kLockWait);
    QVERIFY(written);
    QCOMPARE((*written)[2][0].name, zoe);
    QCOMPARE((*written)[2][0].time, 900);
    QCOMPARE((*written)[2][0].id, tables[2][0].id);
    QVERIFY(!book.exitSaveNeeded(settings));

    // Saved again, the game is still there once.
    const std::optional<HighScoreTable> again = book.save(settings, RegIniFile::kLockWait);
    QVERIFY(again);
    QCOMPARE((*again)[2][0].name, zoe);
    QVERIFY(!((*again)[2][1].name == zoe));
}

void TestRecordBook::gameOutOfTheTableIsNotRanked()
{
    HighScoreTable tables;
    tables.fill(defaultHighScoreRow());
    const HighScoreTable before = tables;
    QCOMPARE(RecordBook::rankGame(tables, 0, defaultHighScoreTime(kRankCount - 1) + 1, 10), 0);
    for (int rank = 0; rank < kRankCount; ++rank)
        QCOMPARE(tables[0][rank].time, before[0][rank].time);
}

void TestRecordBook::tablesOnShowAfterASave()
{
    HighScoreTable shown;
    shown[0][0].name = StoredText::fromBytes("Shown");
    HighScoreTable written;
    written[0][0].name = StoredText::fromBytes("Other copy");

    RecordBook::showWritten(shown, std::nullopt, false);
    QCOMPARE(shown[0][0].name.bytes(), QByteArray("Shown"));
    // While a name is typed, the table keeps the rank the name goes to.
    RecordBook::showWritten(shown, written, true);
    QCOMPARE(shown[0][0].name.bytes(), QByteArray("Shown"));
    RecordBook::showWritten(shown, written, false);
    QCOMPARE(shown[0][0].name.bytes(), QByteArray("Other copy"));
}

// How the step goes, what the player answers after each failure, and what
// keeping aside does: whether the run counts as kept, and how often the
// step ran and the player was asked.
void TestRecordBook::finalStoreStep_data()
{
    QTest::addColumn<int>("failures"); // before the step works; -1 never
    QTest::addColumn<QList<int>>("replies");
    QTest::addColumn<int>("keepAside"); // 0 none, 1 works, 2 fails
    QTest::addColumn<bool>("kept");
    QTest::addColumn<int>("runs");
    QTest::addColumn<bool>("keptAside");

    const int retry = int(FinalStepReply::Retry), giveUp = int(FinalStepReply::GiveUp),
              ending = int(FinalStepReply::SessionEnding);
    QTest::newRow("works at once") << 0 << QList<int>{} << 1 << true << 1 << false;
    QTest::newRow("works on the third try") << 2 << QList<int>{retry, retry} << 1 << true << 3 << false;
    QTest::newRow("given up") << -1 << QList<int>{retry, giveUp} << 1 << false << 2 << false;
    QTest::newRow("session ends, kept aside") << -1 << QList<int>{ending} << 1 << true << 1 << true;
    QTest::newRow("session ends, keeping aside fails") << -1 << QList<int>{retry, ending} << 2 << false << 2 << true;
    QTest::newRow("session ends, nothing to keep") << -1 << QList<int>{ending} << 0 << false << 1 << false;
}

void TestRecordBook::finalStoreStep()
{
    QFETCH(int, failures);
    QFETCH(QList<int>, replies);
    QFETCH(int, keepAside);
    QFETCH(bool, kept);
    QFETCH(int, runs);
    QFETCH(bool, keptAside);

    int ran = 0;
    QStringList errors;
    bool wasKeptAside = false;
    const auto step = [&] {
        ++ran;
        if (failures < 0 || ran <= failures)
            throw std::runtime_error("disk full " + std::to_string(ran));
    };
    const auto ask = [&](const QString &error) {
        errors << error;
        if (errors.size() > replies.size())
            qFatal("asked more often than answered");
        return FinalStepReply(replies[errors.size() - 1]);
    };
    std::function<void()> keep;
    if (keepAside != 0)
        keep = [&] {
            wasKeptAside = true;
            if (keepAside == 2)
                throw std::runtime_error("no room beside the store either");
        };

    QCOMPARE(runFinalStoreStep(step, ask, keep), kept);
    QCOMPARE(ran, runs);
    QCOMPARE(errors.size(), replies.size());
    for (int i = 0; i < errors.size(); ++i)
        QCOMPARE(errors[i], QStringLiteral("disk full %1").arg(i + 1));
    QCOMPARE(wasKeptAside, keptAside);
}

QTEST_GUILESS_MAIN(TestRecordBook)
#include "tst_recordbook.moc"
