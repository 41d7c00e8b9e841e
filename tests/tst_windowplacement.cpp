// The placement of a top-level window on a real X server with no window
// manager, so no frame is added: a private Xvfb of 1024 x 600. The window
// adds a bar of its own above the client area, as the main window adds its
// menu bar, and is centred with it.

#include "windowplacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace {

constexpr int kBarHeight = 20;

struct PlacedWindow {
    QWidget window;
    platform::WindowPlacement placement{&window, [this](const QSize &client) {
                                            window.setFixedSize(client + QSize(0, kBarHeight));
                                        }};
};

} // namespace

class TestWindowPlacement : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void centred_data();
    void centred();
    void overScreen();
    void placedAgainAfterMove();
    void centredAfterOverScreen();
};

void TestWindowPlacement::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs the X11 platform");
    QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1024, 600));
}

// The window's whole height, bar included, is centred; an odd difference is
// halved toward zero on both sides of it.
void TestWindowPlacement::centred_data()
{
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QRect>("outer");
    QTest::newRow("inside the screen") << QSize(400, 300) << QRect(312, 140, 400, 320);
    QTest::newRow("odd differences") << QSize(401, 301) << QRect(311, 139, 401, 321);
    QTest::newRow("taller than the screen") << QSize(500, 700) << QRect(262, -60, 500, 720);
    QTest::newRow("taller by an odd number") << QSize(500, 701) << QRect(262, -60, 500, 721);
}

void TestWindowPlacement::centred()
{
    QFETCH(QSize, client);
    QFETCH(QRect, outer);
    PlacedWindow w;
    w.placement.showCentred(client);
    QVERIFY(w.window.isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QTRY_COMPARE(w.window.frameGeometry(), outer);
    QCOMPARE(w.window.windowHandle()->framePosition(), outer.topLeft());
    QCOMPARE(w.placement.outerBounds(), outer);
    // The player cannot resize it.
    QCOMPARE(w.window.minimumSize(), outer.size());
    QCOMPARE(w.window.maximumSize(), outer.size());
}

void TestWindowPlacement::overScreen()
{
    PlacedWindow w;
    w.placement.showOverScreen();
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QTRY_COMPARE(w.window.frameGeometry(), QRect(0, 0, 1024, 600));
    QCOMPARE(w.placement.outerBounds(), QRect(0, 0, 1024, 600));
    QVERIFY(!(w.window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)));
}

// Asked again, or when the monitors change, the window goes back where it
// was asked to be, undoing the player's move.
void TestWindowPlacement::placedAgainAfterMove()
{
    PlacedWindow w;
    w.placement.showCentred(QSize(600, 450));
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    const QRect centred(212, 65, 600, 470);
    QTRY_COMPARE(w.window.frameGeometry(), centred);
    w.window.move(centred.topLeft() + QPoint(40, 30));
    QTRY_COMPARE(w.window.frameGeometry().topLeft(), centred.topLeft() + QPoint(40, 30));
    w.placement.placeAgain();
    QTRY_COMPARE(w.window.frameGeometry(), centred);
}

// Over the screen and back: the size asked for last is the one kept.
void TestWindowPlacement::centredAfterOverScreen()
{
    PlacedWindow w;
    w.placement.showCentred(QSize(400, 300));
    w.placement.showOverScreen();
    QTRY_COMPARE(w.window.frameGeometry(), QRect(0, 0, 1024, 600));
    w.placement.showCentred(QSize(750, 550));
    QTRY_COMPARE(w.window.frameGeometry(), QRect(137, 15, 750, 570));
    w.placement.placeAgain();
    QTRY_COMPARE(w.window.frameGeometry(), QRect(137, 15, 750, 570));
}

QTEST_MAIN(TestWindowPlacement)
#include "tst_windowplacement.moc"
