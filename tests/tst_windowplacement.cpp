// The placement of a top-level window on a real X server, a private Xvfb of
// 1024 x 600: first with no window manager, so no frame is added, then under
// openbox, whose frame counts in the centring. The window adds a bar of its
// own above the client area, as the main window adds its menu bar, and is
// centred with it.

#include "windowplacement.h"
#include "xcbsupport.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <memory>

namespace {

constexpr int kBarHeight = 20;

struct PlacedWindow {
    QWidget window;
    platform::WindowPlacement placement{&window, [this](const QSize &client) {
                                            window.setFixedSize(client + QSize(0, kBarHeight));
                                        }};
};

// Whether a window manager has announced itself on the toolkit's display.
bool managerRunning()
{
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *c = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t check = platform::xcb::internAtom(c, "_NET_SUPPORTING_WM_CHECK");
    const std::vector<std::uint32_t> owner = platform::xcb::cardinals(c, root, check, XCB_ATOM_WINDOW);
    return !owner.empty() && platform::xcb::cardinals(c, owner.front(), check, XCB_ATOM_WINDOW) == owner;
}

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
    // Last: the manager stays until the end.
    void centredByTheFrame();
    void overScreenWithTheFrame();
    void cleanupTestCase();

private:
    std::unique_ptr<QProcess> manager;
    void startManager();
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

void TestWindowPlacement::startManager()
{
    if (manager)
        return;
    manager = std::make_unique<QProcess>();
    manager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    manager->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!manager->waitForStarted())
        QSKIP("openbox (Debian package openbox) could not be started");
    QTRY_VERIFY_WITH_TIMEOUT(managerRunning(), 10000);
}

// Under a manager the frame is the manager's, and the outer rectangle, frame
// included, is what is centred.
void TestWindowPlacement::centredByTheFrame()
{
    startManager();
    PlacedWindow w;
    w.placement.showCentred(QSize(400, 300));
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QCOMPARE(w.window.size(), QSize(400, 320));
    QTRY_VERIFY(w.window.frameGeometry() != w.window.geometry());
    const QRect outer = w.window.frameGeometry();
    QTRY_COMPARE(w.window.frameGeometry().topLeft(),
                 QPoint((1024 - outer.width()) / 2, (600 - outer.height()) / 2));
    QCOMPARE(w.placement.outerBounds(), w.window.frameGeometry());
    QTRY_VERIFY(w.window.isActiveWindow());
}

void TestWindowPlacement::overScreenWithTheFrame()
{
    startManager();
    PlacedWindow w;
    w.placement.showCentred(QSize(400, 300));
    w.placement.showOverScreen();
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QTRY_VERIFY(w.window.frameGeometry() != w.window.geometry());
    QTRY_COMPARE(w.window.frameGeometry(), QRect(0, 0, 1024, 600));
    QCOMPARE(w.placement.outerBounds(), QRect(0, 0, 1024, 600));
    QVERIFY(!(w.window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)));
}

void TestWindowPlacement::cleanupTestCase()
{
    if (!manager)
        return;
    manager->terminate();
    if (!manager->waitForFinished(5000))
        manager->kill();
}

QTEST_MAIN(TestWindowPlacement)
#include "tst_windowplacement.moc"
