// The built program placed under the window managers players run: each
// ctest entry names one (MOXA_DESKTOP), which this test starts on an X server
// of its own: Xvfb for the X11 managers, XWayland for GNOME's Wayland
// session. The screen is one 1280 x 1024 monitor at 96 dpi unless the entry
// names another layout (MOXA_LAYOUT): two RandR monitors with the primary
// anywhere, or one monitor scaled by the desktop (Xft.dpi). Input goes
// through the X server's test extension (xdotool); places are read back
// from the server, in its (device) pixels.

#include "xserver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <QPainter>

#include <cmath>
#include <csignal>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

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

Layout layoutNamed(const QString &name)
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
        {"scale-1.5", {1920, 1536}, {}, 144, 1.5},
        {"scale-1.25", {1600, 1280}, {}, 120, 1.25},
    };
    for (const Layout &l : layouts)
        if (name == QLatin1String(l.name))
            return l;
    return {};
}
constexpr QRgb kClientColour = qRgb(196, 255, 255);
const QString kTitle = QStringLiteral("Moxabell 2025");
const QString kAboutTitle = QStringLiteral("About Moxabell 2025");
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

Desktop desktopNamed(const QString &name, const Layout &layout)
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
void inOwnGroup(QProcess &process)
{
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

void endGroup(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(-pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(5000)) {
        ::kill(-pid_t(process.processId()), SIGKILL);
        process.waitForFinished(5000);
    }
}

// The display of the XWayland that was handed an authority file: mutter
// starts it as "Xwayland :N ... -auth FILE".
std::optional<QString> xwaylandDisplayFor(const QString &authority)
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

QString describe(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

// A check that failed says why; an empty text is a pass.
#define CHECK(call)                                                                                              \
    do {                                                                                                         \
        if (const QString why = (call); !why.isEmpty())                                                          \
            return why;                                                                                          \
    } while (false)

class TestDesktops : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void levelChangesThroughTheMenus();
    void storedLevelAtStartUp_data();
    void storedLevelAtStartUp();
    void aboutAndBestTime();
    void picturesKeepTheirPixels();
    void monitorsChangeWhileRunning();

private:
    QString startDesktop();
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
    QString checkDialog(const QString &title, const QSize &client, bool closeBox);
    QString checkF2StartsAGame();
    QString checkMinimiseRefused(const QString &title);
    QString checkOnSomeMonitor(xcb_window_t placed);
    QString removeMonitor(const Monitor &monitor);
    QString addMonitor(const Monitor &monitor);
    void attempt(const std::function<QString()> &scenario);
    bool waitSettled(const std::function<std::optional<QRect>()> &place);
    bool hasAtom(xcb_window_t window, const char *property, const char *atom) const;
    bool supported(const char *atom) const;

    Desktop desktop;
    Layout layout;
    QTemporaryDir runtime; // XDG_RUNTIME_DIR of the session and the program
    QTemporaryDir managerHome;
    QTemporaryDir config;
    QProcess server;
    QProcess manager;
    std::unique_ptr<QProcess> program;
    std::unique_ptr<XServer> display;
    xcb_window_t window = XCB_WINDOW_NONE;
    int menuBarHeight = 0;
};

void TestDesktops::initTestCase()
{
    layout = layoutNamed(qEnvironmentVariable("MOXA_LAYOUT", QStringLiteral("single")));
    QVERIFY2(layout.name, "MOXA_LAYOUT names no layout this test knows");
    desktop = desktopNamed(qEnvironmentVariable("MOXA_DESKTOP"), layout);
    QVERIFY2(desktop.name, "MOXA_DESKTOP names no desktop this test knows");
    QVERIFY(runtime.isValid() && managerHome.isValid() && config.isValid());
    QVERIFY(::chmod(QFile::encodeName(runtime.path()).constData(), 0700) == 0);
    // A manager that loses a race with the machine's pauses at start-up gets
    // one more go.
    QString why = startDesktop();
    if (!why.isEmpty()) {
        qWarning("%s did not come up (%s); trying once more", desktop.name, qPrintable(why));
        cleanupTestCase();
        why = startDesktop();
    }
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

QString TestDesktops::startDesktop()
{
    display.reset();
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

    QString displayName;
    QString authority;
    if (!desktop.wayland) {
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
        env.insert(QStringLiteral("DISPLAY"), displayName);
        qputenv("DISPLAY", displayName.toLocal8Bit());
        // Before the manager starts, as a desktop session sets them up.
        CHECK(setUpScreen());
    } else {
        env.remove(QStringLiteral("DISPLAY"));
    }

    inOwnGroup(manager);
    manager.setProcessEnvironment(env);
    manager.setProcessChannelMode(QProcess::SeparateChannels);
    manager.setStandardOutputFile(QProcess::nullDevice());
    manager.setStandardErrorFile(QDir(runtime.path()).filePath(QStringLiteral("manager.log")));
    manager.start(QStringLiteral("dbus-run-session"), QStringList{QStringLiteral("--")} + desktop.command);
    if (!manager.waitForStarted())
        return QStringLiteral("dbus-run-session (Debian package dbus-bin) could not be started");

    if (desktop.wayland) {
        // mutter makes XWayland's authority file in the runtime folder.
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
    }
    qputenv("DISPLAY", displayName.toLocal8Bit());
    if (!authority.isEmpty())
        qputenv("XAUTHORITY", authority.toLocal8Bit());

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

QString TestDesktops::setMonitor(const Monitor &m)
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
QString TestDesktops::setUpScreen()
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
QString TestDesktops::readMonitors()
{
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

void TestDesktops::cleanupTestCase()
{
    program.reset();
    display.reset();
    endGroup(manager);
    endGroup(server);
}

void TestDesktops::cleanup()
{
    if (program) {
        program->kill();
        program->waitForFinished(5000);
        program.reset();
    }
}

// A scenario that fails once may have lost a race with one of the machine's
// pauses; it fails the test only when it fails a second time.
void TestDesktops::attempt(const std::function<QString()> &scenario)
{
    QString why = scenario();
    if (!why.isEmpty()) {
        qWarning("%s: %s; trying once more", desktop.name, qPrintable(why));
        cleanup();
        why = scenario();
    }
    QVERIFY2(why.isEmpty(), qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(desktop.name), why)));
}

QString TestDesktops::run(const QString &command, const QStringList &arguments)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(command, arguments);
    if (!tool.waitForFinished(kXWaitMs) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return QStringLiteral("%1 %2 failed").arg(command, arguments.join(QLatin1Char(' ')));
    return {};
}

bool TestDesktops::hasAtom(xcb_window_t w, const char *property, const char *atom) const
{
    const auto atoms = display->cardinals(w, property, XCB_ATOM_ATOM);
    return std::find(atoms.begin(), atoms.end(), display->atom(atom)) != atoms.end();
}

bool TestDesktops::supported(const char *atom) const
{
    return hasAtom(display->rootWindow(), "_NET_SUPPORTED", atom);
}

QString TestDesktops::startProgram(std::optional<int> storedLevel)
{
    const QString store = QDir(config.path()).filePath(QStringLiteral("Ravenmoor/registry.reg"));
    QFile::remove(store);
    if (storedLevel) {
        QDir(config.path()).mkpath(QStringLiteral("Ravenmoor"));
        QFile f(store);
        if (!f.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write the store");
        f.write(QStringLiteral("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Ravenmoor]\r\n\r\n"
                               "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame]\r\n"
                               "\"Sound\"=\"0\"\r\n\"LastDifficulty\"=\"%1\"\r\n\r\n")
                    .arg(*storedLevel).toLatin1());
    }
    program = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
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

QString TestDesktops::finishProgram()
{
    CHECK(key(QStringLiteral("ctrl+x")));
    if (!program->waitForFinished(kXWaitMs))
        return QStringLiteral("Ctrl+X did not end the program");
    if (program->exitStatus() != QProcess::NormalExit || program->exitCode() != 0)
        return QStringLiteral("the program ended with status %1").arg(program->exitCode());
    program.reset();
    return {};
}

QString TestDesktops::chooseLevel(int level)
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
bool TestDesktops::waitSettled(const std::function<std::optional<QRect>()> &place)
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
QString TestDesktops::checkPlaced(int level)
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
bool TestDesktops::centred(const QRect &outer) const
{
    const QRect primary = layout.primary();
    const QPoint centre(primary.x() + (primary.width() - outer.width()) / 2,
                        primary.y() + (primary.height() - outer.height()) / 2);
    return std::abs(outer.x() - centre.x()) <= layout.slack() && std::abs(outer.y() - centre.y()) <= layout.slack();
}

bool TestDesktops::sizeRight(const QSize &size, const QSize &expected) const
{
    return std::abs(size.width() - expected.width()) <= layout.sizeSlack()
           && std::abs(size.height() - expected.height()) <= layout.sizeSlack();
}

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

namespace {

// A picture as the program must draw it at a whole scale: on the client
// area's colour, each source pixel a square of device pixels.
QImage pictureAt(const QString &file, int scale)
{
    const QImage source(file);
    QImage onClient(source.size(), QImage::Format_RGB32);
    onClient.fill(kClientColour);
    QPainter(&onClient).drawImage(0, 0, source);
    return onClient.scaled(source.size() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

bool samePixel(QRgb a, QRgb b)
{
    return (a & 0xffffff) == (b & 0xffffff);
}

// Where `picture` is in `image`, pixel for pixel; none if nowhere.
std::optional<QPoint> findPicture(const QImage &image, const QImage &picture)
{
    // Looked for by a pixel of the picture's own, not of the background.
    QPoint anchor(-1, -1);
    for (int y = 0; y < picture.height() && anchor.x() < 0; ++y)
        for (int x = 0; x < picture.width() && anchor.x() < 0; ++x)
            if (!samePixel(picture.pixel(x, y), kClientColour))
                anchor = QPoint(x, y);
    if (anchor.x() < 0)
        return std::nullopt;
    const QRgb key = picture.pixel(anchor);
    for (int top = 0; top + picture.height() <= image.height(); ++top)
        for (int left = 0; left + picture.width() <= image.width(); ++left) {
            if (!samePixel(image.pixel(left + anchor.x(), top + anchor.y()), key))
                continue;
            bool all = true;
            for (int y = 0; y < picture.height() && all; ++y)
                for (int x = 0; x < picture.width() && all; ++x)
                    all = samePixel(image.pixel(left + x, top + y), picture.pixel(x, y));
            if (all)
                return QPoint(left, top);
        }
    return std::nullopt;
}

// How many colours an image holds, for a failure's message.
int colourCount(const QImage &image)
{
    std::vector<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.push_back(image.pixel(x, y) & 0xffffff);
    std::sort(colours.begin(), colours.end());
    return int(std::unique(colours.begin(), colours.end()) - colours.begin());
}

} // namespace

// At a whole scale the pictures are pixel art made larger: every source
// pixel a square of device pixels, with no colour the source does not hold.
// The title pictures are looked for on the title screen, the target once a
// game has put it up.
void TestDesktops::picturesKeepTheirPixels()
{
    if (!layout.wholeScale() || layout.scale == 1)
        QSKIP("only at a whole scale above 1");
    const int scale = int(layout.scale);
    const QDir icons(QStringLiteral(MOXA_RES_DIR "/icons"));
    attempt([&]() -> QString {
        CHECK(startProgram(std::nullopt));
        CHECK(checkPlaced(0));
        QImage window = display->grab(this->window);
        for (const char *title : {"rovuve", "syowa", "syowacolored", "moonyellow"}) {
            const QImage picture = pictureAt(icons.filePath(QLatin1String(title) + QStringLiteral(".png")), scale);
            if (!findPicture(window, picture))
                return QStringLiteral("the title picture %1 is not drawn square by square at %2x (the window holds "
                                      "%3 colours)")
                    .arg(QLatin1String(title)).arg(scale).arg(colourCount(window));
        }
        CHECK(key(QStringLiteral("F2")));
        std::vector<QImage> pictures;
        for (const QString &file : icons.entryList({QStringLiteral("*.png")}))
            pictures.push_back(pictureAt(icons.filePath(file), scale));
        const bool shown = display->waitUntil([&] {
            window = display->grab(this->window);
            return std::any_of(pictures.begin(), pictures.end(),
                               [&](const QImage &picture) { return findPicture(window, picture).has_value(); });
        });
        if (!shown)
            return QStringLiteral("the target is not drawn square by square at %1x (the window holds %2 colours)")
                .arg(scale).arg(colourCount(window));
        return finishProgram();
    });
}

QString TestDesktops::removeMonitor(const Monitor &monitor)
{
    CHECK(run(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), QString::fromLatin1(monitor.name)}));
    std::erase_if(layout.monitors, [&](const Monitor &m) { return QString::fromLatin1(m.name) == QString::fromLatin1(monitor.name); });
    return {};
}

// Added, or set again as primary (RandR keeps one primary at most).
QString TestDesktops::addMonitor(const Monitor &monitor)
{
    CHECK(setMonitor(monitor));
    for (Monitor &m : layout.monitors)
        if (monitor.primary)
            m.primary = false;
    std::erase_if(layout.monitors, [&](const Monitor &m) { return QString::fromLatin1(m.name) == QString::fromLatin1(monitor.name); });
    layout.monitors.push_back(monitor);
    return {};
}

// A window, once the manager is done, lies at least in part on one of the
// monitors there are.
QString TestDesktops::checkOnSomeMonitor(xcb_window_t placed)
{
    QRect outer;
    const bool settled = waitSettled([&]() -> std::optional<QRect> {
        outer = display->outer(placed);
        for (const Monitor &m : layout.monitors)
            if (m.rect.intersects(outer))
                return outer;
        return std::nullopt;
    });
    if (!settled)
        return QStringLiteral("%1 at %2 was left on no monitor").arg(display->name(placed), describe(outer));
    return {};
}

// Monitors taken away, added and made primary while the game runs: the next
// level change is placed on the primary monitor as it is then, and a window
// whose monitor went away is not left on none.
void TestDesktops::monitorsChangeWhileRunning()
{
    if (layout.monitors.size() != 2 || desktop.wayland)
        QSKIP("needs two monitors set with xrandr");
    if (desktop.quirks & kOutputMonitorsOnly)
        QSKIP("the manager keeps windows on the one monitor it knows");
    const Layout original = layout;
    // The monitor with the X server's output stays; the other comes and goes.
    const auto output = std::find_if(original.monitors.begin(), original.monitors.end(),
                                     [](const Monitor &m) { return m.output; });
    QVERIFY(output != original.monitors.end());
    const Monitor fixed = *output;
    const Monitor spare = original.monitors.at(output == original.monitors.begin() ? 1 : 0);
    attempt([&]() -> QString {
        layout = original;
        CHECK(addMonitor(fixed));
        CHECK(addMonitor(spare));
        CHECK(startProgram(std::nullopt));
        CHECK(checkPlaced(0));
        if (spare.primary) {
            // The window's monitor goes; the other is the primary one then.
            CHECK(removeMonitor(spare));
            CHECK(checkOnSomeMonitor(window));
            CHECK(chooseLevel(1));
            CHECK(checkPlaced(1));
            CHECK(addMonitor(spare));
            CHECK(chooseLevel(4));
            CHECK(checkPlaced(4));
        } else {
            Monitor other = spare;
            other.primary = true;
            Monitor madePrimary = fixed;
            madePrimary.primary = true;
            CHECK(addMonitor(other));
            CHECK(chooseLevel(1));
            CHECK(checkPlaced(1));
            // With About open over the window.
            CHECK(key(QStringLiteral("alt+h")));
            if (!display->waitUntil([&] { return display->popups().size() == 1; }))
                return QStringLiteral("the Help menu did not open");
            CHECK(key(QStringLiteral("a")));
            const xcb_window_t about = display->waitForWindow(kAboutTitle);
            if (about == XCB_WINDOW_NONE)
                return QStringLiteral("the About window did not open");
            CHECK(removeMonitor(other));
            CHECK(checkOnSomeMonitor(window));
            CHECK(checkOnSomeMonitor(about));
            CHECK(key(QStringLiteral("Return")));
            if (!display->waitUntil([&] { return display->findWindow(kAboutTitle) == XCB_WINDOW_NONE; }))
                return QStringLiteral("the About window did not close");
            CHECK(chooseLevel(0));
            CHECK(checkPlaced(0));
            CHECK(addMonitor(spare));
            CHECK(addMonitor(madePrimary));
        }
        return finishProgram();
    });
    layout = original;
}

QTEST_GUILESS_MAIN(TestDesktops)
#include "tst_desktops.moc"
