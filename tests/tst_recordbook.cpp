// What the record book decides for the main window, without a window: a
// finished game named into the store once, changes kept aside while another
// copy holds the store and applied once by the next copy, and the exit's
// last store step tried again, given up or kept aside.

#include "finalstorestep.h"
#include "recordbook.h"
#include "storechange.h"
#include "storefixture.h"
#include "storelock.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The changes kept aside beside the store.
QStringList keptAsideFiles(const QString &store)
{
    QStringList found;
    for (const QString &name : namesBeside(store))
        if (name.startsWith(QLatin1String("registry.reg.moxabell-aside.")))
            found << QFileInfo(store).absolutePath() + u'/' + name;
    return found;
}

// How many entries of the tables are the game with this identity.
int timesHeld(const HighScoreTable &tables, std::uint64_t id)
{
    int count = 0;
    for (const HighScoreRow &row : tables)
        for (const shighScore &entry : row)
            count += entry.id == id ? 1 : 0;
    return count;
}

// A process id that nothing has any more: a child that has ended.
qint64 goneProcessId()
{
    QProcess child;
    child.start(QStringLiteral("true"), {});
    if (!child.waitForStarted(10000))
        return 0;
    const qint64 pid = child.processId();
    child.waitForFinished(10000);
    return pid;
}

} // namespace

class TestRecordBook : public QObject, private StoreFixture
{
    Q_OBJECT
private slots:
    void init() { freshHome(); }
    void namedGameIsSavedOnce();
    void keptAsideWhileHeldAppliedOnce();
    void eraseKeptAsideSparesUnseenGames();
    void partFilesOfTheGone_data();
    void partFilesOfTheGone();
    void copiesBesideTheStoreAndAnErase_data();
    void copiesBesideTheStoreAndAnErase();
    void finalStoreStep_data();
    void finalStoreStep();

private:
    // A copy of the game that loads, places a game at level and saves.
    std::uint64_t playAndSave(int level, std::int32_t time, const QByteArray &name, StoredSettings settings = {});
};

std::uint64_t TestRecordBook::playAndSave(int level, std::int32_t time, const QByteArray &name,
                                          StoredSettings settings)
{
    RecordBook book;
    StoredSettings loaded;
    HighScoreTable tables;
    book.load(loaded, tables);
    const int rank = insertHighScore(tables[level], time, 100);
    if (rank == 0)
        return 0;
    book.nameGame(tables, level, rank, StoredText::fromBytes(name));
    const std::uint64_t id = tables[level][rank - 1].id;
    return book.save(settings) ? id : 0;
}

void TestRecordBook::namedGameIsSavedOnce()
{
    RecordBook book;
    StoredSettings settings;
    HighScoreTable tables;
    book.load(settings, tables);

    const int rank = insertHighScore(tables[2], 900, 100);
    QCOMPARE(rank, 1);
    // Until the player names it, the rank keeps its old name.
    QCOMPARE(tables[2][0].name, defaultHighScoreName());
    const StoredText zoe = StoredText::fromText(QStringLiteral("Zoë"));
    book.nameGame(tables, 2, rank, zoe);
    QCOMPARE(tables[2][0].name, zoe);
    QVERIFY(tables[2][0].id != 0);
    QVERIFY(book.exitSaveNeeded(settings));

    const std::optional<HighScoreTable> written = book.save(settings);
    QVERIFY(written);
    QCOMPARE((*written)[2][0].name, zoe);
    QCOMPARE((*written)[2][0].time, 900);
    QCOMPARE((*written)[2][0].id, tables[2][0].id);
    QVERIFY(!book.exitSaveNeeded(settings));

    // Saved again, the game is still there once.
    const std::optional<HighScoreTable> again = book.save(settings);
    QVERIFY(again);
    QCOMPARE(timesHeld(*again, tables[2][0].id), 1);
    QCOMPARE((*again)[2][0].name, zoe);
    QVERIFY(!((*again)[2][1].name == zoe));
}

// A save that finds the store held keeps its change aside; the next copy's
// load applies it, the game by its identity and the setting the player
// changed, and removes it once written. A kill between the write and the
// removal leaves it to be applied again: nothing comes twice.
void TestRecordBook::keptAsideWhileHeldAppliedOnce()
{
    RecordBook book;
    StoredSettings settings;
    HighScoreTable tables;
    book.load(settings, tables);
    const QByteArray before = fileBytes(m_path);
    const int rank = insertHighScore(tables[1], 900, 100);
    QCOMPARE(rank, 1);
    book.nameGame(tables, 1, rank, StoredText::fromBytes("Busy"));
    const std::uint64_t id = tables[1][0].id;
    settings.soundOn = false;
    {
        StoreLock other(m_path);
        QVERIFY(other.lock(0ms));
        QVERIFY(!book.save(settings));
        const QStringList notices = book.takeNotices();
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.front().contains(QStringLiteral("in use by another copy of the game (process %1)")
                                              .arg(QCoreApplication::applicationPid())),
                 qPrintable(notices.front()));
        QCOMPARE(fileBytes(m_path), before);
    }
    const QStringList aside = keptAsideFiles(m_path);
    QCOMPARE(aside.size(), 1);
    const QByteArray asideBytes = fileBytes(aside.front());

    for (const bool leftByAKill : {false, true}) {
        if (leftByAKill)
            QVERIFY(putFile(aside.front(), asideBytes));
        RecordBook next;
        StoredSettings loaded;
        HighScoreTable shown;
        next.load(loaded, shown);
        QCOMPARE(loaded.soundOn, false);
        QCOMPARE(shown[1][0].id, id);
        QCOMPARE(shown[1][0].name.bytes(), QByteArray("Busy"));
        QCOMPARE(shown[1][0].time, 900);
        QCOMPARE(timesHeld(shown, id), 1);
        QCOMPARE(fileBytes(m_path).count("\"Busy\""), 1);
        QCOMPARE(keptAsideFiles(m_path), QStringList());
    }
}

// An erase that finds the store held is kept aside with the identities the
// store holds as it is asked for: applied later, it takes those games and
// the settings, and spares a game another copy kept aside after it, which
// it never saw.
void TestRecordBook::eraseKeptAsideSparesUnseenGames()
{
    const std::uint64_t seen = playAndSave(0, 900, "Seen");
    QVERIFY(seen != 0);
    RecordBook eraser;
    StoredSettings settings;
    HighScoreTable tables;
    eraser.load(settings, tables);
    QCOMPARE(tables[0][0].id, seen);
    // Stored after the eraser's start, before its erase: the erase takes it.
    const std::uint64_t later = playAndSave(1, 850, "Later");
    QVERIFY(later != 0);
    RecordBook player;
    HighScoreTable played;
    player.load(settings, played);
    StoredSettings quiet;
    quiet.soundOn = false;
    std::uint64_t unseen = 0;
    {
        StoreLock other(m_path);
        QVERIFY(other.lock(0ms));
        QVERIFY(!eraser.erase());
        QCOMPARE(eraser.takeNotices().size(), 1);
        // Kept aside after the erase was: a later game.
        QCOMPARE(insertHighScore(played[2], 800, 100), 1);
        player.nameGame(played, 2, 1, StoredText::fromBytes("Unseen"));
        unseen = played[2][0].id;
        QVERIFY(!player.save(quiet));
        QCOMPARE(player.takeNotices().size(), 1);
    }
    QCOMPARE(keptAsideFiles(m_path).size(), 2);

    RecordBook next;
    next.load(settings, tables);
    QCOMPARE(timesHeld(tables, seen), 0);
    QCOMPARE(timesHeld(tables, later), 0);
    QCOMPARE(tables[0][0].name, defaultHighScoreName());
    QCOMPARE(tables[2][0].id, unseen);
    QCOMPARE(tables[2][0].name.bytes(), QByteArray("Unseen"));
    QCOMPARE(settings.soundOn, true);
    QCOMPARE(keptAsideFiles(m_path), QStringList());
    const RegIniFile store(kBase);
    QVERIFY(!store.holds(kSettings, QStringLiteral("Sound")));
}

void TestRecordBook::partFilesOfTheGone_data()
{
    QTest::addColumn<bool>("locked"); // its writer's lock still on it
    QTest::addColumn<bool>("alive");  // the process its name gives
    QTest::addColumn<bool>("kept");

    QTest::newRow("its writer holds its lock") << true << true << true;
    QTest::newRow("its writer is gone") << false << false << false;
    // Between making it and locking it.
    QTest::newRow("not locked, its writer alive") << false << true << true;
}

// A change is written under a part name, locked by its writer, before it
// gets its kept-aside name: a part is never taken in; one whose writer is
// gone is removed, one whose writer may still finish it is left.
void TestRecordBook::partFilesOfTheGone()
{
    QFETCH(bool, locked);
    QFETCH(bool, alive);
    QFETCH(bool, kept);

    const qint64 pid = alive ? QCoreApplication::applicationPid() : goneProcessId();
    QVERIFY(pid > 0);
    const QString part = m_path + QStringLiteral(".moxabell-part.%1.t3st").arg(pid);
    StoreChange change;
    change.games.push_back({0, 900, 100, StoredText::fromBytes("Part"), 0x1234});
    QVERIFY(putFile(part, change.toText()));
    const int fd = ::open(QFile::encodeName(part).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    const auto closeIt = qScopeGuard([fd] { ::close(fd); });
    if (locked)
        QCOMPARE(flock(fd, LOCK_EX), 0);

    RecordBook book;
    StoredSettings settings;
    HighScoreTable tables;
    book.load(settings, tables);
    QCOMPARE(QFileInfo::exists(part), kept);
    QCOMPARE(timesHeld(tables, 0x1234), 0);
    QVERIFY(!fileBytes(m_path).contains("Part"));
}

void TestRecordBook::copiesBesideTheStoreAndAnErase_data()
{
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<QString>("suffix"); // the copy's name after the store's
    QTest::addColumn<bool>("kept");

    const QByteArray earlier = marked(kBaseOnly + kLevel1Key + "\"Name1\"=\"Ours\"\r\n\r\n", 7);
    const QByteArray current = kBaseOnly + kLevel1Key + "\"Name1\"=\"Ours\"\r\n\r\n"
        + ";moxabell game identities (the game's own)\r\n;moxabell id game.1.1 00000000000000a1.1a2b3c4d\r\n";
    // A backup's word has no digit: never an earlier version's save.
    QTest::newRow("cp to .BACKUP, an earlier version's store") << earlier << QStringLiteral("BACKUP") << true;
    QTest::newRow("cp to .BACKUP, this version's store") << current << QStringLiteral("BACKUP") << true;
    QTest::newRow("cp to .Old024, this version's store: no earlier marks") << current << QStringLiteral("Old024")
                                                                           << true;
    // What the earlier versions left: erased with the rest.
    QTest::newRow("an earlier version's save left at .Ab3xY9") << earlier << QStringLiteral("Ab3xY9") << false;
}

// The player's copy of the store beside it is never taken for a save the
// game's earlier versions left there: an erase leaves it byte for byte.
void TestRecordBook::copiesBesideTheStoreAndAnErase()
{
    QFETCH(QByteArray, store);
    QFETCH(QString, suffix);
    QFETCH(bool, kept);

    QVERIFY(putFile(m_path, store));
    const QString copy = m_path + u'.' + suffix;
    QVERIFY(QFile::copy(m_path, copy));
    RecordBook book;
    QVERIFY(book.erase());
    QCOMPARE(fileBytes(copy), kept ? store : QByteArray("<missing>"));
    const RegIniFile erased(kBase);
    QVERIFY(!erased.holds(kLevel1, QStringLiteral("Name1")));
    QVERIFY(!fileBytes(m_path).contains("Ours"));
}

// How the step goes, what the player answers after each failure, whether
// the session ends, and how keeping aside goes: the outcome, and how often
// the step ran and the player was asked.
void TestRecordBook::finalStoreStep_data()
{
    QTest::addColumn<int>("failures"); // before the step works; -1 never
    QTest::addColumn<QList<int>>("replies");
    QTest::addColumn<bool>("sessionEnding"); // nobody left to ask
    QTest::addColumn<bool>("keepFails");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("runs");
    QTest::addColumn<bool>("keptAside");
    QTest::addColumn<QString>("error");

    const int retry = int(FinalStepReply::Retry), giveUp = int(FinalStepReply::GiveUp),
              ending = int(FinalStepReply::SessionEnding);
    QTest::newRow("works at once") << 0 << QList<int>{} << false << false << int(FinalStepOutcome::Done) << 1 << false
                                   << QString();
    QTest::newRow("works on the third try") << 2 << QList<int>{retry, retry} << false << false
                                            << int(FinalStepOutcome::Done) << 3 << false << QString();
    QTest::newRow("given up") << -1 << QList<int>{retry, giveUp} << false << false << int(FinalStepOutcome::GaveUp) << 2
                              << false << QStringLiteral("disk full 2");
    QTest::newRow("the question ended with the session") << -1 << QList<int>{retry, ending} << false << false
                                                         << int(FinalStepOutcome::KeptAside) << 2 << true
                                                         << QStringLiteral("disk full 2");
    QTest::newRow("the session ending, nobody asked") << -1 << QList<int>{} << true << false
                                                      << int(FinalStepOutcome::KeptAside) << 1 << true
                                                      << QStringLiteral("disk full 1");
    QTest::newRow("keeping aside fails as well") << -1 << QList<int>{ending} << false << true
                                                 << int(FinalStepOutcome::Lost) << 1 << true
                                                 << QStringLiteral("disk full 1\nno room beside the store either");
}

void TestRecordBook::finalStoreStep()
{
    QFETCH(int, failures);
    QFETCH(QList<int>, replies);
    QFETCH(bool, sessionEnding);
    QFETCH(bool, keepFails);
    QFETCH(int, outcome);
    QFETCH(int, runs);
    QFETCH(bool, keptAside);
    QFETCH(QString, error);

    int ran = 0;
    QStringList errors;
    bool wasKeptAside = false;
    const auto step = [&] {
        ++ran;
        if (failures < 0 || ran <= failures)
            throw std::runtime_error("disk full " + std::to_string(ran));
    };
    const auto ask = [&](const QString &said) {
        errors << said;
        if (errors.size() > replies.size())
            qFatal("asked more often than answered");
        return FinalStepReply(replies[errors.size() - 1]);
    };
    const auto keep = [&] {
        wasKeptAside = true;
        if (keepFails)
            throw std::runtime_error("no room beside the store either");
    };

    const FinalStepOutcome result = runFinalStoreStep(step, ask, [&] { return sessionEnding; }, keep);
    QCOMPARE(int(result.kind), outcome);
    QCOMPARE(result.error, error);
    QCOMPARE(ran, runs);
    QCOMPARE(errors.size(), replies.size());
    for (int i = 0; i < errors.size(); ++i)
        QCOMPARE(errors[i], QStringLiteral("disk full %1").arg(i + 1));
    QCOMPARE(wasKeptAside, keptAside);
}

QTEST_GUILESS_MAIN(TestRecordBook)
#include "tst_recordbook.moc"
