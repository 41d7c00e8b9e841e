// The built program placed under the window managers players run: each
// ctest entry names one (MOXA_DESKTOP), which this test starts on an X server
// of its own, 1280 x 1024: Xvfb for the X11 managers, XWayland for GNOME's
// Wayland session. Input goes through the X server's test extension
// (xdotool); places are read back from the server.

#include "xserver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr QSize kScreen(1280, 1024);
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
};

struct Desktop {
    const char *name;
    QStringList command; // run inside a D-Bus session of its own
    QStringList environment;
    bool wayland = false;
    unsigned quirks = kNone;
};

Desktop desktopNamed(const QString &name)
{
    const QList<Desktop> desktops{
        {"openbox", {QStringLiteral("openbox")}, {}, false, kKeepsMinimise | kKeepsClose},
        {"kwin", {QStringLiteral("kwin_x11")}, {QStringLiteral("KWIN_COMPOSE=N")}, false, kKeepsMinimise},
        {"xfwm4", {QStringLiteral("xfwm4"), QStringLiteral("--compositor=off")}, {}, false, kListsClose},
        {"mutter", {QStringLiteral("mutter"), QStringLiteral("--x11"), QStringLiteral("--replace")}, {}},
        {"metacity", {QStringLiteral("metacity"), QStringLiteral("--no-composite"), QStringLiteral("--sm-disable")}, {}},
        {"icewm", {QStringLiteral("icewm")}, {}},
        {"gnome-wayland",
         {QStringLiteral("mutter"), QStringLiteral("--wayland"), QStringLiteral("--headless"),
          QStringLiteral("--virtual-monitor"), QStringLiteral("%1x%2").arg(kScreen.width()).arg(kScreen.height())},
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

private:
    QString startDesktop();
    QString startProgram(std::optional<int> storedLevel);
    QString finishProgram();
    QString run(const QString &program, const QStringList &arguments);
    QString key(const QString &keys) { return run(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}); }
    QString chooseLevel(int level);
    QString checkPlaced(int level);
    QString checkDialog(const QString &title, const QSize &client, bool closeBox);
    QString checkF2StartsAGame();
    QString checkMinimiseRefused(const QString &title);
    void attempt(const std::function<QString()> &scenario);
    bool waitSettled(const std::function<std::optional<QRect>()> &place);
    bool hasAtom(xcb_window_t window, const char *property, const char *atom) const;
    bool supported(const char *atom) const;

    Desktop desktop;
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
    desktop = desktopNamed(qEnvironmentVariable("MOXA_DESKTOP"));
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
                      QStringLiteral("%1x%2x24").arg(kScreen.width()).arg(kScreen.height()),
                      QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
        if (!server.waitForStarted())
            return QStringLiteral("Xvfb (Debian package xvfb) could not be started");
        while (!server.canReadLine())
            if (!server.waitForReadyRead(kXWaitMs))
                return QStringLiteral("Xvfb did not say its display");
        displayName = QStringLiteral(":") + QString::fromLatin1(server.readLine().trimmed());
        env.insert(QStringLiteral("DISPLAY"), displayName);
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
    if (display->screen() != kScreen)
        return QStringLiteral("the screen is %1x%2").arg(display->screen().width()).arg(display->screen().height());
    if (!display->waitUntil([&] { return display->windowManagerRunning() || manager.state() == QProcess::NotRunning; })
        || !display->windowManagerRunning())
        return QStringLiteral("%1 did not announce itself on %2").arg(QLatin1String(desktop.name), displayName);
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
// size with the frame centred by the truncating rule (within a pixel), or
// for full screen the frame covering the screen; and it has the keyboard.
QString TestDesktops::checkPlaced(int level)
{
    const QSize client = kLevelClient.at(level);
    const bool fullScreen = client.width() < 0;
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
        if (fullScreen) {
            right = outer == QRect(QPoint(0, 0), kScreen);
        } else {
            const QPoint centre((kScreen.width() - outer.width()) / 2, (kScreen.height() - outer.height()) / 2);
            right = inner.size() == QSize(client.width(), client.height() + menuBarHeight)
                    && std::abs(outer.x() - centre.x()) <= 1 && std::abs(outer.y() - centre.y()) <= 1;
        }
        right = right && !frame.isNull() && !maximised && keyboard;
        return right ? std::optional(outer) : std::nullopt;
    });
    if (!placed)
        return QStringLiteral("level %1: %2").arg(level).arg(state);
    return {};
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
        const QPoint centre((kScreen.width() - outer.width()) / 2, (kScreen.height() - outer.height()) / 2);
        const auto owner = display->cardinals(dialog, "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW);
        const bool transient = owner.size() == 1 && owner.front() == window;
        const bool keyboard = display->activeWindow() == dialog;
        state = QStringLiteral("outer %1, client %2x%3%4%5%6")
                    .arg(describe(outer)).arg(inner.width()).arg(inner.height())
                    .arg(frame.isNull() ? QStringLiteral(", no frame") : QString())
                    .arg(transient ? QString() : QStringLiteral(", not transient for the main window"))
                    .arg(keyboard ? QString() : QStringLiteral(", without the keyboard"));
        const bool right = inner.size() == client && !frame.isNull() && transient && keyboard
                           && std::abs(outer.x() - centre.x()) <= 1 && std::abs(outer.y() - centre.y()) <= 1;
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
