// The built program played for real: a new player's game through the
// menus and the targets on the screen, settings and the window's place
// coming back at start-up, full screen, the About window and the erase with
// Z held. Screenshots are left in e2e-screenshots/ beside this test for a
// person to look at.

#include "e2efixture.h"

#include <QTest>

#include <cstdlib>
#include <vector>

namespace {

int colourDistance(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// A menu separator is a grey line across most of the menu (the highlighted
// item is a coloured band). Left of each line
// there must be nothing but the menu's background: a separator that kept a
// text shows it there.
struct Separator {
    int top;
    int bottom;
    int lineStart;
};

std::vector<Separator> separatorsIn(const QImage &screen, const QRect &menu, QRgb background)
{
    std::vector<Separator> found;
    for (int y = menu.top() + 2; y < menu.bottom() - 1; ++y) {
        int bestStart = 0, bestLength = 0;
        for (int x = menu.left() + 1; x < menu.right();) {
            const QRgb colour = screen.pixel(x, y);
            int end = x + 1;
            while (end < menu.right() && sameColour(screen.pixel(end, y), colour))
                ++end;
            const bool grey = qRed(colour) == qGreen(colour) && qGreen(colour) == qBlue(colour);
            if (grey && !sameColour(colour, background) && end - x > bestLength) {
                bestLength = end - x;
                bestStart = x;
            }
            x = end;
        }
        if (bestLength < menu.width() / 2)
            continue;
        if (!found.empty() && found.back().bottom == y - 1)
            found.back().bottom = y;
        else
            found.push_back({y, y, bestStart});
    }
    // A line is thin; the highlighted item is a band.
    std::erase_if(found, [](const Separator &s) { return s.bottom - s.top > 2; });
    return found;
}

// Pixels left of a separator's line, in its own rows and the few next to
// it, that are not the menu's background. A highlighted item next to the
// line is a row of its own colour across the menu, and not looked at.
int strayPixels(const QImage &screen, const QRect &menu, const Separator &s, QRgb background)
{
    const auto highlighted = [&](int y) {
        const QRgb colour = screen.pixel(menu.center().x(), y);
        if (sameColour(colour, background) || (y >= s.top && y <= s.bottom))
            return false;
        int same = 0;
        for (int x = menu.left(); x <= menu.right(); ++x)
            same += sameColour(screen.pixel(x, y), colour);
        return same >= menu.width() / 2;
    };
    int stray = 0;
    for (int y = s.top - 3; y <= s.bottom + 3; ++y) {
        if (highlighted(y))
            continue;
        for (int x = menu.left() + 3; x < s.lineStart - 1; ++x)
            if (colourDistance(screen.pixel(x, y), background) > 60)
                ++stray;
    }
    return stray;
}

} // namespace

class TestEndToEnd : public QObject, private EndToEndFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { setUp(); }
    void cleanupTestCase() { tearDown(); }
    void playAGame();
    void settingsComeBackAndTheWindowIsCentred();
    void fullScreenFromTheStart();
    void aboutWindow();
    void eraseOnExitWithZ();

private:
    void openMenu(const QString &keys, int popupCount, int separators, const QString &shot);
    void checkColours();
    void checkCoversScreen();
};

// Only the client area is pale; the menu bar and the status bar keep the
// desktop's colours.
void TestEndToEnd::checkColours()
{
    const QImage screen = display->grab();
    const QRect inner = display->geometry(window);
    QVERIFY(menuBarHeight > 0);
    const QRgb menuBar = screen.pixel(inner.right() - 4, inner.top() + 2);
    const QRgb statusBar = screen.pixel(inner.left() + 250, inner.bottom() - 2);
    const QRgb client = screen.pixel(inner.center().x(), inner.top() + menuBarHeight + 4);
    QVERIFY2(!sameColour(menuBar, kClientColour), "the menu bar took the window's colour");
    QVERIFY2(!sameColour(statusBar, kClientColour), "the status bar took the window's colour");
    QVERIFY(sameColour(client, kClientColour));
}

// The outer rectangle, frame included, is the screen's.
void TestEndToEnd::checkCoversScreen()
{
    QRect outer;
    const bool covers = display->waitUntil([&] {
        outer = display->outer(window);
        return outer == QRect(QPoint(0, 0), kScreen) && !display->frame(window).isNull();
    });
    QVERIFY2(covers, qPrintable(QStringLiteral("outer %1,%2 %3x%4").arg(outer.x()).arg(outer.y())
                                    .arg(outer.width()).arg(outer.height())));
}

void TestEndToEnd::openMenu(const QString &keys, int popupCount, int separators, const QString &shot)
{
    STEP(key(keys));
    QImage screen;
    QRgb background = 0;
    std::vector<Separator> found;
    QRect menu;
    const bool shown = display->waitUntil([&] {
        const std::vector<QRect> popups = display->popups();
        if (int(popups.size()) != popupCount)
            return false;
        menu = popups.back();
        screen = display->grab();
        // Drawn, a menu is mostly its own background; before, it shows what
        // lay under it, the pale client area or the root window's weave.
        QMap<QRgb, int> counts;
        for (int y = menu.top(); y <= menu.bottom(); ++y)
            for (int x = menu.left(); x <= menu.right(); ++x)
                ++counts[screen.pixel(x, y) & 0xffffff];
        background = 0;
        for (auto i = counts.cbegin(); i != counts.cend(); ++i)
            if (i.value() > counts.value(background))
                background = i.key();
        if (counts.value(background) < menu.width() * menu.height() * 3 / 5 || sameColour(background, kClientColour))
            return false;
        found = separatorsIn(screen, menu, background);
        return int(found.size()) == separators;
    });
    if (!shown)
        display->grab().save(shots.filePath(shot + QStringLiteral("-failed.png")));
    QVERIFY2(shown, qPrintable(QStringLiteral("%1: %2 menus open, %3 separators seen, %4 expected")
                                   .arg(shot).arg(display->popups().size()).arg(found.size()).arg(separators)));
    QVERIFY(screen.save(shots.filePath(shot + QStringLiteral(".png"))));
    for (const Separator &s : found)
        QVERIFY2(strayPixels(screen, menu, s, background) == 0,
                 qPrintable(QStringLiteral("%1: a mark left of the separator at row %2").arg(shot).arg(s.top - menu.top())));
}

// A new player: three challenges chosen by keyboard, each target found on
// the screen and clicked, the name typed; the best game is in the store.
void TestEndToEnd::playAGame()
{
    QFile::remove(storeFile());
    STEP(startProgram());
    STEP(checkCentred(QSize(400, 300)));
    STEP(checkColours());
    STEP(saveShot(QStringLiteral("title")));

    STEP(openMenu(QStringLiteral("alt+g"), 1, 3, QStringLiteral("menu-game")));
    STEP(openMenu(QStringLiteral("l"), 2, 0, QStringLiteral("menu-level")));
    STEP(key(QStringLiteral("Escape")));
    QVERIFY(display->waitUntil([&] { return display->popups().size() == 1; }));
    // "&1" and "&10" share their key: the submenu opens on "&1", and 3 chooses at once.
    STEP(openMenu(QStringLiteral("t"), 2, 0, QStringLiteral("menu-challenges")));
    STEP(key(QStringLiteral("3")));
    QVERIFY(display->waitUntil([&] { return display->popups().empty(); }));
    STEP(closeMenus());
    STEP(openMenu(QStringLiteral("alt+c"), 1, 1, QStringLiteral("menu-character")));
    STEP(closeMenus());
    STEP(openMenu(QStringLiteral("alt+h"), 1, 2, QStringLiteral("menu-help")));
    STEP(closeMenus());

    QVERIFY(display->waitUntil([&] { return display->hasKeyboard(window); }));
    STEP(key(QStringLiteral("F2")));
    STEP(playChallenges(3, kReactionMs, true));
    const xcb_window_t result = display->waitForWindow(QStringLiteral("Score"));
    QVERIFY2(result != XCB_WINDOW_NONE, "no result message after the third challenge");
    STEP(saveShot(QStringLiteral("result")));
    STEP(key(QStringLiteral("Return")));
    STEP(enterName(true));

    // Settings to find again next time: sound off, the upright level.
    QVERIFY(display->waitUntil([&] { return display->hasKeyboard(window); }));
    STEP(key(QStringLiteral("alt+g")));
    QVERIFY(display->waitUntil([&] { return display->popups().size() == 1; }));
    STEP(key(QStringLiteral("s")));
    QVERIFY(display->waitUntil([&] { return display->popups().empty(); }));
    STEP(closeMenus());
    STEP(chooseLevel(QLatin1Char('t')));
    STEP(checkCentred(QSize(500, 700)));
    STEP(checkKeyboard());
    STEP(finishProgram());

    bool crlf = false;
    const auto store = readStore(storeFile(), &crlf);
    QVERIFY2(crlf, "the store is not REGEDIT4 text with CRLF line ends");
    QVERIFY(store.contains(kBaseKey));
    QCOMPARE(store[kSection][QStringLiteral("Sound")], QStringLiteral("0"));
    QCOMPARE(store[kSection][QStringLiteral("LastDifficulty")], QStringLiteral("3"));
    const Section easy = store[kSection + QStringLiteral("\\HighScore1")];
    QCOMPARE(easy[QStringLiteral("Name1")], kPlayerName);
    bool ok = false;
    const int time = easy[QStringLiteral("Time1")].toInt(&ok);
    QVERIFY(ok);
    QVERIFY2(time >= 3 * kReactionMs && time < 3 * kWaitMs, qPrintable(QString::number(time)));
    const int score = easy[QStringLiteral("Score1")].toInt(&ok);
    QVERIFY(ok);
    // Every challenge took over 600 ms, so each lost a point for every full
    // 50 ms beyond, never more than 33: the total bounds the sum of those
    // points from both sides, and each reaction bounds it from below.
    const int excess = time - 3 * 600;
    int fewest = 3 * ((kReactionMs - 600) / 50);
    if (time - 2 * kReactionMs < 600 + 33 * 50) // then no challenge reached the cap
        fewest = std::max(fewest, (excess - 3 * 49 + 49) / 50);
    const int most = excess / 50;
    QVERIFY2(score >= 100 - most && score <= 100 - fewest,
             qPrintable(QStringLiteral("score %1 for %2 ms").arg(score).arg(time)));
    // The game pushed the old best down a rank.
    QCOMPARE(easy[QStringLiteral("Name2")], QStringLiteral("Rovuve"));
    QCOMPARE(easy[QStringLiteral("Time2")], QStringLiteral("10000"));
}

// The stored level comes back at start-up, placed exactly as the menu places
// it; the sound switch goes round unchanged.
void TestEndToEnd::settingsComeBackAndTheWindowIsCentred()
{
    STEP(seedStore(settingsSection(3) + kTestersBestGame));
    STEP(startProgram());
    STEP(checkCentred(QSize(500, 700)));
    STEP(chooseLevel(QLatin1Char('n')));
    STEP(checkCentred(QSize(600, 450)));
    STEP(checkKeyboard());
    STEP(chooseLevel(QLatin1Char('f')));
    STEP(checkCoversScreen());
    STEP(checkKeyboard());
    STEP(finishProgram());

    bool crlf = false;
    const auto store = readStore(storeFile(), &crlf);
    QCOMPARE(store[kSection][QStringLiteral("Sound")], QStringLiteral("0"));
    QCOMPARE(store[kSection][QStringLiteral("LastDifficulty")], QStringLiteral("4"));
    const Section easy = store[kSection + QStringLiteral("\\HighScore1")];
    QCOMPARE(easy[QStringLiteral("Name1")], kPlayerName);
    QCOMPARE(easy[QStringLiteral("Time1")], QStringLiteral("2500"));
}

void TestEndToEnd::fullScreenFromTheStart()
{
    STEP(seedStore(settingsSection(4)));
    STEP(startProgram());
    STEP(checkCoversScreen());
    STEP(saveShot(QStringLiteral("full-screen")));
    STEP(finishProgram());
}

// The About window comes up centred by its outer size, and Escape does not
// close it: a press on the link after the Escape still turns the link red.
void TestEndToEnd::aboutWindow()
{
    STEP(seedStore(settingsSection(4)));
    STEP(startProgram());
    STEP(key(QStringLiteral("alt+h")));
    QVERIFY(display->waitUntil([&] { return display->popups().size() == 1; }));
    STEP(key(QStringLiteral("a")));
    const xcb_window_t about = display->waitForWindow(QStringLiteral("About Moxabell 2025"));
    QVERIFY2(about != XCB_WINDOW_NONE, "the About window did not come up with the keyboard");
    QRect outer;
    const bool centred = display->waitUntil([&] {
        outer = display->outer(about);
        const QPoint centre((kScreen.width() - outer.width()) / 2, (kScreen.height() - outer.height()) / 2);
        return display->geometry(about).size() == QSize(458, 245) && !display->frame(about).isNull()
               && (outer.topLeft() - centre).manhattanLength() <= 1;
    });
    QVERIFY2(centred, qPrintable(QStringLiteral("outer %1,%2 %3x%4").arg(outer.x()).arg(outer.y())
                                     .arg(outer.width()).arg(outer.height())));
    STEP(saveShot(QStringLiteral("about")));

    STEP(key(QStringLiteral("Escape")));
    const QRect link = QRect(16, 200, 425, 18).translated(display->geometry(about).topLeft());
    const QPoint onLink = link.topLeft() + QPoint(60, 9);
    STEP(xdotool({QStringLiteral("mousemove"), QString::number(onLink.x()), QString::number(onLink.y()),
                  QStringLiteral("mousedown"), QStringLiteral("1")}));
    const bool red = display->waitUntil([&] {
        const QImage screen = display->grab();
        for (int y = link.top(); y <= link.bottom(); ++y)
            for (int x = link.left(); x <= link.right(); ++x) {
                const QRgb p = screen.pixel(x, y);
                if (qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60)
                    return true;
            }
        return false;
    });
    // Released away from the link, the press opens nothing.
    STEP(xdotool({QStringLiteral("mousemove"), QString::number(link.left() + 60), QString::number(link.top() - 40),
                  QStringLiteral("mouseup"), QStringLiteral("1")}));
    QVERIFY2(red, "Escape closed the About window");
    STEP(key(QStringLiteral("Return")));
    QVERIFY(display->waitUntil([&] { return display->findWindow(QStringLiteral("About Moxabell 2025")) == XCB_WINDOW_NONE; }));
    STEP(checkKeyboard());
    STEP(finishProgram());
}

// Z held while Exit is chosen, on a Japanese desktop: the question is
// answered Yes, and only the program's own section goes.
void TestEndToEnd::eraseOnExitWithZ()
{
    STEP(seedStore(settingsSection(4) + kTestersBestGame));
    STEP(startProgram(QStringLiteral("ja_JP.UTF-8")));
    STEP(xdotool({QStringLiteral("keydown"), QStringLiteral("z")}));
    STEP(key(QStringLiteral("ctrl+x")));
    const QString caption = QStringLiteral("レジストリの削除");
    const xcb_window_t question = display->waitForWindow(caption);
    STEP(xdotool({QStringLiteral("keyup"), QStringLiteral("z")}));
    QVERIFY2(question != XCB_WINDOW_NONE, "no erase question while Z was held");
    STEP(saveShot(QStringLiteral("erase-question")));
    STEP(key(QStringLiteral("Return")));
    // Then the notice that it is done, in a window of its own.
    const bool notice = display->waitUntil([&] {
        const xcb_window_t w = display->findWindow(caption);
        return w != XCB_WINDOW_NONE && w != question && display->hasKeyboard(w);
    });
    QVERIFY2(notice, "no notice after the erase");
    STEP(saveShot(QStringLiteral("erase-notice")));
    STEP(key(QStringLiteral("Return")));
    QVERIFY(program->waitForFinished(kWaitMs));
    QCOMPARE(program->exitCode(), 0);
    program.reset();

    bool crlf = false;
    const auto store = readStore(storeFile(), &crlf);
    QVERIFY(crlf);
    QCOMPARE(store.keys(), QStringList{kBaseKey});
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
