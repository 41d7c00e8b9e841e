// The built program as a desktop starts it and shows it, on an X server of
// its own without a window manager: the launcher's start-up notice is ended
// once the window shows, the windows' icon carries the penguin at every size
// the theme has, and a readme the desktop cannot show is said so, with its
// path.

#include "privateconfig.h"
#include "programundertest.h"
#include "xserver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {

const QString kTitle = QStringLiteral("Moxabell 2025");
const QString kAboutTitle = QStringLiteral("About Moxabell 2025");

// What a launcher sees on the root window: the start-up messages sent
// there (the freedesktop.org start-up notification protocol, in pieces of
// 20 bytes), and the windows mapped, in the order the server gave them.
class RootWatch
{
public:
    struct Seen {
        QByteArray message;                  // empty for a mapping
        xcb_window_t mapped = XCB_WINDOW_NONE;
        bool overrideRedirect = false;       // a menu, say, rather than a window
    };

    explicit RootWatch(XServer &server)
        : display(server)
        , c(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(c))
            return;
        begin = display.atom("_NET_STARTUP_INFO_BEGIN");
        more = display.atom("_NET_STARTUP_INFO");
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, display.rootWindow(), XCB_CW_EVENT_MASK, &mask);
        // Once the reply is in, the mask is in place.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    ~RootWatch() { xcb_disconnect(c); }
    RootWatch(const RootWatch &) = delete;
    RootWatch &operator=(const RootWatch &) = delete;

    bool ok() const { return !xcb_connection_has_error(c); }

    // Takes in what the server has sent until `done`, or the time is up.
    bool until(const std::function<bool()> &done, int timeoutMs = kXWaitMs)
    {
        return pumpEvents(c, done, timeoutMs, [this](const xcb_generic_event_t &event) { take(&event); });
    }

    std::vector<Seen> seen;

    // The windows mapped, menus left out.
    QSet<xcb_window_t> windowsMapped() const
    {
        QSet<xcb_window_t> windows;
        for (const Seen &s : seen)
            if (s.mapped != XCB_WINDOW_NONE && !s.overrideRedirect)
                windows.insert(s.mapped);
        return windows;
    }

    QList<QByteArray> messages() const
    {
        QList<QByteArray> all;
        for (const Seen &s : seen)
            if (!s.message.isEmpty())
                all << s.message;
        return all;
    }

private:
    void take(const xcb_generic_event_t *event)
    {
        const auto type = event->response_type & 0x7f;
        if (type == XCB_MAP_NOTIFY) {
            const auto *map = reinterpret_cast<const xcb_map_notify_event_t *>(event);
            seen.push_back({{}, map->window, map->override_redirect != 0});
            return;
        }
        if (type != XCB_CLIENT_MESSAGE)
            return;
        const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(event);
        if (message->format != 8 || (message->type != begin && message->type != more))
            return;
        if (message->type == begin)
            piece.clear();
        const char *bytes = reinterpret_cast<const char *>(message->data.data8);
        const qsizetype length = qstrnlen(bytes, 20);
        piece.append(bytes, length);
        if (length < 20)
            seen.push_back({std::exchange(piece, {}), XCB_WINDOW_NONE, false});
    }

    XServer &display;
    xcb_connection_t *c;
    xcb_atom_t begin = XCB_ATOM_NONE;
    xcb_atom_t more = XCB_ATOM_NONE;
    QByteArray piece;
};

// _NET_WM_ICON: width, height, then the pixels as ARGB, for each image.
std::vector<QImage> iconImages(const XServer &display, xcb_window_t window)
{
    const std::vector<std::uint32_t> values = display.cardinals(window, "_NET_WM_ICON", XCB_ATOM_CARDINAL, 1u << 20);
    std::vector<QImage> images;
    const std::uint32_t *v = values.data();
    const qsizetype n = qsizetype(values.size());
    for (qsizetype at = 0; at + 2 <= n;) {
        const int width = int(v[at]);
        const int height = int(v[at + 1]);
        at += 2;
        if (width <= 0 || height <= 0 || at + qsizetype(width) * height > n)
            return {};
        QImage image(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y)
            std::memcpy(image.scanLine(y), v + at + qsizetype(y) * width, std::size_t(width) * 4);
        at += qsizetype(width) * height;
        images.push_back(image);
    }
    return images;
}

// The theme's icons as installed, by their size.
QMap<int, QImage> installedIcons()
{
    QMap<int, QImage> icons;
    for (QDirIterator it(QStringLiteral(MOXA_RES_DIR "/hicolor"), {QStringLiteral("moxabell.png")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        const QImage image = QImage(it.next()).convertToFormat(QImage::Format_ARGB32);
        icons.insert(image.width(), image);
    }
    return icons;
}

// The program's windows of that title but the one given.
xcb_window_t otherWindow(const XServer &display, const QString &title, xcb_window_t but)
{
    for (const xcb_window_t w : display.topLevels())
        if (w != but && display.name(w) == title)
            return w;
    return XCB_WINDOW_NONE;
}

} // namespace

class TestLaunch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void startupNoticeEndsWhenTheWindowShows();
    void windowIconHasEveryInstalledSize();
    void readmeNotShownIsSaid_data();
    void readmeNotShownIsSaid();

private:
    void start(const QProcessEnvironment &extra = {});
    void key(const QString &keys);
    void finish();

    std::unique_ptr<XServer> display;
    std::unique_ptr<QProcess> program;
    ConfigHome config;
};

void TestLaunch::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server: ctest runs this test under tests/with-xvfb");
    QVERIFY(config.isValid());
    display = std::make_unique<XServer>();
    QVERIFY(display->ok());
    QVERIFY(!display->windowManagerRunning());
}

void TestLaunch::cleanup()
{
    program.reset();
}

void TestLaunch::start(const QProcessEnvironment &extra)
{
    program = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    config.applyTo(env);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(extra);
    program->setProcessEnvironment(env);
    program->setProcessChannelMode(QProcess::ForwardedChannels);
    program->start(programUnderTest(), {});
    QVERIFY(program->waitForStarted());
}

void TestLaunch::key(const QString &keys)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
    QVERIFY2(tool.waitForFinished(kXWaitMs), "xdotool (Debian package xdotool) did not run");
    QCOMPARE(tool.exitCode(), 0);
}

void TestLaunch::finish()
{
    QVERIFY(display->waitUntil([&] { return display->hasKeyboard(display->findWindow(kTitle)); }));
    key(QStringLiteral("ctrl+x"));
    QVERIFY(program->waitForFinished(kXWaitMs));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
}

// Started by a launcher that shows a busy cursor or a button until the game
// is up: the game says it is up once, after its window is mapped, and not
// again when the window is shown anew for another level.
void TestLaunch::startupNoticeEndsWhenTheWindowShows()
{
    RootWatch watch(*display);
    QVERIFY(watch.ok());
    const QByteArray id = "launcher-" + QByteArray::number(QCoreApplication::applicationPid()) + "_TIME0";
    QProcessEnvironment launcher;
    launcher.insert(QStringLiteral("DESKTOP_STARTUP_ID"), QString::fromLatin1(id));
    start(launcher);

    xcb_window_t window = XCB_WINDOW_NONE;
    QVERIFY2(watch.until([&] {
        window = display->findWindow(kTitle);
        return window != XCB_WINDOW_NONE && !watch.messages().isEmpty();
    }), "no start-up message came, or no window");
    QCOMPARE(watch.messages(), QList<QByteArray>{"remove: ID=" + id});
    const auto mapped = std::find_if(watch.seen.cbegin(), watch.seen.cend(),
                                     [&](const RootWatch::Seen &s) { return s.mapped == window; });
    const auto removed = std::find_if(watch.seen.cbegin(), watch.seen.cend(),
                                      [](const RootWatch::Seen &s) { return !s.message.isEmpty(); });
    QVERIFY2(mapped < removed, "the notice ended before the window was mapped");

    // Another level hides the window and shows it anew.
    QVERIFY(display->waitUntil([&] { return display->hasKeyboard(window); }));
    key(QStringLiteral("alt+g"));
    QVERIFY(display->waitUntil([&] { return display->popups().size() == 1; }));
    key(QStringLiteral("l"));
    QVERIFY(display->waitUntil([&] { return display->popups().size() == 2; }));
    key(QStringLiteral("n"));
    QVERIFY(watch.until([&] {
        return std::count_if(watch.seen.cbegin(), watch.seen.cend(),
                             [&](const RootWatch::Seen &s) { return s.mapped == window; })
               == 2;
    }));
    finish();
    watch.until([] { return false; }, 200);
    QCOMPARE(watch.messages().size(), 1);
}

// Task bars and window switchers pick the size they show from the window's
// icon: the main window and About carry every size the theme installs,
// each the very picture installed.
void TestLaunch::windowIconHasEveryInstalledSize()
{
    const QMap<int, QImage> expected = installedIcons();
    QCOMPARE(expected.keys(), (QList<int>{16, 24, 32, 48, 64, 128, 256}));
    start();
    const xcb_window_t main = display->waitForWindow(kTitle);
    QVERIFY(main != XCB_WINDOW_NONE);
    key(QStringLiteral("alt+h"));
    QVERIFY(display->waitUntil([&] { return display->popups().size() == 1; }));
    key(QStringLiteral("a"));
    const xcb_window_t about = display->waitForWindow(kAboutTitle);
    QVERIFY(about != XCB_WINDOW_NONE);

    // Every size comes once the first picture is on the screen.
    QVERIFY(display->waitUntil([&] { return iconImages(*display, main).size() == std::size_t(expected.size()); }));
    for (const xcb_window_t window : {main, about}) {
        QMap<int, QImage> carried;
        for (const QImage &image : iconImages(*display, window)) {
            QCOMPARE(image.width(), image.height());
            carried.insert(image.width(), image);
        }
        QCOMPARE(carried.keys(), expected.keys());
        for (const int size : expected.keys())
            QVERIFY2(carried[size] == expected[size], qPrintable(QStringLiteral("the %1 px icon differs").arg(size)));
    }
    key(QStringLiteral("Return"));
    QVERIFY(display->waitUntil([&] { return display->findWindow(kAboutTitle) == XCB_WINDOW_NONE; }));
    finish();
}

void TestLaunch::readmeNotShownIsSaid_data()
{
    QTest::addColumn<QString>("opener"); // the desktop's xdg-open; empty: none at all
    QTest::addColumn<bool>("said");

    // What the message says is checked in tst_presentation.

    // Records what it was asked to open, then ends as the row says.
    const QString record = QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > \"$0.asked\"\n");
    QTest::newRow("shown") << record + "exit 0\n" << false;
    QTest::newRow("opener fails") << record + "exit 1\n" << true;
    QTest::newRow("no program for text") << record + "exit 4\n" << true;
    QTest::newRow("opener killed") << record + "kill -9 $$\n" << true;
    QTest::newRow("no opener at all") << QString() << true;
}

// F1 through a desktop whose opener cannot show the readme: the game says
// so in a message (which tells where the readme is), and only then.
void TestLaunch::readmeNotShownIsSaid()
{
    QFETCH(QString, opener);
    QFETCH(bool, said);
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString fake = bin.filePath(QStringLiteral("xdg-open"));
    if (!opener.isEmpty()) {
        QFile script(fake);
        QVERIFY(script.open(QIODevice::WriteOnly));
        QCOMPARE(script.write(opener.toUtf8()), opener.toUtf8().size());
        script.close();
        QVERIFY(script.setPermissions(script.permissions() | QFile::ExeOwner));
    }
    RootWatch watch(*display);
    QVERIFY(watch.ok());
    QProcessEnvironment path;
    path.insert(QStringLiteral("PATH"), opener.isEmpty() ? bin.path()
                                                         : bin.path() + QLatin1Char(':') + qEnvironmentVariable("PATH"));
    start(path);
    const xcb_window_t main = display->waitForWindow(kTitle);
    QVERIFY(main != XCB_WINDOW_NONE);
    key(QStringLiteral("F1"));
    const QString readme = programFolder() + QStringLiteral("/Moxa.txt");
    if (!opener.isEmpty()) {
        QVERIFY(display->waitUntil([&] { return QFile::exists(fake + QStringLiteral(".asked")); }));
        QFile asked(fake + QStringLiteral(".asked"));
        QVERIFY(asked.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(asked.readAll()), readme);
    }
    if (said) {
        xcb_window_t box = XCB_WINDOW_NONE;
        QVERIFY2(display->waitUntil([&] {
            box = otherWindow(*display, kTitle, main);
            return box != XCB_WINDOW_NONE && display->hasKeyboard(box);
        }), "no message came");
        key(QStringLiteral("Return"));
        QVERIFY(display->waitUntil([&] { return otherWindow(*display, kTitle, main) == XCB_WINDOW_NONE; }));
    }
    finish();
    // Over the program's whole run: the main window, and the message if one
    // was to come.
    watch.until([] { return false; }, 200);
    QCOMPARE(watch.windowsMapped().size(), said ? 2 : 1);
}

QTEST_GUILESS_MAIN(TestLaunch)
#include "tst_launch.moc"
