// The built program placed under the window managers players run (see
// desktopfixture.h): a first start and level changes through the menus, a
// start with each level stored, and About and the BestTime window over the
// main window.

#include "desktopfixture.h"

#include <QTest>

class TestDesktops : public QObject, private DesktopFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { setUp(); }
    void cleanupTestCase() { tearDown(); }
    void cleanup() { endProgram(); }
    void levelChangesThroughTheMenus();
    void storedLevelAtStartUp_data();
    void storedLevelAtStartUp();
    void aboutAndBestTime();

private:
    QString checkDialog(const QString &title, const QSize &client, bool closeBox);
    QString checkF2StartsAGame();
    QString checkMinimiseRefused(const QString &title);
};

// A dialog comes up over the main window, centred on the screen by its
// frame, with the keyboard, and with no more border icons than asked for,
// as far as the manager tells which it offers.
QString TestDesktops::checkDialog(const QString &title, const QSize &client, bool closeBox)
{
    xcb_window_t dialog = XCB_WINDOW_NONE;
    QString state;
    const bool placed = waitSettled([&]() -> std::optional<QRect> {
        dialog = display->findWindow(title);
        if (dialog == XCB_WINDOW_NONE) {
            state = QStringLiteral("not shown");
            return std::nullopt;
        }
        const QRect inner = display->geometry(dialog);
        const QMargins frame = display->frame(dialog);
        const QRect outer = inner.marginsAdded(frame);
        const auto owner = display->cardinals(dialog, "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW);
        const bool transient = owner.size() == 1 && owner.front() == window;
        const bool keyboard = display->activeWindow() == dialog;
        state = QStringLiteral("outer %1, client %2x%3%4%5%6")
                    .arg(describe(outer)).arg(inner.width()).arg(inner.height())
                    .arg(frame.isNull() ? QStringLiteral(", no frame") : QString())
                    .arg(transient ? QString() : QStringLiteral(", not transient for the main window"))
                    .arg(keyboard ? QString() : QStringLiteral(", without the keyboard"));
        const bool right = sizeRight(inner.size(), layout.device(client)) && !frame.isNull() && transient
                           && keyboard && centred(outer);
        return right ? std::optional(outer) : std::nullopt;
    });
    if (!placed)
        return QStringLiteral("%1: %2").arg(title, state);
    // For a person to see the frame's buttons as the manager draws them.
    const QRect outer = display->geometry(dialog).marginsAdded(display->frame(dialog));
    const QDir shots(QStringLiteral(MOXA_SCREENSHOT_DIR));
    shots.mkpath(QStringLiteral("."));
    display->grab().copy(outer.adjusted(-4, -4, 4, 4))
        .save(shots.filePath(QStringLiteral("%1-%2.png").arg(QLatin1String(desktop.name), title.section(QLatin1Char(' '), 0, 0))));
    // What the program asks of every manager: Motif's functions and
    // decorations (move, and for About close and the system menu).
    const auto motif = display->cardinals(dialog, "_MOTIF_WM_HINTS", display->atom("_MOTIF_WM_HINTS"));
    const std::vector<std::uint32_t> asked{3, closeBox ? 0x24u : 0x04u, closeBox ? 0x1au : 0x0au, 0, 0};
    if (motif != asked)
        return QStringLiteral("%1: the Motif hints do not ask for its border icons").arg(title);
    if (supported("_NET_WM_ALLOWED_ACTIONS")) {
        QStringList wrong;
        const auto check = [&](const char *action, bool expected) {
            if (hasAtom(dialog, "_NET_WM_ALLOWED_ACTIONS", action) != expected)
                wrong.push_back(QString::fromLatin1(action).mid(15).toLower());
        };
        check("_NET_WM_ACTION_MAXIMIZE_HORZ", false);
        check("_NET_WM_ACTION_MAXIMIZE_VERT", false);
        check("_NET_WM_ACTION_RESIZE", false);
        check("_NET_WM_ACTION_MINIMIZE", (desktop.quirks & kKeepsMinimise) != 0);
        check("_NET_WM_ACTION_CLOSE", closeBox || (desktop.quirks & (kKeepsClose | kListsClose)) != 0);
        if (!wrong.isEmpty())
            return QStringLiteral("%1: the manager's allowed actions are wrong about %2").arg(title, wrong.join(QStringLiteral(", ")));
    }
    return {};
}

// Asked to minimise a dialog (as a manager's minimise box does), the program
// has it back on screen with the keyboard, over its main window: minimised,
// a modal dialog leaves a player without a task bar with no way on.
QString TestDesktops::checkMinimiseRefused(const QString &title)
{
    const xcb_window_t dialog = display->findWindow(title);
    CHECK(run(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), QString::number(dialog)}));
    QElapsedTimer steady;
    const bool back = display->waitUntil([&] {
        const bool shown = display->viewable(dialog) && display->viewable(window)
                           && display->activeWindow() == dialog
                           && !hasAtom(dialog, "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN");
        if (!shown) {
            steady.invalidate();
            return false;
        }
        if (!steady.isValid())
            steady.start();
        return steady.elapsed() >= kSettleMs;
    });
    if (!back)
        return QStringLiteral("%1 did not come back after a minimise").arg(title);
    return {};
}

QString TestDesktops::checkF2StartsAGame()
{
    const QRect inner = display->geometry(window);
    const QRect clientArea(0, menuBarHeight, inner.width(), inner.height() - menuBarHeight - 30);
    const QImage before = display->grab(window).copy(clientArea);
    CHECK(key(QStringLiteral("F2")));
    if (!display->waitUntil([&] { return display->grab(window).copy(clientArea) != before; }))
        return QStringLiteral("F2 did not start a game");
    return {};
}

// A new player's first start, then ten level changes through the menus, each
// placed as the level asks, and the keyboard still with the game.
void TestDesktops::levelChangesThroughTheMenus()
{
    attempt([this]() -> QString {
        CHECK(startProgram(std::nullopt));
        CHECK(checkPlaced(0));
        for (int round = 0; round < 2; ++round)
            for (const int level : {1, 2, 3, 4, 0}) {
                CHECK(chooseLevel(level));
                CHECK(checkPlaced(level));
            }
        CHECK(checkF2StartsAGame());
        return finishProgram();
    });
}

void TestDesktops::storedLevelAtStartUp_data()
{
    QTest::addColumn<int>("level");
    for (int level = 0; level < int(kLevelClient.size()); ++level)
        QTest::addRow("level %d", level) << level;
}

void TestDesktops::storedLevelAtStartUp()
{
    QFETCH(int, level);
    attempt([this, level]() -> QString {
        CHECK(startProgram(level));
        CHECK(checkPlaced(level));
        return finishProgram();
    });
}

void TestDesktops::aboutAndBestTime()
{
    attempt([this]() -> QString {
        CHECK(startProgram(std::nullopt));
        CHECK(checkPlaced(0));
        CHECK(key(QStringLiteral("alt+h")));
        if (!display->waitUntil([&] { return display->popups().size() == 1; }))
            return QStringLiteral("the Help menu did not open");
        CHECK(key(QStringLiteral("a")));
        CHECK(checkDialog(kAboutTitle, QSize(458, 245), true));
        CHECK(checkMinimiseRefused(kAboutTitle));
        CHECK(key(QStringLiteral("Return")));
        if (!display->waitUntil([&] { return display->findWindow(kAboutTitle) == XCB_WINDOW_NONE; }))
            return QStringLiteral("the About window did not close");

        CHECK(checkPlaced(0));
        CHECK(key(QStringLiteral("alt+g")));
        if (!display->waitUntil([&] { return display->popups().size() == 1; }))
            return QStringLiteral("the Game menu did not open");
        CHECK(key(QStringLiteral("h")));
        const QString bestTime = QStringLiteral("BestTime(初級)");
        CHECK(checkDialog(bestTime, QSize(416, 256), false));
        CHECK(checkMinimiseRefused(bestTime));
        CHECK(key(QStringLiteral("space")));
        if (!display->waitUntil([&] { return display->findWindow(bestTime) == XCB_WINDOW_NONE; }))
            return QStringLiteral("the BestTime window did not close");
        CHECK(checkPlaced(0));
        // Managers say so when a window names a bad owner (metacity did, for
        // an About window owned by the program's hidden leader window).
        QFile log(QDir(runtime.path()).filePath(QStringLiteral("manager.log")));
        if (log.open(QIODevice::ReadOnly) && log.readAll().contains("Invalid WM_TRANSIENT_FOR"))
            return QStringLiteral("the manager found an owner it could not take");
        return finishProgram();
    });
}

QTEST_GUILESS_MAIN(TestDesktops)
#include "tst_desktops.moc"
