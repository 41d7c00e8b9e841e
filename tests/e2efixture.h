#pragma once

// What the end-to-end tests share: the built program on the X server the
// test runs on (from with-xvfb), with openbox as window manager, input only
// through the X server's test extension (xdotool), and what the player sees
// read back from the screen. Each test starts from a store of its own.

#include "privateconfig.h"
#include "programundertest.h"
#include "cp932.h"
#include "xserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

// Stores a test starts from: the program's settings, the sound off and the
// level given, and a best game of Tester's at the top of the easy table.
inline QByteArray settingsSection(int level)
{
    return "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame]\r\n\"LastDifficulty\"=\"" + QByteArray::number(level)
           + "\"\r\n\"Sound\"=\"0\"\r\n\r\n";
}
inline const QByteArray kTestersBestGame = "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame\\HighScore1]\r\n"
                                    "\"Time1\"=\"2500\"\r\n\"Name1\"=\"Tester\"\r\n\"Score1\"=\"80\"\r\n\r\n";

constexpr QSize kScreen(1024, 768);
constexpr QRgb kClientColour = qRgb(196, 255, 255);
constexpr int kTargetSize = 32;
// How long the player of the first game takes to click a target: long
// enough that every challenge costs points.
constexpr int kReactionMs = 700;
// Generous: a beat is a second, and the machine may be busy with other tests.
constexpr int kWaitMs = kXWaitMs;
inline const QString kTitle = QStringLiteral("Moxabell 2025");
inline const QString kPlayerName = QStringLiteral("Tester");
inline const QString kBaseKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Ravenmoor");
inline const QString kSection = kBaseKey + QStringLiteral("\\Moxagame");

inline bool sameColour(QRgb a, QRgb b)
{
    return (a & 0xffffff) == (b & 0xffffff);
}

// A picture found on the screen by its opaque pixels, which are drawn
// exactly as stored; its transparent ones show whatever lies under them.
class Sprite
{
public:
    explicit Sprite(const QString &file)
    {
        const QImage image = QImage(file).convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) == 255)
                    opaque.push_back({QPoint(x, y), image.pixel(x, y)});
    }

    bool valid() const { return !opaque.empty(); }

    std::optional<QPoint> find(const QImage &screen, const QRect &area) const
    {
        const auto &[anchor, colour] = opaque.front();
        for (int y = area.top(); y <= area.bottom() - kTargetSize + 1; ++y)
            for (int x = area.left(); x <= area.right() - kTargetSize + 1; ++x) {
                if (!sameColour(screen.pixel(x + anchor.x(), y + anchor.y()), colour))
                    continue;
                bool all = true;
                for (const auto &[p, c] : opaque)
                    if (!sameColour(screen.pixel(x + p.x(), y + p.y()), c)) {
                        all = false;
                        break;
                    }
                if (all)
                    return QPoint(x, y);
            }
        return std::nullopt;
    }

private:
    std::vector<std::pair<QPoint, QRgb>> opaque;
};

// The store file: sections of "name"="value" lines.
using Section = QMap<QString, QString>;

// Either of regedit's forms: REGEDIT4 in code page 932, or "Windows Registry
// Editor Version 5.00" in UTF-16 with its byte-order mark.
inline QMap<QString, Section> readStore(const QString &file, bool *crlf)
{
    QFile f(file);
    QMap<QString, Section> sections;
    if (!f.open(QIODevice::ReadOnly))
        return sections;
    const QByteArray data = f.readAll();
    const bool unicode = data.startsWith("\xFF\xFE");
    const QString text = unicode ? QStringDecoder(QStringDecoder::Utf16LE)(data.mid(2)) : cp932::decode(data);
    *crlf = text.startsWith(unicode ? QStringLiteral("Windows Registry Editor Version 5.00\r\n") : QStringLiteral("REGEDIT4\r\n"))
        && text.count(u'\n') == text.count(QStringLiteral("\r\n"));
    QString current;
    for (QString line : text.split(QStringLiteral("\r\n"))) {
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            current = line.mid(1, line.size() - 2);
            sections[current];
        } else if (line.startsWith(QLatin1Char('"'))) {
            const qsizetype eq = line.indexOf(QStringLiteral("\"=\""));
            if (eq > 0 && line.endsWith(QLatin1Char('"')))
                sections[current][line.mid(1, eq - 1)] = line.mid(eq + 3, line.size() - eq - 4);
        }
    }
    return sections;
}

// A step of a test that failed ends the test there.
#define STEP(call)                                                                                               \
    do {                                                                                                         \
        call;                                                                                                    \
        if (QTest::currentTestFailed())                                                                          \
            return;                                                                                              \
    } while (false)

// The program, openbox and the screen: call setUp() from the test's
// initTestCase() and tearDown() from its cleanupTestCase().
class EndToEndFixture
{
protected:
    void setUp();
    void tearDown();
    // `under`: a command the program runs under, with its arguments.
    void startProgram(const QString &language = QStringLiteral("en_US.UTF-8"), const QStringList &under = {});
    void finishProgram();
    void key(const QString &keys);
    void xdotool(const QStringList &arguments);
    void closeMenus();
    void chooseLevel(QChar accessKey);
    void chooseOneChallenge();
    void checkCentred(const QSize &client);
    void checkKeyboard();
    void playChallenges(int count, int reactionMs, bool screenshots);
    void enterName(bool screenshot);
    void saveShot(const QString &name);
    void seedStore(const QByteArray &sections);
    QString storeFile() const { return config.storeFile(); }

    std::unique_ptr<XServer> display;
    std::unique_ptr<QProcess> openbox;
    std::unique_ptr<QProcess> program;
    ConfigHome config;
    QTemporaryDir openboxConfig;
    QDir shots;
    Sprite target{QStringLiteral(MOXA_TARGET_PICTURE)};
    xcb_window_t window = XCB_WINDOW_NONE;
    int menuBarHeight = 0;
};

inline void EndToEndFixture::setUp()
{
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    QVERIFY(config.isValid());
    QVERIFY(target.valid());
    display = std::make_unique<XServer>();
    QVERIFY(display->ok());
    QVERIFY(!display->grab().isNull());

    shots.setPath(QStringLiteral(MOXA_SCREENSHOT_DIR));
    shots.removeRecursively();
    QVERIFY(shots.mkpath(QStringLiteral(".")));

    openbox = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), openboxConfig.path());
    openbox->setProcessEnvironment(env);
    openbox->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    openbox->start(QStringLiteral("openbox"), {});
    QVERIFY2(openbox->waitForStarted(), "openbox (Debian package openbox) could not be started");
    QVERIFY2(display->waitUntil([&] { return display->windowManagerRunning(); }), "openbox did not come up");
}

inline void EndToEndFixture::tearDown()
{
    program.reset();
    openbox.reset();
}

inline void EndToEndFixture::xdotool(const QStringList &arguments)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(QStringLiteral("xdotool"), arguments);
    QVERIFY2(tool.waitForFinished(kWaitMs), "xdotool (Debian package xdotool) did not run");
    QCOMPARE(tool.exitCode(), 0);
}

inline void EndToEndFixture::key(const QString &keys)
{
    STEP(xdotool({QStringLiteral("key"), keys}));
}

inline void EndToEndFixture::startProgram(const QString &language, const QStringList &under)
{
    program = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    config.applyTo(env);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("LANG"), language);
    env.remove(QStringLiteral("LC_ALL"));
    env.remove(QStringLiteral("LANGUAGE"));
    env.remove(QStringLiteral("LC_MESSAGES"));
    program->setProcessEnvironment(env);
    program->setProcessChannelMode(QProcess::ForwardedOutputChannel);
    program->setReadChannel(QProcess::StandardError);
    if (under.isEmpty())
        program->start(programUnderTest(), {});
    else
        program->start(under.first(), under.mid(1) + QStringList{programUnderTest()});
    QVERIFY(program->waitForStarted());
    window = display->waitForWindow(kTitle);
    QVERIFY2(window != XCB_WINDOW_NONE, "the main window did not appear with the keyboard");
    // The title screen is drawn once the pale client area is there.
    QVERIFY(display->waitUntil([&] {
        const QImage screen = display->grab();
        const QRect inner = display->geometry(window);
        for (int y = inner.top(); y < inner.top() + 60; ++y)
            if (sameColour(screen.pixel(inner.right() - 4, y), kClientColour)) {
                menuBarHeight = y - inner.top();
                return true;
            }
        return false;
    }));
}

inline void EndToEndFixture::finishProgram()
{
    STEP(key(QStringLiteral("ctrl+x")));
    QVERIFY(program->waitForFinished(kWaitMs));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    program.reset();
}

inline void EndToEndFixture::saveShot(const QString &name)
{
    QVERIFY(display->grab().save(shots.filePath(name + QStringLiteral(".png"))));
}

// Each test starts from a store of its own.
inline void EndToEndFixture::seedStore(const QByteArray &sections)
{
    QVERIFY(config.seedStore(sections));
}

// Centred by the outer size, frame included, with the client area asked for.
inline void EndToEndFixture::checkCentred(const QSize &client)
{
    QRect outer;
    const bool placed = display->waitUntil([&] {
        outer = display->outer(window);
        const QRect inner = display->geometry(window);
        const bool framed = !display->frame(window).isNull() || !display->windowManagerRunning();
        return inner.size() == QSize(client.width(), client.height() + menuBarHeight) && framed
               && outer.topLeft() == QPoint((kScreen.width() - outer.width()) / 2, (kScreen.height() - outer.height()) / 2);
    });
    QVERIFY2(placed, qPrintable(QStringLiteral("outer %1,%2 %3x%4, client %5x%6 asked")
                                    .arg(outer.x()).arg(outer.y()).arg(outer.width()).arg(outer.height())
                                    .arg(client.width()).arg(client.height())));
}

inline void EndToEndFixture::closeMenus()
{
    while (!display->popups().empty()) {
        const std::size_t before = display->popups().size();
        STEP(key(QStringLiteral("Escape")));
        QVERIFY(display->waitUntil([&] { return display->popups().size() < before; }));
    }
    // The menu bar leaves its keyboard mode too.
    STEP(key(QStringLiteral("Escape")));
}

inline void EndToEndFixture::chooseLevel(QChar accessKey)
{
    STEP(key(QStringLiteral("alt+g")));
    QVERIFY(display->waitUntil([&] { return display->popups().size() == 1; }));
    STEP(key(QStringLiteral("l")));
    QVERIFY(display->waitUntil([&] { return display->popups().size() == 2; }));
    STEP(key(QString(accessKey)));
    QVERIFY(display->waitUntil([&] { return display->popups().empty(); }));
}

inline void EndToEndFixture::chooseOneChallenge()
{
    STEP(key(QStringLiteral("alt+g")));
    QVERIFY(display->waitUntil([&] { return display->popups().size() == 1; }));
    STEP(key(QStringLiteral("t")));
    QVERIFY(display->waitUntil([&] { return display->popups().size() == 2; }));
    STEP(key(QStringLiteral("Return"))); // the submenu opens on "&1"
    QVERIFY(display->waitUntil([&] { return display->popups().empty(); }));
    STEP(closeMenus());
}

// The window was hidden and shown again; it must come back with the keyboard.
inline void EndToEndFixture::checkKeyboard()
{
    QVERIFY2(display->waitUntil([&] { return display->hasKeyboard(window); }),
             "the main window does not have the keyboard");
}

// Each target is clicked no sooner than `reactionMs` after it was seen, so
// the program, which counts from before it could be seen, measures at least
// that much.
inline void EndToEndFixture::playChallenges(int count, int reactionMs, bool screenshots)
{
    const QRect inner = display->geometry(window);
    const QRect area(inner.left(), inner.top() + menuBarHeight, inner.width(), inner.height() - menuBarHeight - 19);
    // The title screen shows the same penguin until the game has started;
    // the target comes only after the countdown.
    QVERIFY2(display->waitUntil([&] { return !target.find(display->grab(), area); }),
             "the title screen's penguin stayed: the game did not start");
    for (int challenge = 1; challenge <= count; ++challenge) {
        QElapsedTimer seen;
        std::optional<QPoint> at;
        QImage screen;
        const bool shown = display->waitUntil([&] {
            screen = display->grab();
            at = target.find(screen, area);
            return at.has_value();
        });
        QVERIFY2(shown, qPrintable(QStringLiteral("challenge %1: no target seen").arg(challenge)));
        seen.start();
        if (screenshots && challenge == 2)
            QVERIFY(screen.save(shots.filePath(QStringLiteral("game.png"))));
        const QPoint centre = *at + QPoint(kTargetSize / 2, kTargetSize / 2);
        // A player's reaction, not a wait for anything.
        if (seen.elapsed() < reactionMs)
            QTest::qSleep(int(reactionMs - seen.elapsed()));
        STEP(xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                      QStringLiteral("click"), QStringLiteral("1")}));
        // Pressed, the target goes away until the next countdown ends.
        QVERIFY(display->waitUntil([&] { return !target.find(display->grab(), area); }));
        STEP(xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")}));
    }
}

inline void EndToEndFixture::enterName(bool screenshot)
{
    const xcb_window_t entry = display->waitForWindow(QStringLiteral("BestTime"));
    QVERIFY2(entry != XCB_WINDOW_NONE, "the name entry did not come up with the keyboard");
    STEP(xdotool({QStringLiteral("type"), kPlayerName}));
    if (screenshot) {
        // Wait until the last letter has been drawn: the box is no longer what it was.
        const QRect box = display->geometry(entry);
        const QImage before = display->grab().copy(box);
        display->waitUntil([&] { return display->grab().copy(box) != before; }, 2000);
        STEP(saveShot(QStringLiteral("name-entry")));
    }
    STEP(key(QStringLiteral("Return")));
    QVERIFY(display->waitUntil([&] { return display->findWindow(QStringLiteral("BestTime")) == XCB_WINDOW_NONE; }));
}
