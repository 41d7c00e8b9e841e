// The play settings on the real main window: the level sizes and places the
// window, the challenge count sets the length of a game, the character menu
// picks the target's picture.

#include "gamefixture.h"

#include <QScreen>
#include <QTest>

#include <memory>

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void levelSizesAndCentres_data();
    void levelSizesAndCentres();
    void fullScreenCoversScreen();
    void currentLevelAgainRecentres();
    void challengeCount_data();
    void challengeCount();
    void charactersInTurn_data();
    void charactersInTurn();
    void switchingToInOrderMidGame();
    void modesBeforeFirstGameLeavePicture();

private:
    QAction *levelItem(int level) const;
    QImage target() const { return picture("imgClickable"); }
    QImage picture(const char *image) const { return part<ImageBox>(*w, image)->pixmap().toImage(); }

    // Created afresh in init and destroyed in cleanup, so each test function starts with a new
    // main window.
    std::unique_ptr<GameFixture> game;
    TfrmMBMain *w = nullptr;
};

void TestSettings::init()
{
    game = std::make_unique<GameFixture>();
    game->keepGamesOutOfTables();
    // Borrowed from the fixture, and valid only until cleanup resets game.
    w = game->w.get();
}

void TestSettings::cleanup()
{
    game.reset();
}

QAction *TestSettings::levelItem(int level) const
{
    // The index is the level number that currentLevel() reports. For example, 1 is the Normal
    // item. Only 0 to 4 are valid.
    const char *items[] = {"mnuLevelEasy", "mnuLevelNormal", "mnuLevelDifficult", "mnuLevelTablet",
                           "mnuLevelFullScreen"};
    return part<QAction>(*w, items[level]);
}

// The client area size for each windowed level. Full screen, level 4, has no fixed size and is
// checked in fullScreenCoversScreen.
void TestSettings::levelSizesAndCentres_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QSize>("client");
    QTest::newRow("easy") << 0 << QSize(400, 300);
    QTest::newRow("normal") << 1 << QSize(600, 450);
    QTest::newRow("difficult") << 2 << QSize(750, 550);
    QTest::newRow("tablet") << 3 << QSize(500, 700);
}

void TestSettings::levelSizesAndCentres()
{
    QFETCH(int, level);
    QFETCH(QSize, client);
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    levelItem(level)->trigger();
    QVERIFY(w->isVisible());
    QVERIFY(levelItem(level)->isChecked());
    QCOMPARE(w->currentLevel(), level);
    QCOMPARE(QSize(w->ClientWidth(), w->ClientHeight()), client);
    // The player cannot resize the window.
    QCOMPARE(w->minimumSize(), w->maximumSize());
    const QRect outer = w->outerBounds();
    // The outer frame is centred with integer division. For example, a 1920×1080 screen and a
    // 620×500 frame give a top left of (650, 290).
    QCOMPARE(outer.topLeft(), QPoint((screen.width() - outer.width()) / 2, (screen.height() - outer.height()) / 2));
}

void TestSettings::fullScreenCoversScreen()
{
    part<QAction>(*w, "mnuLevelFullScreen")->trigger();
    // Full screen means the frame matches the screen geometry exactly without the window being
    // maximized, and the menu and status bars stay visible.
    QCOMPARE(w->outerBounds(), QGuiApplication::primaryScreen()->geometry());
    QVERIFY(!w->isMaximized());
    QVERIFY(part<QMenuBar>(*w, "MainMenu")->isVisible());
    QVERIFY(part<QStatusBar>(*w, "StatusBar")->isVisible());
}

void TestSettings::currentLevelAgainRecentres()
{
    part<QAction>(*w, "mnuLevelNormal")->trigger();
    const QPoint centred = w->outerBounds().topLeft();
    w->move(centred + QPoint(37, -21));
    // Checking that the move took effect first keeps the final comparison from passing merely
    // because the window never moved.
    QCOMPARE(w->outerBounds().topLeft(), centred + QPoint(37, -21));
    part<QAction>(*w, "mnuLevelNormal")->trigger();
    QCOMPARE(w->outerBounds().topLeft(), centred);
    QCOMPARE(w->ClientWidth(), 600);
}

void TestSettings::challengeCount_data()
{
    QTest::addColumn<int>("count");
    // Each count names its menu action, for example 5 gives mnuTry5.
    for (int count : {1, 2, 3, 5, 10})
        QTest::addRow("%d", count) << count;
}

void TestSettings::challengeCount()
{
    QFETCH(int, count);
    QAction *item = part<QAction>(*w, qPrintable(QStringLiteral("mnuTry%1").arg(count)));
    item->trigger();
    QVERIFY(item->isChecked());
    w->mnuStartClick();
    int presses = 0;
    // Plays one challenge per round until the game ends. The check at the top fails if the game
    // runs past the chosen count instead of letting the loop go on. For example, with 3, three
    // rounds are played and gameOn is false afterwards.
    while (w->state().gameOn) {
        QVERIFY(presses < count);
        game->playOneChallenge(700);
        ++presses;
    }
    QCOMPARE(presses, count);
    QCOMPARE(game->boxes.shown.size(), std::size_t(1));
}

void TestSettings::charactersInTurn_data()
{
    QTest::addColumn<bool>("shuffled");
    QTest::newRow("in order") << false;
    QTest::newRow("shuffled") << true;
}

void TestSettings::charactersInTurn()
{
    QFETCH(bool, shuffled);
    using Names = std::array<const char *, 5>;
    const Names inOrder{"imgRovuve", "imgSyowa", "imgSyowaColored", "imgMoon", "imgMoonYellow"};
    // The fixed order that the shuffled mode is expected to produce. The test depends on that
    // order being repeatable.
    const Names shuffle{"imgSyowa", "imgMoonYellow", "imgRovuve", "imgMoon", "imgSyowaColored"};
    // The five pictures must differ, or this test could not tell them apart.
    for (std::size_t a = 0; a < inOrder.size(); ++a)
        for (std::size_t b = a + 1; b < inOrder.size(); ++b)
            QVERIFY(picture(inOrder[a]) != picture(inOrder[b]));

    part<QAction>(*w, shuffled ? "mnuCharShuffle" : "mnuCharSeaquancial")->trigger();
    part<QAction>(*w, "mnuTry10")->trigger();
    w->mnuStartClick();
    for (int challenge = 1; challenge <= 10; ++challenge) {
        // Challenge n shows entry (n − 1) % 5, so with 10 challenges each picture comes up twice.
        // For example, challenge 7 expects entry 1.
        const char *expected = (shuffled ? shuffle : inOrder)[(challenge - 1) % 5];
        QCOMPARE(target(), picture(expected));
        game->playOneChallenge(700);
    }
}

void TestSettings::switchingToInOrderMidGame()
{
    part<QAction>(*w, "mnuTry10")->trigger();
    w->mnuStartClick();
    for (int challenge = 1; challenge < 7; ++challenge)
        game->playOneChallenge(700);
    // After six challenges, tryCount 7 means the seventh is pending. In order, the seventh is
    // entry (7 − 1) % 5 = 1, which is why switching shows imgSyowa straight away.
    QCOMPARE(w->state().tryCount, 7);
    QCOMPARE(target(), picture("imgRovuve"));
    part<QAction>(*w, "mnuCharSeaquancial")->trigger();
    QCOMPARE(target(), picture("imgSyowa"));
    // A fixed character shows at once, also on a target that is on screen.
    while (w->state().countDown != GameState::kTargetShown)
        w->tmrMainTimer();
    // The target is now on screen, since the timer was stepped until kTargetShown. Choosing a
    // fixed character must still replace its picture at once.
    part<QAction>(*w, "mnuCharMoon")->trigger();
    QCOMPARE(target(), picture("imgMoon"));
    QCOMPARE(w->characterMode(), 3);
}

// Before any game, the shuffled and in-order modes leave the starting picture as it is, while a
// fixed character replaces it. The checked states show that the character items exclude one
// another.
void TestSettings::modesBeforeFirstGameLeavePicture()
{
    const QImage rovuve = picture("imgRovuve");
    QCOMPARE(target(), rovuve);
    part<QAction>(*w, "mnuCharShuffle")->trigger();
    QCOMPARE(target(), rovuve);
    part<QAction>(*w, "mnuCharSeaquancial")->trigger();
    QCOMPARE(target(), rovuve);
    QVERIFY(part<QAction>(*w, "mnuCharSeaquancial")->isChecked());
    QVERIFY(!part<QAction>(*w, "mnuCharRovuve")->isChecked());
    part<QAction>(*w, "mnuCharMoonYellow")->trigger();
    QCOMPARE(target(), picture("imgMoonYellow"));
}

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
