// The game on the real main window: the countdown, the target, the timed
// presses, the status panels, the result and the state after a game.

#include "score.h"
#include "gamefixture.h"
#include "highscoretable.h"
#include "timer.h"

#include <QLineEdit>
#include <QTest>

#include <cstdlib>
#include <deque>
#include <memory>

// Every test gets a fresh GameFixture in init and drops it in cleanup, so tests share no window,
// clock or table state; w is only a borrowed pointer into the fixture's window and must be taken
// again whenever the fixture replaces that window.
class TestGame : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void calcScore_data();
    void calcScore();
    void wholeGame_data();
    void wholeGame();
    void reactionTimeAcrossTickWrap();
    void placedGameAsksForName();
    void targetPlacedByTheDraws_data();
    void targetPlacedByTheDraws();
    void tooSmallAreaPutsTargetAtEdge();
    void startDuringCountdownKeepsBeat();
    void startWhileTargetShownDropsIt();
    void pressWhileIdleChangesNothing();
    void heldF2RestartsSafely();
    void resize_data();
    void resize();

private:
    void beats(int count);
    void runToTarget();
    void press(Qt::MouseButton button = Qt::LeftButton);

    // Owns the fixture and, through it, the main window; w becomes dangling once game is reset or
    // the window is rebuilt.
    std::unique_ptr<GameFixture> game;
    TfrmMBMain *w = nullptr;
};

void TestGame::init()
{
    game = std::make_unique<GameFixture>();
    game->keepGamesOutOfTables();
    // Taken after keepGamesOutOfTables, so the pointer refers to the window the test will drive.
    w = game->w.get();
}

void TestGame::cleanup()
{
    game.reset();
}

// Calls the main timer's handler directly, count times, so a test steps the countdown one beat at
// a time without waiting on real time.
void TestGame::beats(int count)
{
    for (int i = 0; i < count; ++i)
        w->tmrMainTimer();
}

// Fires beats until the target shows; it loops without end if no countdown is running, so call it
// only after a start.
void TestGame::runToTarget()
{
    while (w->state().countDown != GameState::kTargetShown)
        w->tmrMainTimer();
}

// A hidden target fails the test and returns from this helper only, so callers carry on with the
// failure already recorded.
void TestGame::press(Qt::MouseButton button)
{
    auto *target = part<ImageBox>(*w, "imgClickable");
    QVERIFY(target->isVisible());
    QTest::mousePress(target, button);
}

void TestGame::calcScore_data()
{
    // One reaction time per challenge, in milliseconds, and the score CalcScore must give for
    // them.
    QTest::addColumn<std::vector<std::int32_t>>("times");
    QTest::addColumn<int>("score");

    const auto same = [](int n, std::int32_t t) { return std::vector<std::int32_t>(n, t); };
    QTest::newRow("5: 0, 0, 1, 8 and a capped 48") << std::vector<std::int32_t>{450, 649, 650, 1000, 3000} << 71;
    QTest::newRow("1: 2600 ms") << same(1, 2600) << 60;
    QTest::newRow("1: 649 ms is free") << same(1, 649) << 100;
    QTest::newRow("1: 699 ms costs 1") << same(1, 699) << 99;
    QTest::newRow("1: 700 ms costs 2") << same(1, 700) << 98;
    QTest::newRow("2: 650 and 750") << std::vector<std::int32_t>{650, 750} << 96;
    QTest::newRow("3: three of 5000 ms keep 1") << same(3, 5000) << 1;
    QTest::newRow("10: ten of 640 ms") << same(10, 640) << 100;
    QTest::newRow("10: one slow among fast") << std::vector<std::int32_t>{9000, 500, 500, 500, 500, 500, 500, 500, 500, 500} << 90;
    // Five rows from one loop; the count of three alone expects 1, like three of 5000 ms above,
    // while every other count expects 0.
    for (int n : {1, 2, 3, 5, 10})
        QTest::addRow("%d: all 5600 ms", n) << same(n, 5600) << (n == 3 ? 1 : 0);
    QTest::newRow("5: far beyond the cap") << same(5, 1000000) << 0;
}

void TestGame::calcScore()
{
    QFETCH(std::vector<std::int32_t>, times);
    QFETCH(int, score);
    QCOMPARE(CalcScore(times), score);
}

void TestGame::wholeGame_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("result");
    // Both languages expect the same numbers: 450 + 649 + 650 + 1000 + 3000 = 5749 ms, and 71
    // points as the first calcScore row gives for those times.
    QTest::newRow("Japanese") << false << QStringLiteral("今回のタイム:5749ms\nスコア : 71点");
    QTest::newRow("English") << true << QStringLiteral("Time:5749ms\nScore : 71points");
}

void TestGame::wholeGame()
{
    QFETCH(bool, english);
    QFETCH(QString, result);
    if (english)
        part<QAction>(*w, "mnuEnglish")->trigger();
    const std::int32_t times[] = {450, 649, 650, 1000, 3000};
    const auto *countDown = part<QLabel>(*w, "lblCountDown");
    const auto *target = part<ImageBox>(*w, "imgClickable");
    const auto *startButton = part<QPushButton>(*w, "btnStart");

    // The first start shows its 3 at once, while later challenges need one beat after the press
    // before the 3 appears.
    w->mnuStartClick();
    QCOMPARE(countDown->text(), QStringLiteral("Challenge: 1/5\n3"));
    QCOMPARE(w->statusPanel(0)->text(), QStringLiteral("Challenge: 1"));
    QVERIFY(w->statusPanel(1)->text().isEmpty());
    QVERIFY(w->statusPanel(2)->text().isEmpty());
    QVERIFY(part<platform::Timer>(*w, "tmrMain")->isEnabled());
    QVERIFY(!startButton->isVisible());
    QVERIFY(!part<ImageBox>(*w, "imgRovuve")->isVisible());
    QVERIFY(!part<QMenu>(*w, "mnuLevel")->menuAction()->isEnabled());
    QVERIFY(!part<QMenu>(*w, "mnuTrynum")->menuAction()->isEnabled());

    // Running sum of the reaction times, checked against the Total panel after each press.
    std::int32_t total = 0;
    for (int challenge = 1; challenge <= 5; ++challenge) {
        const QString head = QStringLiteral("Challenge: %1/5\n").arg(challenge);
        if (challenge > 1) {
            // The press armed this challenge; its first beat shows 3.
            QCOMPARE(w->state().countDown, 4);
            QVERIFY(part<platform::Timer>(*w, "tmrMain")->isEnabled());
            beats(1);
            QCOMPARE(countDown->text(), head + QLatin1Char('3'));
        }
        // Three beats take the count from 3 to 0; only at 0 does the target show and the timer
        // stop, with countDown at -1.
        beats(1);
        QCOMPARE(countDown->text(), head + QLatin1Char('2'));
        beats(1);
        QCOMPARE(countDown->text(), head + QLatin1Char('1'));
        QVERIFY(!target->isVisible());
        beats(1);
        QCOMPARE(countDown->text(), head + QLatin1Char('0'));
        QVERIFY(target->isVisible());
        // The target lies above the label and the pictures: it takes the press.
        QCOMPARE(part<QWidget>(*w, "client")->childAt(target->geometry().center()), target);
        QCOMPARE(w->state().countDown, -1);
        QVERIFY(!part<platform::Timer>(*w, "tmrMain")->isEnabled());

        // The fixture's clock moves by exactly the reaction time before the press, so the Last
        // panel must equal times[challenge - 1].
        game->clock.now += std::uint32_t(times[challenge - 1]);
        total += times[challenge - 1];
        press();
        QVERIFY(!target->isVisible());
        QCOMPARE(w->statusPanel(1)->text(), QStringLiteral("Last: %1ms").arg(times[challenge - 1]));
        QCOMPARE(w->statusPanel(2)->text(), QStringLiteral("Total: %1ms").arg(total));
        // After a press that is not the last, panel 0 already names the next challenge while the
        // label keeps the old head with its 0.
        if (challenge < 5) {
            QCOMPARE(w->statusPanel(0)->text(), QStringLiteral("Challenge: %1").arg(challenge + 1));
            QCOMPARE(countDown->text(), head + QLatin1Char('0'));
            QVERIFY(game->boxes.shown.empty());
        }
    }

    // Only the fifth press shows a box, the score message, and the window returns to its idle
    // state.
    QCOMPARE(game->boxes.shown.size(), std::size_t(1));
    QCOMPARE(game->boxes.shown[0].text, result);
    QCOMPARE(game->boxes.shown[0].caption, QStringLiteral("Score"));
    QCOMPARE(game->boxes.shown[0].flags, platform::MB_OK | platform::MB_ICONINFORMATION);
    QCOMPARE(w->statusPanel(0)->text(), QStringLiteral("終了"));
    QCOMPARE(w->statusPanel(2)->text(), QStringLiteral("Total: 5749ms"));
    QCOMPARE(countDown->text(), QStringLiteral("Moxabell!"));
    QVERIFY(startButton->isVisible());
    QVERIFY(!part<platform::Timer>(*w, "tmrMain")->isEnabled());
    QVERIFY(!w->state().gameOn);
    QCOMPARE(w->state().countDown, 0);
    QVERIFY(part<QMenu>(*w, "mnuLevel")->menuAction()->isEnabled());
    QVERIFY(part<QMenu>(*w, "mnuTrynum")->menuAction()->isEnabled());
    QVERIFY(!part<ImageBox>(*w, "imgRovuve")->isVisible());
}

void TestGame::reactionTimeAcrossTickWrap()
{
    // The clock starts 256 ticks before the 32-bit wrap; 0x180 (384) ticks later it reads 0x80,
    // and the panel still shows 384 ms, as unsigned subtraction modulo 2^32 gives.
    game->clock.now = 0xFFFFFF00u;
    game->playOneChallenge(0x180); // past the wrap
    QCOMPARE(w->statusPanel(1)->text(), QStringLiteral("Last: 384ms"));
}

void TestGame::placedGameAsksForName()
{
    // The easy level's table as it comes at first, the others unbeatable.
    game->restartOnStore(GameFixture::unbeatableTables({1, 2, 3, 4}));
    // restartOnStore builds a new window, so the pointer from init no longer holds.
    w = game->w.get();
    QCOMPARE(w->highScoreTable()[0][0].time, 10000);
    QCOMPARE(w->highScoreTable()[1][4].time, 0);
    QString titleDuringEntry;
    // 9000 ms beats the first rank's 10000, so the game places first and the callback types the
    // name into the entry box.
    game->playOneChallenge(9000, [&](QLineEdit *box) {
        titleDuringEntry = box->window()->windowTitle();
        QTest::keyClicks(box, QStringLiteral("Kiyo"));
        QTest::keyClick(box, Qt::Key_Return);
    });
    // The score message closed before the name entry opened.
    QCOMPARE(game->boxes.shown.size(), std::size_t(1));
    QCOMPARE(titleDuringEntry, QStringLiteral("BestTime"));
    const HighScoreRow &row = w->highScoreTable()[0];
    // A single 9000 ms challenge scores 0, and the old first row, 10000 ms held by Rovuve, moves
    // down to rank 2.
    QCOMPARE(row[0].time, 9000);
    QCOMPARE(row[0].score, 0);
    QCOMPARE(row[0].name, StoredText::fromBytes("Kiyo"));
    QCOMPARE(row[1].time, 10000);
    QCOMPARE(row[1].name, StoredText::fromBytes("Rovuve"));
    QCOMPARE(row[4].time, 16000);
    QVERIFY(part<QPushButton>(*w, "btnStart")->isVisible());
}

// Each target takes two draws of the generator, the left first, each the
// remainder by its span. On the easy level, with a status bar 20 pixels
// high, the left spans 368 places (400 - 32) and the top 248 (300 - 20 - 32):
// the draws at both ends of a span put the target at the edges of the
// playing area, a draw of the span itself comes round to the first edge
// again, and the generator's largest draw still lands inside.
void TestGame::targetPlacedByTheDraws_data()
{
    QTest::addColumn<int>("leftDraw");
    QTest::addColumn<int>("topDraw");
    QTest::addColumn<QPoint>("place");
    QTest::newRow("first draws 0: top left") << 0 << 0 << QPoint(0, 0);
    QTest::newRow("last draws: bottom right") << 367 << 247 << QPoint(367, 247);
    QTest::newRow("the left is drawn first: top right") << 367 << 0 << QPoint(367, 0);
    QTest::newRow("the top is drawn second: bottom left") << 0 << 247 << QPoint(0, 247);
    QTest::newRow("whole spans come round to the top left") << 368 << 248 << QPoint(0, 0);
    // 2147483647 % 368 = 143 and 2147483647 % 248 = 63.
    QTest::newRow("the largest draws") << RAND_MAX << RAND_MAX << QPoint(143, 63);
}

void TestGame::targetPlacedByTheDraws()
{
    QFETCH(int, leftDraw);
    QFETCH(int, topDraw);
    QFETCH(QPoint, place);
    // The expected place of the largest draws holds only for this RAND_MAX.
    QCOMPARE(RAND_MAX, 2147483647);
    // Fixing the bar at 20 pixels makes the top span 300 - 20 - 32 = 248.
    part<QStatusBar>(*w, "StatusBar")->setFixedHeight(20);
    QCOMPARE(QSize(w->ClientWidth(), w->ClientHeight()), QSize(400, 300));
    ScriptedRandom random({leftDraw, topDraw});
    w->mnuStartClick();
    runToTarget();
    QCOMPARE(random.drawn, 2);
    QCOMPARE(part<ImageBox>(*w, "imgClickable")->pos(), place);
}

void TestGame::tooSmallAreaPutsTargetAtEdge()
{
    // With a client 45 pixels high, the top span is zero or less: the left draw 5 gives x = 5, and
    // the top falls to 0.
    w->setClientSize(400, 45);
    QVERIFY(w->ClientHeight() - part<QStatusBar>(*w, "StatusBar")->height() - 32 <= 0);
    ScriptedRandom random({5, 7, 9});
    w->mnuStartClick();
    runToTarget();
    auto *target = part<ImageBox>(*w, "imgClickable");
    QCOMPARE(target->pos(), QPoint(5, 0));
    QVERIFY(target->isVisible());
    // The top's draw is taken all the same: the sequence goes on as it would.
    QCOMPARE(random.next, std::deque<int>{9});
}

void TestGame::startDuringCountdownKeepsBeat()
{
    auto *timer = part<platform::Timer>(*w, "tmrMain");
    w->mnuStartClick();
    beats(1);
    // Some of the beat's interval has gone by, short of the next beat.
    QTRY_VERIFY(timer->remainingTime() <= 700);
    const int remaining = timer->remainingTime();
    // A second start mid-countdown resets the count to 3 and the challenge to 1.
    w->mnuStartClick();
    QCOMPARE(part<QLabel>(*w, "lblCountDown")->text(), QStringLiteral("Challenge: 1/5\n3"));
    QCOMPARE(w->state().countDown, 3);
    QCOMPARE(w->state().tryCount, 1);
    // Enabling a running timer does not restart it.
    QVERIFY(timer->isEnabled());
    QVERIFY2(timer->remainingTime() <= remaining, qPrintable(QString::number(timer->remainingTime())));
}

void TestGame::startWhileTargetShownDropsIt()
{
    // One challenge is played first, so the reset of the total, the count and the panels can be
    // seen.
    w->mnuStartClick();
    game->playOneChallenge(500);
    runToTarget();
    w->mnuStartClick();
    QVERIFY(!part<ImageBox>(*w, "imgClickable")->isVisible());
    QVERIFY(part<platform::Timer>(*w, "tmrMain")->isEnabled());
    QCOMPARE(w->state().countDown, 3);
    QCOMPARE(w->state().tryCount, 1);
    QCOMPARE(w->state().totalTime, 0);
    QCOMPARE(w->statusPanel(0)->text(), QStringLiteral("Challenge: 1"));
    QVERIFY(w->statusPanel(1)->text().isEmpty());
}

void TestGame::pressWhileIdleChangesNothing()
{
    EventLog log;
    SoundRecorder sounds(&log);
    // Called directly while no game runs: the press must neither count nor log any event, sounds
    // included.
    w->imgClickableMouseDown(Qt::LeftButton);
    QCOMPARE(w->state().tryCount, 0);
    QVERIFY(w->statusPanel(1)->text().isEmpty());
    QVERIFY(log.isEmpty());

    // A right or middle press on the target counts like a left one.
    part<QAction>(*w, "mnuTry2")->trigger();
    w->mnuStartClick();
    runToTarget();
    press(Qt::RightButton);
    QCOMPARE(w->state().tryCount, 2);
    runToTarget();
    press(Qt::MiddleButton);
    QVERIFY(!w->state().gameOn);
    QCOMPARE(game->boxes.shown.size(), std::size_t(1));
}

void TestGame::heldF2RestartsSafely()
{
    // Key events reach w only while it is the active window.
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    QTest::keyClick(w, Qt::Key_F2);
    QCOMPARE(w->state().countDown, 3);
    runToTarget();
    // Key repeat: a stream of presses with no release between them.
    for (int i = 0; i < 30; ++i)
        QTest::keyPress(w, Qt::Key_F2, Qt::NoModifier, -1);
    QTest::keyRelease(w, Qt::Key_F2);
    // However many presses come in, the end is one restarted countdown: game on, count at 3,
    // target hidden.
    QVERIFY(w->state().gameOn);
    QCOMPARE(w->state().countDown, 3);
    QVERIFY(part<platform::Timer>(*w, "tmrMain")->isEnabled());
    QVERIFY(!part<ImageBox>(*w, "imgClickable")->isVisible());
    QVERIFY(!part<QPushButton>(*w, "btnStart")->isVisible());
}

void TestGame::resize_data()
{
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QPoint>("label");
    QTest::addColumn<int>("labelWidth");
    QTest::addColumn<QPoint>("button");
    // Where the bottom right title picture goes; the others share its left or top.
    QTest::addColumn<QPoint>("farCorner");
    // In every row the label sits at x = -9, is client width + 19 wide and has y = height / 2 -
    // 49, e.g. 300 / 2 - 49 = 101. The button sits at (width / 2 - 38, height / 2 + 58), and the
    // far corner at (width - 54, height - 70), e.g. (346, 230) for 400 x 300.
    QTest::newRow("400 x 300") << QSize(400, 300) << QPoint(-9, 101) << 419 << QPoint(162, 208) << QPoint(346, 230);
    QTest::newRow("600 x 450") << QSize(600, 450) << QPoint(-9, 176) << 619 << QPoint(262, 283) << QPoint(546, 380);
    QTest::newRow("750 x 550") << QSize(750, 550) << QPoint(-9, 226) << 769 << QPoint(337, 333) << QPoint(696, 480);
    QTest::newRow("500 x 700") << QSize(500, 700) << QPoint(-9, 301) << 519 << QPoint(212, 408) << QPoint(446, 630);
    QTest::newRow("332 x 208, as laid out")
        << QSize(332, 208) << QPoint(-9, 55) << 351 << QPoint(128, 162) << QPoint(278, 138);
}

void TestGame::resize()
{
    QFETCH(QSize, client);
    QFETCH(QPoint, label);
    QFETCH(int, labelWidth);
    QFETCH(QPoint, button);
    QFETCH(QPoint, farCorner);
    // Sets the client area, so the menu and frame do not enter the sizes checked.
    w->setClientSize(client.width(), client.height());
    QCOMPARE(QSize(w->ClientWidth(), w->ClientHeight()), client);
    const auto *countDown = part<QLabel>(*w, "lblCountDown");
    const auto *startButton = part<QPushButton>(*w, "btnStart");
    QCOMPARE(countDown->pos(), label);
    QCOMPARE(countDown->width(), labelWidth);
    QCOMPARE(startButton->pos(), button);
    // The title pictures keep their distances to their anchored edges.
    QCOMPARE(part<ImageBox>(*w, "imgSyowaColored")->pos(), QPoint(16, 16));
    QCOMPARE(part<ImageBox>(*w, "imgMoonYellow")->pos(), QPoint(farCorner.x(), 16));
    QCOMPARE(part<ImageBox>(*w, "imgRovuve")->pos(), QPoint(16, farCorner.y()));
    QCOMPARE(part<ImageBox>(*w, "imgSyowa")->pos(), farCorner);
    // The button lies wholly above the status bar.
    QVERIFY(startButton->geometry().bottom() < client.height() - part<QStatusBar>(*w, "StatusBar")->height());
}

// QTEST_MAIN builds a full QApplication, which these widget tests need.
QTEST_MAIN(TestGame)
#include "tst_game.moc"
