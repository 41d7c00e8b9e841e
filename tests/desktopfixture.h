#pragma once

// What the desktop tests share: the built program under one of the window
// managers players run (MOXA_DESKTOP), which the test starts on an X server of
// its own: Xvfb for the X11 managers, XWayland for GNOME's Wayland session.
// The screen is one 1280 x 1024 monitor at 96 dpi unless the entry names
// another layout (MOXA_LAYOUT): two RandR monitors with the primary anywhere,
// or one monitor scaled by the desktop (Xft.dpi). Input goes through the X
// server's test extension (xdotool); places are read back from the server,
// in its (device) pixels.

#include "privateconfig.h"
#include "xserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

// A monitor as RandR has it. One takes the X server's own output (Xvfb has
// one), so that no monitor but those given is left; the other has none.
struct Monitor {
    QByteArray name;
    QRect rect;
    bool primary = false;
    bool output = false;
};

// The screens a player may have. Sizes are in device pixels; the program
// is drawn at `scale` times its own.
struct Layout {
    const char *name;
    QSize screen;
    std::vector<Monitor> monitors; // none: the X server's one output
    int dpi = 96;
    qreal scale = 1;

    QRect primary() const
    {
        for (const Monitor &m : monitors)
            if (m.primary)
                return m.rect;
        return monitors.empty() ? QRect(QPoint(0, 0), screen) : monitors.front().rect;
    }
    bool wholeScale() const { return scale == std::floor(scale); }
    // How far the program may be from a place or size worked out in device
    // pixels: scaled by a fraction, its own whole pixels land between them.
    int slack() const { return wholeScale() ? 1 : 2; }
    int sizeSlack() const { return wholeScale() ? 0 : 1; }
    QSize device(const QSize &size) const { return (QSizeF(size) * scale).toSize(); }
};

inline Layout layoutNamed(const QString &name)
{
    const QList<Layout> layouts{
        {"single", {1280, 1024}, {}},
        // A laptop on the left, a larger primary monitor on its right.
        {"primary-right",
         {3200, 1080},
         {{"A", {0, 0, 1280, 1024}, false, true}, {"B", {1280, 0, 1920, 1080}, true}}},
        // The primary smaller, lower and on the right.
        {"primary-lower-right",
         {3200, 1136},
         {{"A", {0, 0, 1920, 1080}}, {"B", {1920, 112, 1280, 1024}, true, true}}},
        // The primary where the X screen starts.
        {"primary-left",
         {3200, 1080},
         {{"A", {0, 0, 1280, 1024}, true, true}, {"B", {1280, 0, 1920, 1080}}}},
        {"scale-2", {2560, 2048}, {}, 192, 2},
        // A laptop at twice the pixels, its larger monitor primary on the right.
        {"primary-right-scale-2",
         {6400, 2160},
         {{"A", {0, 0, 2560, 2048}, false, true}, {"B", {2560, 0, 3840, 2160}, true}},
         192,
         2},
        {"scale-1.5", {1920, 1536}, {}, 144, 1.5},
        {"scale-1.25", {1600, 1280}, {}, 120, 1.25},
    };
    for (const Layout &l : layouts)
        if (name == QLatin1String(l.name))
            return l;
    return {};
}
constexpr QRgb kClientColour = qRgb(196, 255, 255);
inline const QString kTitle = QStringLiteral("Moxabell 2025");
inline const QString kAboutTitle = QStringLiteral("About Moxabell 2025");
// Client sizes by level; full screen has none of its own.
constexpr std::array<QSize, 5> kLevelClient{{{400, 300}, {600, 450}, {750, 550}, {500, 700}, {-1, -1}}};
// Access keys of the level items, by level.
constexpr std::array<char, 5> kLevelKey{{'e', 'n', 'd', 't', 'f'}};
// A place must stay put this long to count as settled.
constexpr int kSettleMs = 400;

// What a manager does whatever a program asks, as measured: these are
// checked as the manager does them, so that a change shows.
enum Quirk : unsigned {
    kNone = 0,
    // Keeps the minimise box of dialogs (openbox does not let Motif hints
    // take buttons away; KWin offers it on any dialog over a shown window).
    kKeepsMinimise = 1,
    // Keeps the close box of dialogs (openbox, as above).
    kKeepsClose = 2,
    // Lists closing among a window's allowed actions even where it draws no
    // close box (xfwm4).
    kListsClose = 4,
    // Knows only the RandR monitors that carry an output (xfwm4, through
    // GTK): on Xvfb, which has one output, one monitor; it keeps windows
    // on that one.
    kOutputMonitorsOnly = 8,
};

struct Desktop {
    const char *name;
    QStringList command; // run inside a D-Bus session of its own
    QStringList environment;
    bool wayland = false;
    unsigned quirks = kNone;
};

inline Desktop desktopNamed(const QString &name, const Layout &layout)
{
    // GNOME's Wayland session makes a monitor of each virtual one, left to
    // right, the first primary.
    QStringList virtualMonitors;
    for (const Monitor &m : layout.monitors)
        virtualMonitors << QStringLiteral("--virtual-monitor")
                        << QStringLiteral("%1x%2").arg(m.rect.width()).arg(m.rect.height());
    if (virtualMonitors.isEmpty())
        virtualMonitors << QStringLiteral("--virtual-monitor")
                        << QStringLiteral("%1x%2").arg(layout.screen.width()).arg(layout.screen.height());
    const QList<Desktop> desktops{
        {"openbox", {QStringLiteral("openbox")}, {}, false, kKeepsMinimise | kKeepsClose},
        {"kwin", {QStringLiteral("kwin_x11")}, {QStringLiteral("KWIN_COMPOSE=N")}, false, kKeepsMinimise},
        {"xfwm4", {QStringLiteral("xfwm4"), QStringLiteral("--compositor=off")}, {}, false,
         kListsClose | kOutputMonitorsOnly},
        {"mutter", {QStringLiteral("mutter"), QStringLiteral("--x11"), QStringLiteral("--replace")}, {}},
        {"metacity", {QStringLiteral("metacity"), QStringLiteral("--no-composite"), QStringLiteral("--sm-disable")}, {}},
        {"icewm", {QStringLiteral("icewm")}, {}},
        {"gnome-wayland",
         QStringList{QStringLiteral("mutter"), QStringLiteral("--wayland"), QStringLiteral("--headless")}
             + virtualMonitors,
         {},
         true},
    };
    for (const Desktop &d : desktops)
        if (name == QLatin1String(d.name))
            return d;
    return {};
}

// Puts a process in a group of its own, so that it goes with everything it
// started (a D-Bus daemon, XWayland).
inline void inOwnGroup(QProcess &process)
{
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

inline void endGroup(QProcess &process)
{
    // A group of 0 would be the test's own.
    if (process.state() == QProcess::NotRunning || process.processId() <= 0)
        return;
    ::kill(-pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(5000)) {
        ::kill(-pid_t(process.processId()), SIGKILL);
        process.waitForFinished(5000);
    }
}

// The display of the XWayland that was handed an authority file: mutter
// starts it as "Xwayland :N ... -auth FILE".
inline std::optional<QString> xwaylandDisplayFor(const QString &authority)
{
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(proc.filePath(pid + QStringLiteral("/cmdline")));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> arguments = f.readAll().split('\0');
        if (arguments.size() < 2 || !arguments[0].endsWith("Xwayland") || !arguments[1].startsWith(':'))
            continue;
        const qsizetype auth = arguments.indexOf("-auth");
        if (auth >= 0 && auth + 1 < arguments.size() && QFile::decodeName(arguments[auth + 1]) == authority)
            return QString::fromLatin1(arguments[1]);
    }
    return std::nullopt;
}

inline QString describe(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}


// A check that failed says why; an empty text is a pass.
#define CHECK(call)                                                                                              \
    do {                                                                                                         \
        if (const QString why = (call); !why.isEmpty())                                                          \
            return why;                                                                                          \
    } while (false)
// The desktop and the program on it: call setUp() from the test's
// initTestCase(), tearDown() from its cleanupTestCase() and endProgram() from
// its cleanup().
class DesktopFixture
{
protected:
    void setUp();
    void tearDown();
    void endProgram();
    QString startDesktop();
    QProcessEnvironment sessionEnvironment() const;
    QString startXvfb(QString &displayName);
    QString startManager(const QProcessEnvironment &env);
    QString waitForXWayland(QString &displayName, QString &authority);
    QString connectDisplay(const QString &displayName);
    QString setUpScreen();
    QString setMonitor(const Monitor &monitor);
    QString readMonitors();
    QString startProgram(std::optional<int> storedLevel);
    QString finishProgram();
    QString run(const QString &program, const QStringList &arguments);
    QString key(const QString &keys) { return run(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}); }
    QString chooseLevel(int level);
    QString checkPlaced(int level);
    bool centred(const QRect &outer) const;
    bool sizeRight(const QSize &size, const QSize &expected) const;
    void attempt(const std::function<QString()> &scenario);
    bool waitSettled(const std::function<std::optional<QRect>()> &place);
    bool hasAtom(xcb_window_t window, const char *property, const char *atom) const;
    bool supported(const char *atom) const;

    Desktop desktop;
    Layout layout;
    QTemporaryDir runtime; // XDG_RUNTIME_DIR of the session and the program
    QTemporaryDir managerHome;
    ConfigHome config;
    QProcess server;
    QProcess manager;
    std::unique_ptr<QProcess> program;
    std::unique_ptr<XServer> display;
    xcb_window_t window = XCB_WINDOW_NONE;
    int menuBarHeight = 0;
};

inline void DesktopFixture::setUp()
{
    layout = layoutNamed(qEnvironmentVariable("MOXA_LAYOUT", QStringLiteral("single")));
    QVERIFY2(layout.name, "MOXA_LAYOUT names no layout this test knows");
    desktop = desktopNamed(qEnvironmentVariable("MOXA_DESKTOP"), layout);
    QVERIFY2(desktop.name, "MOXA_DESKTOP names no desktop this test knows");
    QVERIFY(runtime.isValid() && managerHome.isValid() && config.isValid());
    QVERIFY(::chmod(QFile::encodeName(runtime.path()).constData(), 0700) == 0);
    const QString why = startDesktop();
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

inline QString DesktopFixture::startDesktop()
{
    display.reset();
    QProcessEnvironment env = sessionEnvironment();
    QString displayName;
    QString authority;
    if (!desktop.wayland) {
        CHECK(startXvfb(displayName));
        env.insert(QStringLiteral("DISPLAY"), displayName);
        // Before the manager starts, as a desktop session sets them up.
        CHECK(setUpScreen());
    } else {
        env.remove(QStringLiteral("DISPLAY"));
    }
    CHECK(startManager(env));
    if (desktop.wayland)
        CHECK(waitForXWayland(displayName, authority));
    qputenv("DISPLAY", displayName.toLocal8Bit());
    if (!authority.isEmpty())
        qputenv("XAUTHORITY", authority.toLocal8Bit());
    return connectDisplay(displayName);
}

// The session's own folders, without the display, bus and Wayland session
// the test itself runs in.
inline QProcessEnvironment DesktopFixture::sessionEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("HOME"), managerHome.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), managerHome.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), managerHome.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), managerHome.filePath(QStringLiteral("data")));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("XAUTHORITY"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    for (const QString &setting : desktop.environment)
        env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    return env;
}

// An Xvfb of the layout's screen size, for the X11 managers.
inline QString DesktopFixture::startXvfb(QString &displayName)
{
    inOwnGroup(server);
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                  QStringLiteral("%1x%2x24").arg(layout.screen.width()).arg(layout.screen.height()),
                  QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!server.waitForStarted())
        return QStringLiteral("Xvfb (Debian package xvfb) could not be started");
    while (!server.canReadLine())
        if (!server.waitForReadyRead(kXWaitMs))
            return QStringLiteral("Xvfb did not say its display");
    displayName = QStringLiteral(":") + QString::fromLatin1(server.readLine().trimmed());
    qputenv("DISPLAY", displayName.toLocal8Bit());
    return {};
}

inline QString DesktopFixture::startManager(const QProcessEnvironment &env)
{
    inOwnGroup(manager);
    manager.setProcessEnvironment(env);
    manager.setProcessChannelMode(QProcess::SeparateChannels);
    manager.setStandardOutputFile(QProcess::nullDevice());
    manager.setStandardErrorFile(QDir(runtime.path()).filePath(QStringLiteral("manager.log")));
    manager.start(QStringLiteral("dbus-run-session"), QStringList{QStringLiteral("--")} + desktop.command);
    if (!manager.waitForStarted())
        return QStringLiteral("dbus-run-session (Debian package dbus-bin) could not be started");
    return {};
}

// mutter makes XWayland's authority file in the runtime folder.
inline QString DesktopFixture::waitForXWayland(QString &displayName, QString &authority)
{
    QElapsedTimer clock;
    clock.start();
    while (displayName.isEmpty()) {
        const QDir dir(runtime.path());
        for (const QString &file : dir.entryList({QStringLiteral(".mutter-Xwaylandauth.*")}, QDir::Files | QDir::Hidden))
            if (const auto name = xwaylandDisplayFor(dir.filePath(file))) {
                displayName = *name;
                authority = dir.filePath(file);
            }
        if (displayName.isEmpty() && (clock.elapsed() > kXWaitMs || manager.waitForFinished(100)))
            return QStringLiteral("mutter started no XWayland (Debian packages mutter, xwayland; "
                                  "XWayland needs /tmp/.X11-unix writable by all, mode 1777)");
    }
    return {};
}

// The test's own connection, once the screen is as the layout has it and the
// manager has announced itself.
inline QString DesktopFixture::connectDisplay(const QString &displayName)
{
    // XWayland takes connections a moment after it has written its file.
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        display = std::make_unique<XServer>();
        if (display->ok())
            break;
        if (clock.elapsed() > kXWaitMs)
            return QStringLiteral("no connection to %1").arg(displayName);
        QTest::qSleep(100);
    }
    if (desktop.wayland)
        CHECK(readMonitors());
    if (display->screen() != layout.screen)
        return QStringLiteral("the screen is %1x%2").arg(display->screen().width()).arg(display->screen().height());
    if (!display->waitUntil([&] { return display->windowManagerRunning() || manager.state() == QProcess::NotRunning; })
        || !display->windowManagerRunning())
        return QStringLiteral("%1 did not announce itself on %2").arg(QLatin1String(desktop.name), displayName);
    return {};
}

inline QString DesktopFixture::setMonitor(const Monitor &m)
{
    // The physical size as at 96 dpi: the scale comes from Xft.dpi alone.
    const auto mm = [](int pixels) { return pixels * 254 / 960; };
    // RandR does not set a monitor anew under a name it has: it goes first.
    QProcess list;
    list.start(QStringLiteral("xrandr"), {QStringLiteral("--listmonitors")});
    if (!list.waitForFinished(kXWaitMs) || list.exitCode() != 0)
        return QStringLiteral("xrandr (Debian package x11-xserver-utils) could not list the monitors");
    QStringList remove;
    for (const QByteArray &line : list.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 1 && (fields[1] == m.name || fields[1] == QByteArray("*") + m.name))
            remove = {QStringLiteral("--delmonitor"), QString::fromLatin1(m.name)};
    }
    return run(QStringLiteral("xrandr"),
               remove + QStringList{QStringLiteral("--setmonitor"),
                QStringLiteral("%1%2").arg(m.primary ? QStringLiteral("*") : QString(), QString::fromLatin1(m.name)),
                QStringLiteral("%1/%2x%3/%4+%5+%6")
                    .arg(m.rect.width()).arg(mm(m.rect.width())).arg(m.rect.height()).arg(mm(m.rect.height()))
                    .arg(m.rect.x()).arg(m.rect.y()),
                m.output ? QStringLiteral("screen") : QStringLiteral("none")});
}

// The monitors (RandR 1.5, as xrandr --setmonitor makes them) and the
// desktop's scale, as GNOME and Plasma give it to X11 programs: Xft.dpi.
inline QString DesktopFixture::setUpScreen()
{
    for (const Monitor &m : layout.monitors)
        CHECK(setMonitor(m));
    if (layout.dpi != 96) {
        QProcess xrdb;
        xrdb.start(QStringLiteral("xrdb"), {QStringLiteral("-merge")});
        xrdb.write(QStringLiteral("Xft.dpi: %1\n").arg(layout.dpi).toLatin1());
        xrdb.closeWriteChannel();
        if (!xrdb.waitForFinished(kXWaitMs) || xrdb.exitCode() != 0)
            return QStringLiteral("xrdb (Debian package x11-xserver-utils) could not set Xft.dpi");
    }
    return {};
}

// GNOME's Wayland session lays its virtual monitors out by itself: they are
// taken as XWayland reports them, when it reports those asked for.
inline QString DesktopFixture::readMonitors()
{
    // mutter tells XWayland which monitor is primary a moment after XWayland
    // takes connections; read before that, none is, and the program's
    // primary monitor is not the one the test takes.
    if (!layout.monitors.empty() && !display->waitUntil([&] { return display->primaryMonitorSet(); }))
        return QStringLiteral("XWayland reports no primary monitor");
    QProcess list;
    list.start(QStringLiteral("xrandr"), {QStringLiteral("--listmonitors")});
    if (!list.waitForFinished(kXWaitMs) || list.exitCode() != 0)
        return QStringLiteral("xrandr (Debian package x11-xserver-utils) could not list the monitors");
    const QByteArray text = list.readAllStandardOutput();
    qInfo("XWayland's monitors: %s", text.simplified().constData());
    // " 0: +*NAME 1920/508x1080/286+0+0  OUTPUT"
    static const QRegularExpression line(
        QStringLiteral(R"(^\s*\d+: \+?(\*?)(\S+) (\d+)/\d+x(\d+)/\d+\+(-?\d+)\+(-?\d+))"));
    std::vector<Monitor> reported;
    for (const QString &row : QString::fromLatin1(text).split(QLatin1Char('\n')))
        if (const QRegularExpressionMatch m = line.match(row); m.hasMatch())
            reported.push_back({m.captured(2).toLatin1(),
                                QRect(m.captured(5).toInt(), m.captured(6).toInt(), m.captured(3).toInt(),
                                      m.captured(4).toInt()),
                                !m.captured(1).isEmpty()});
    const auto sizes = [](const std::vector<Monitor> &monitors) {
        std::vector<std::pair<int, int>> v;
        for (const Monitor &m : monitors)
            v.emplace_back(m.rect.width(), m.rect.height());
        std::sort(v.begin(), v.end());
        return v;
    };
    if (!layout.monitors.empty()) {
        if (sizes(reported) != sizes(layout.monitors))
            return QStringLiteral("XWayland does not report the monitors asked for: %1")
                .arg(QString::fromLatin1(text).simplified());
        layout.monitors = reported;
    }
    return {};
}

inline void DesktopFixture::tearDown()
{
    program.reset();
    display.reset();
    endGroup(manager);
    endGroup(server);
}

inline void DesktopFixture::endProgram()
{
    if (program) {
        program->kill();
        program->waitForFinished(5000);
        program.reset();
    }
}

// Runs a scenario once: the managers' late moves are waited for where they
// come (checkPlaced waits until the window has settled), so a failure is the
// program's, or the manager's, and is told with the manager's name.
inline void DesktopFixture::attempt(const std::function<QString()> &scenario)
{
    const QString why = scenario();
    QVERIFY2(why.isEmpty(), qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(desktop.name), why)));
}

inline QString DesktopFixture::run(const QString &command, const QStringList &arguments)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(command, arguments);
    if (!tool.waitForFinished(kXWaitMs) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return QStringLiteral("%1 %2 failed").arg(command, arguments.join(QLatin1Char(' ')));
    return {};
}

inline bool DesktopFixture::hasAtom(xcb_window_t w, const char *property, const char *atom) const
{
    const auto atoms = display->cardinals(w, property, XCB_ATOM_ATOM);
    return std::find(atoms.begin(), atoms.end(), display->atom(atom)) != atoms.end();
}

inline bool DesktopFixture::supported(const char *atom) const
{
    return hasAtom(display->rootWindow(), "_NET_SUPPORTED", atom);
}

inline QString DesktopFixture::startProgram(std::optional<int> storedLevel)
{
    QFile::remove(config.storeFile());
    if (storedLevel
        && !config.seedStore("[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame]\r\n\"Sound\"=\"0\"\r\n"
                             "\"LastDifficulty\"=\"" + QByteArray::number(*storedLevel) + "\"\r\n\r\n"))
        return QStringLiteral("cannot write the store");
    program = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    config.applyTo(env);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("LC_ALL"));
    program->setProcessEnvironment(env);
    program->setProcessChannelMode(QProcess::ForwardedChannels);
    program->start(QStringLiteral(MOXA_PROGRAM), {});
    if (!program->waitForStarted())
        return QStringLiteral("the program did not start");
    window = display->waitForWindow(kTitle, false);
    if (window == XCB_WINDOW_NONE)
        return QStringLiteral("the main window did not appear");
    // The menu bar is as high as the rows above the first pale one.
    menuBarHeight = 0;
    display->waitUntil([&] {
        const QImage pixels = display->grab(window);
        for (int y = 0; y < std::min(60, pixels.height()); ++y)
            if ((pixels.pixel(pixels.width() - 4, y) & 0xffffff) == (kClientColour & 0xffffff)) {
                menuBarHeight = y;
                return y > 0;
            }
        return false;
    });
    if (menuBarHeight == 0)
        return QStringLiteral("the title screen was not drawn");
    return {};
}

inline QString DesktopFixture::finishProgram()
{
    CHECK(key(QStringLiteral("ctrl+x")));
    if (!program->waitForFinished(kXWaitMs))
        return QStringLiteral("Ctrl+X did not end the program");
    if (program->exitStatus() != QProcess::NormalExit || program->exitCode() != 0)
        return QStringLiteral("the program ended with status %1").arg(program->exitCode());
    program.reset();
    return {};
}

inline QString DesktopFixture::chooseLevel(int level)
{
    CHECK(key(QStringLiteral("alt+g")));
    if (!display->waitUntil([&] { return display->popups().size() == 1; }))
        return QStringLiteral("the Game menu did not open");
    CHECK(key(QStringLiteral("l")));
    if (!display->waitUntil([&] { return display->popups().size() == 2; }))
        return QStringLiteral("the Level menu did not open");
    CHECK(key(QString(QLatin1Char(kLevelKey.at(level)))));
    if (!display->waitUntil([&] { return display->popups().empty(); }))
        return QStringLiteral("the menus did not close");
    return {};
}

// Waits until `place` gives a window's right outer rectangle, the same one
// for a while: the managers move windows in several steps.
inline bool DesktopFixture::waitSettled(const std::function<std::optional<QRect>()> &place)
{
    QElapsedTimer steady;
    QRect last;
    return display->waitUntil([&] {
        const std::optional<QRect> outer = place();
        if (!outer || *outer != last) {
            last = outer.value_or(QRect());
            steady.invalidate();
            return false;
        }
        if (!steady.isValid())
            steady.start();
        return steady.elapsed() >= kSettleMs;
    });
}

// The window of a level as a player must find it once the manager is done:
// mapped and managed, framed, not maximised, the client area of the level's
// size (at the desktop's scale) with the frame centred on the primary
// monitor by the truncating rule (within a pixel, two at a fractional
// scale), or for full screen the frame covering the primary monitor exactly;
// and it has the keyboard.
inline QString DesktopFixture::checkPlaced(int level)
{
    const QSize client = layout.device(kLevelClient.at(level));
    const bool fullScreen = kLevelClient.at(level).width() < 0;
    const QRect primary = layout.primary();
    QString state;
    const bool placed = waitSettled([&]() -> std::optional<QRect> {
        const auto managed = display->cardinals(display->rootWindow(), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW);
        if (std::find(managed.begin(), managed.end(), window) == managed.end() || !display->viewable(window)) {
            state = QStringLiteral("not mapped, or not managed");
            return std::nullopt;
        }
        const QRect inner = display->geometry(window);
        const QMargins frame = display->frame(window);
        const QRect outer = inner.marginsAdded(frame);
        const bool maximised = hasAtom(window, "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_HORZ")
                               || hasAtom(window, "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_VERT");
        const bool keyboard = display->activeWindow() == window;
        state = QStringLiteral("outer %1, client %2x%3 (menu bar %4)%5%6%7")
                    .arg(describe(outer)).arg(inner.width()).arg(inner.height() - menuBarHeight).arg(menuBarHeight)
                    .arg(frame.isNull() ? QStringLiteral(", no frame") : QString())
                    .arg(maximised ? QStringLiteral(", maximised") : QString())
                    .arg(keyboard ? QString() : QStringLiteral(", without the keyboard"));
        bool right = false;
        if (fullScreen)
            right = outer == primary;
        else
            right = sizeRight(inner.size(), QSize(client.width(), client.height() + menuBarHeight))
                    && centred(outer);
        right = right && !frame.isNull() && !maximised && keyboard;
        return right ? std::optional(outer) : std::nullopt;
    });
    if (!placed)
        return QStringLiteral("level %1: %2").arg(level).arg(state);
    return {};
}

// Centred on the primary monitor by the truncating rule, as near as the
// scale lets the program come.
inline bool DesktopFixture::centred(const QRect &outer) const
{
    const QRect primary = layout.primary();
    const QPoint centre(primary.x() + (primary.width() - outer.width()) / 2,
                        primary.y() + (primary.height() - outer.height()) / 2);
    return std::abs(outer.x() - centre.x()) <= layout.slack() && std::abs(outer.y() - centre.y()) <= layout.slack();
}

inline bool DesktopFixture::sizeRight(const QSize &size, const QSize &expected) const
{
    return std::abs(size.width() - expected.width()) <= layout.sizeSlack()
           && std::abs(size.height() - expected.height()) <= layout.sizeSlack();
}
