// The game's counts kept inside their rules: a challenge count the menu
// offers, a count down in one of its states, and reaction times only for the
// challenges of the game, so that none falls outside the ten entries.

#include "gamestate.h"

#include <QTest>

#include <numeric>
#include <stdexcept>

// Each slot builds its own GameState, so nothing carries over from one test to the next. Each
// *_data slot feeds its rows to the slot of the same name.
class TestGameState : public QObject
{
    Q_OBJECT

private slots:
    void atStart();
    void challengeCount_data();
    void challengeCount();
    void countDown_data();
    void countDown();
    void timesOfAGame_data();
    void timesOfAGame();
    void noTimeBeforeTheFirstGame();
    void snapshotReadsItAll();
};

void TestGameState::atStart()
{
    // A fresh state offers five challenges and is not in a game. It has no times yet, but its time
    // list already holds one entry per challenge.
    const GameState game;
    QCOMPARE(game.tryNum(), 5);
    QVERIFY(!game.gameOn());
    QCOMPARE(game.countDown(), GameState::kCountOver);
    QCOMPARE(game.tryCount(), 0);
    QCOMPARE(game.totalTime(), 0);
    QCOMPARE(game.startTick(), 0u);
    QCOMPARE(game.gameTimes().size(), std::size_t(5));
}

void TestGameState::challengeCount_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("offered");
    for (const int count : {1, 2, 3, 5, 10})
        QTest::addRow("%d", count) << count << true;
    for (const int count : {0, 4, 6, 9, 11, -1, -5})
        QTest::addRow("%d refused", count) << count << false;
}

void TestGameState::challengeCount()
{
    QFETCH(int, count);
    QFETCH(bool, offered);
    GameState game;
    // The count is set to 2 first because 2 differs from the default of 5. A refused count that
    // put the state back to its default would then still be caught below.
    game.setTryNum(2);
    if (offered) {
        game.setTryNum(count);
        QCOMPARE(game.tryNum(), count);
        // The time list follows the count, so a count of 10 gives gameTimes() ten entries.
        QCOMPARE(game.gameTimes().size(), std::size_t(count));
    } else {
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, game.setTryNum(count));
        QCOMPARE(game.tryNum(), 2);
    }
}

void TestGameState::countDown_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("aState");
    QTest::newRow("armed") << 4 << true;
    QTest::newRow("3") << 3 << true;
    QTest::newRow("1") << 1 << true;
    QTest::newRow("over") << 0 << true;
    QTest::newRow("target shown") << -1 << true;
    QTest::newRow("above armed") << 5 << false;
    QTest::newRow("below the target") << -2 << false;
}

void TestGameState::countDown()
{
    QFETCH(int, count);
    QFETCH(bool, aState);
    GameState game;
    // 2 lies inside the accepted range of -1 to 4. A refused value that still moved the count
    // would show against it.
    game.setCountDown(2);
    if (aState) {
        game.setCountDown(count);
        QCOMPARE(game.countDown(), count);
    } else {
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, game.setCountDown(count));
        QCOMPARE(game.countDown(), 2);
    }
}

// A game of each count takes exactly its number of times, in its entries,
// and refuses one more; the challenge number then stays one past the count.
void TestGameState::timesOfAGame_data()
{
    QTest::addColumn<int>("count");
    for (const int count : {1, 2, 3, 5, 10})
        QTest::addRow("%d", count) << count;
}

void TestGameState::timesOfAGame()
{
    QFETCH(int, count);
    GameState game;
    // A game before: its times stay in the entries this one does not reach.
    game.setTryNum(10);
    // Ten times of 9000 fill every entry that the later, shorter game could leave untouched.
    game.firstChallenge();
    for (int challenge = 1; challenge <= 10; ++challenge)
        game.recordTime(9000);
    game.setTryNum(count);
    // firstChallenge starts the new game at challenge 1 with a zero total. As the last loop shows,
    // it leaves the earlier game's times in place.
    game.firstChallenge();
    QCOMPARE(game.tryCount(), 1);
    QCOMPARE(game.totalTime(), 0);
    for (int challenge = 1; challenge <= count; ++challenge) {
        game.recordTime(100 * challenge);
        QCOMPARE(game.tryCount(), challenge + 1);
    }
    // After count times the challenge number is count + 1, one past the last challenge. A further
    // time is refused and the number does not move.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, game.recordTime(1));
    QCOMPARE(game.tryCount(), count + 1);
    // The times 100, 200, up to 100·count sum to 50·count·(count+1). For count 3 that is 100 + 200
    // + 300 = 600 = 50·3·4.
    QCOMPARE(game.totalTime(), 50 * count * (count + 1));
    const auto times = game.gameTimes();
    QCOMPARE(times.size(), std::size_t(count));
    for (int challenge = 1; challenge <= count; ++challenge)
        QCOMPARE(times[challenge - 1], 100 * challenge);
    QCOMPARE(std::accumulate(times.begin(), times.end(), 0), game.totalTime());
    // Entries from count up to kMaxTries were not reached by this game, so they still hold the
    // first game's 9000s.
    for (int entry = count; entry < GameState::kMaxTries; ++entry)
        QCOMPARE(game.tryTime()[entry], 9000);
}

void TestGameState::noTimeBeforeTheFirstGame()
{
    GameState game;
    // Without firstChallenge the challenge number is 0, and a time is refused. Count, total and
    // the first entry all stay at zero.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, game.recordTime(300));
    QCOMPARE(game.tryCount(), 0);
    QCOMPARE(game.totalTime(), 0);
    QCOMPARE(game.tryTime()[0], 0);
}

void TestGameState::snapshotReadsItAll()
{
    GameState game;
    game.setTryNum(3);
    game.setGameOn(true);
    game.firstChallenge();
    game.recordTime(420);
    game.setCountDown(GameState::kTargetShown);
    game.setStartTick(77);
    game.eraseRegistry = true;
    game.exeDir = QStringLiteral("/opt/moxa/");
    // snapshot() gathers the settings and counters, together with the public eraseRegistry and
    // exeDir fields, into one value.
    const GameState::Snapshot s = game.snapshot();
    QCOMPARE(s.tryNum, 3);
    QVERIFY(s.gameOn);
    QCOMPARE(s.countDown, GameState::kTargetShown);
    QCOMPARE(s.startTick, 77u);
    // One time recorded after firstChallenge moves the challenge number from 1 to 2.
    QCOMPARE(s.tryCount, 2);
    QCOMPARE(s.totalTime, 420);
    QCOMPARE(s.tryTime[0], 420);
    QVERIFY(s.eraseRegistry);
    QCOMPARE(s.exeDir, QStringLiteral("/opt/moxa/"));
}

QTEST_GUILESS_MAIN(TestGameState)
#include "tst_gamestate.moc"
