// The built program played for real: its own X server (from with-xvfb) with
// openbox as window manager, input only through the X server's test
// extension (xdotool), and what the player sees read back from the screen.
// Screenshots are left in e2e-screenshots/ beside this test for a person
// to look at.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include "cp932.h"
#include "xserver.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <poll.h>

namespace {

// Stores a test starts from: the program's settings, the sound off and the
// level given, and a best game of Tester's at the top of the easy table.
QByteArray settingsSection(int level)
{
    return "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame]\r\n\"LastDifficulty\"=\"" + QByteArray::number(level)
           + "\"\r\n\"Sound\"=\"0\"\r\n\r\n";
}
const QByteArray kTestersBestGame = "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame\\HighScore1]\r\n"
                                    "\"Time1\"=\"2500\"\r\n\"Name1\"=\"Tester\"\r\n\"Score1\"=\"80\"\r\n\r\n";

constexpr QSize kScreen(1024, 768);
constexpr QRgb kClientColour = qRgb(196, 255, 255);
constexpr int kTargetSize = 32;
// How long the player of the first game takes to click a target: long
// enough that every challenge costs points.
constexpr int kReactionMs = 700;
// Generous: a beat is a second, and the machine may be busy with other tests.
constexpr int kWaitMs = kXWaitMs;
const QString kTitle = QStringLiteral("Moxabell 2025");
const QString kPlayerName = QStringLiteral("Tester");
const QString kBaseKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Ravenmoor");
const QString kSection = kBaseKey + QStringLiteral("\\Moxagame");

bool sameColour(QRgb a, QRgb b)
{
    return (a & 0xffffff) == (b & 0xffffff);
}

int colourDistance(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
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

// The store file: sections of "name"="value" lines.
using Section = QMap<QString, QString>;

// Whether the file is regedit's UTF-16 form rather than REGEDIT4.
bool unicodeStore(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) && f.read(2) == "\xFF\xFE";
}

// Either of regedit's forms: REGEDIT4 in code page 932, or "Windows Registry
// Editor Version 5.00" in UTF-16 with its byte-order mark.
QMap<QString, Section> readStore(const QString &file, bool *crlf)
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

} // namespace

// A step of a test that failed ends the test there.
#define STEP(call)                                                                                               \
    do {                                                                                                         \
        call;                                                                                                    \
        if (QTest::currentTestFailed())                                                                          \
            return;                                                                                              \
    } while (false)

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void playAGame();
    void settingsComeBackAndTheWindowIsCentred();
    void fullScreenFromTheStart();
    void aboutWindow();
    void eraseOnExitWithZ();
    void nameBoxSaysWhatItLeavesOut();
    void namesKeepEveryLetter_data();
    void namesKeepEveryLetter();
    void keyboardStaysWithoutAWindowManager();

private:
    // `under`: a command the program runs under, with its arguments.
    void startProgram(const QString &language = QStringLiteral("en_US.UTF-8"), const QStringList &under = {});
    void finishProgram();
    void key(const QString &keys);
    void xdotool(const QStringList &arguments);
    void openMenu(const QString &keys, int popupCount, int separators, const QString &shot);
    void closeMenus();
    void chooseLevel(QChar accessKey);
    void chooseOneChallenge();
    void checkCentred(const QSize &client);
    void checkColours();
    void checkKeyboard();
    void checkKeyboardBackAtOnce();
    void checkCoversScreen();
    void playChallenges(int count, int reactionMs, bool screenshots);
    void enterName(bool screenshot);
    void playToTheNameEntry();
    void saveShot(const QString &name);
    void seedStore(const QByteArray &sections);
    void seedUnicodeStore(const QString &sections);
    void putOnKeys(const QString &text);
    QString storeFile() const { return config.filePath(QStringLiteral("Ravenmoor/registry.reg")); }

    std::unique_ptr<XServer> display;
    std::unique_ptr<QProcess> openbox;
    std::unique_ptr<QProcess> program;
    QTemporaryDir config;
    QTemporaryDir openboxConfig;
    QDir shots;
    Sprite target{QStringLiteral(MOXA_TARGET_PICTURE)};
    xcb_window_t window = XCB_WINDOW_NONE;
    int menuBarHeight = 0;
};

void TestEndToEnd::initTestCase()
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

void TestEndToEnd::cleanupTestCase()
{
    program.reset();
    openbox.reset();
}

void TestEndToEnd::xdotool(const QStringList &arguments)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(QStringLiteral("xdotool"), arguments);
    QVERIFY2(tool.waitForFinished(kWaitMs), "xdotool (Debian package xdotool) did not run");
    QCOMPARE(tool.exitCode(), 0);
}

void TestEndToEnd::key(const QString &keys)
{
    STEP(xdotool({QStringLiteral("key"), keys}));
}

void TestEndToEnd::startProgram(const QString &language, const QStringList &under)
{
    program = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("LANG"), language);
    env.remove(QStringLiteral("LC_ALL"));
    env.remove(QStringLiteral("LANGUAGE"));
    env.remove(QStringLiteral("LC_MESSAGES"));
    program->setProcessEnvironment(env);
    program->setProcessChannelMode(QProcess::ForwardedOutputChannel);
    program->setReadChannel(QProcess::StandardError);
    if (under.isEmpty())
        program->start(QStringLiteral(MOXA_PROGRAM), {});
    else
        program->start(under.first(), under.mid(1) + QStringList{QStringLiteral(MOXA_PROGRAM)});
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

void TestEndToEnd::finishProgram()
{
    STEP(key(QStringLiteral("ctrl+x")));
    QVERIFY(program->waitForFinished(kWaitMs));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    program.reset();
}

void TestEndToEnd::saveShot(const QString &name)
{
    QVERIFY(display->grab().save(shots.filePath(name + QStringLiteral(".png"))));
}

// Each test starts from a store of its own, written here as the program
// writes it: the base key, then `sections` (keys with their values, each
// line ending CRLF, a blank line after each key). What a section leaves out
// takes its default.
void TestEndToEnd::seedStore(const QByteArray &sections)
{
    QVERIFY(QDir().mkpath(QFileInfo(storeFile()).absolutePath()));
    QFile file(storeFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QByteArray text = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Ravenmoor]\r\n\r\n" + sections;
    QCOMPARE(file.write(text), text.size());
}

// xdotool types a letter the keyboard map lacks by putting it on a key for
// that one press, and a program that has not read the new map by then takes
// the press as no letter at all. So the letters go on spare keys before the
// program starts, as a player's keyboard would have them.
void TestEndToEnd::putOnKeys(const QString &text)
{
    QProcess map;
    map.start(QStringLiteral("xmodmap"), {QStringLiteral("-pke")});
    QVERIFY2(map.waitForFinished(kWaitMs), "xmodmap (Debian package x11-xserver-utils) did not run");
    QList<int> spare;
    for (const QByteArray &line : map.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() == 3 && words[0] == "keycode" && words[2] == "=")
            spare.append(words[1].toInt());
    }
    QStringList arguments;
    const QList<uint> letters = text.toUcs4();
    for (const uint letter : QSet<uint>(letters.cbegin(), letters.cend())) {
        if (letter < 0x80)
            continue;
        QVERIFY2(!spare.isEmpty(), "no spare key left in the keyboard map");
        const QString keysym = QStringLiteral("U%1").arg(letter, 4, 16, QLatin1Char('0')).toUpper();
        arguments << QStringLiteral("-e") << QStringLiteral("keycode %1 = %2 %2").arg(spare.takeLast()).arg(keysym);
    }
    if (arguments.isEmpty())
        return;
    map.start(QStringLiteral("xmodmap"), arguments);
    QVERIFY(map.waitForFinished(kWaitMs));
    QCOMPARE(map.exitCode(), 0);
}

// The same in regedit's UTF-16 form.
void TestEndToEnd::seedUnicodeStore(const QString &sections)
{
    QVERIFY(QDir().mkpath(QFileInfo(storeFile()).absolutePath()));
    QFile file(storeFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QString text = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                        "[HKEY_CURRENT_USER\\Software\\Ravenmoor]\r\n\r\n") + sections;
    const QByteArray bytes = "\xFF\xFE" + QStringEncoder(QStringEncoder::Utf16LE)(text);
    QCOMPARE(file.write(bytes), bytes.size());
}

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

// Centred by the outer size, frame included, with the client area asked for.
void TestEndToEnd::checkCentred(const QSize &client)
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

void TestEndToEnd::closeMenus()
{
    while (!display->popups().empty()) {
        const std::size_t before = display->popups().size();
        STEP(key(QStringLiteral("Escape")));
        QVERIFY(display->waitUntil([&] { return display->popups().size() < before; }));
    }
    // The menu bar leaves its keyboard mode too.
    STEP(key(QStringLiteral("Escape")));
}

void TestEndToEnd::chooseLevel(QChar accessKey)
{
    STEP(key(QStringLiteral("alt+g")));
    QVERIFY(display->waitUntil([&] { return display->popups().size() == 1; }));
    STEP(key(QStringLiteral("l")));
    QVERIFY(display->waitUntil([&] { return display->popups().size() == 2; }));
    STEP(key(QString(accessKey)));
    QVERIFY(display->waitUntil([&] { return display->popups().empty(); }));
}

void TestEndToEnd::chooseOneChallenge()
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
void TestEndToEnd::checkKeyboard()
{
    QVERIFY2(display->waitUntil([&] { return display->hasKeyboard(window); }),
             "the main window does not have the keyboard");
}

// A modal window just closed: the window under it has the keyboard again,
// long before a save of a second or more could end (with room for a pause
// of the machine).
void TestEndToEnd::checkKeyboardBackAtOnce()
{
    QVERIFY2(display->waitUntil([&] { return display->hasKeyboard(window); }, 1000),
             "the main window did not get the keyboard back at once");
}

// Each target is clicked no sooner than `reactionMs` after it was seen, so
// the program, which counts from before it could be seen, measures at least
// that much.
void TestEndToEnd::playChallenges(int count, int reactionMs, bool screenshots)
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

void TestEndToEnd::enterName(bool screenshot)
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

// A game of one challenge, played at once: it takes the first rank and its
// name entry comes up.
void TestEndToEnd::playToTheNameEntry()
{
    STEP(chooseOneChallenge());
    QVERIFY(display->waitUntil([&] { return display->hasKeyboard(window); }));
    STEP(key(QStringLiteral("F2")));
    STEP(playChallenges(1, 0, false));
    QVERIFY(display->waitForWindow(QStringLiteral("Score")) != XCB_WINDOW_NONE);
    STEP(key(QStringLiteral("Return")));
    QVERIFY(display->waitForWindow(QStringLiteral("BestTime")) != XCB_WINDOW_NONE);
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

// Letters the name box cannot take are not dropped without a word: a note
// shows beside the box at once. The name keeps what fitted.
void TestEndToEnd::nameBoxSaysWhatItLeavesOut()
{
    STEP(seedStore(settingsSection(0)));
    STEP(putOnKeys(QStringLiteral("ë")));
    STEP(startProgram());
    STEP(playToTheNameEntry());
    QVERIFY(display->popups().empty());
    // "ë" takes two of the 16 bytes, so "c" is the first letter left out.
    STEP(xdotool({QStringLiteral("type"), QStringLiteral("Zoë1234567890abcdefg")}));
    QVERIFY2(display->waitUntil([&] { return display->popups().size() == 1; }), "no note beside the name box");
    STEP(saveShot(QStringLiteral("name-note")));
    STEP(key(QStringLiteral("Return")));
    QVERIFY(display->waitUntil([&] { return display->findWindow(QStringLiteral("BestTime")) == XCB_WINDOW_NONE; }));
    STEP(finishProgram());
    bool crlf = false;
    QCOMPARE(readStore(storeFile(), &crlf)[kSection + QStringLiteral("\\HighScore1")][QStringLiteral("Name1")],
             QStringLiteral("Zoë1234567890ab"));
}

// A name keeps every letter typed, whatever its script: it is stored so, and
// after a restart the BestTime window draws it exactly as it draws the same
// name put in the file by hand, and not as the name without those letters.
void TestEndToEnd::namesKeepEveryLetter_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("other"); // a name it must not be drawn as
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("unicodeFile"); // whether the store must take the UTF-16 form

    QTest::newRow("accented letters") << QStringLiteral("Zoë Müller") << QStringLiteral("Zo Mller")
                                      << QStringLiteral("en_US.UTF-8") << true;
    QTest::newRow("umlaut") << QStringLiteral("Jürgen") << QStringLiteral("Jrgen") << QStringLiteral("C.UTF-8") << true;
    QTest::newRow("Japanese") << QStringLiteral("山田太郎") << QStringLiteral("山田") << QStringLiteral("ja_JP.UTF-8")
                              << false;
}

void TestEndToEnd::namesKeepEveryLetter()
{
    QFETCH(QString, name);
    QFETCH(QString, other);
    QFETCH(QString, language);
    QFETCH(bool, unicodeFile);

    // The game lands at rank 1, so these move to ranks 4 and 5.
    STEP(seedUnicodeStore(QString::fromLatin1(settingsSection(0))
                          + QStringLiteral("[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame\\HighScore1]\r\n")
                          + QStringLiteral("\"Name3\"=\"%1\"\r\n\"Name4\"=\"%2\"\r\n\r\n").arg(name, other)));
    STEP(putOnKeys(name));
    STEP(startProgram(language));
    STEP(playToTheNameEntry());
    STEP(xdotool({QStringLiteral("type"), name}));
    STEP(key(QStringLiteral("Return")));
    QVERIFY(display->waitUntil([&] { return display->findWindow(QStringLiteral("BestTime")) == XCB_WINDOW_NONE; }));
    STEP(finishProgram());

    bool crlf = false;
    const Section easy = readStore(storeFile(), &crlf)[kSection + QStringLiteral("\\HighScore1")];
    QVERIFY(crlf);
    QCOMPARE(unicodeStore(storeFile()), unicodeFile);
    QCOMPARE(easy[QStringLiteral("Name1")], name);
    QCOMPARE(easy[QStringLiteral("Name4")], name);
    QCOMPARE(easy[QStringLiteral("Name5")], other);

    STEP(startProgram(language));
    STEP(key(QStringLiteral("alt+g")));
    QVERIFY(display->waitUntil([&] { return display->popups().size() == 1; }));
    STEP(key(QStringLiteral("h")));
    const xcb_window_t view = display->waitForWindow(QStringLiteral("BestTime(初級)"));
    QVERIFY2(view != XCB_WINDOW_NONE, "the BestTime window did not come up");
    const QRect inner = display->geometry(view);
    const auto nameCell = [&](const QImage &screen, int rank) {
        return screen.copy(QRect(inner.topLeft() + QPoint(256, 40 + 32 * rank), QSize(129, 16)));
    };
    QImage screen;
    const bool drawn = display->waitUntil([&] {
        screen = display->grab();
        return nameCell(screen, 1) == nameCell(screen, 4) && nameCell(screen, 1) != nameCell(screen, 5);
    });
    screen.save(shots.filePath(QStringLiteral("names-%1.png").arg(QTest::currentDataTag()).replace(u' ', u'-')));
    QVERIFY2(drawn, "the name typed is not drawn as the same name read from the file");
    STEP(key(QStringLiteral("space")));
    QVERIFY(display->waitUntil([&] { return display->findWindow(QStringLiteral("BestTime(初級)")) == XCB_WINDOW_NONE; }));
    STEP(finishProgram());
}

// Without a window manager the game itself hands the keyboard on. A key
// pressed as soon as the name entry is gone must reach the main window even
// while the save after it takes its time: a busy disk, another copy of the
// game holding the store.
void TestEndToEnd::keyboardStaysWithoutAWindowManager()
{
    openbox->terminate();
    QVERIFY(openbox->waitForFinished(kWaitMs));
    openbox.reset();
    QVERIFY(display->waitUntil([&] { return !display->windowManagerRunning(); }));
    // Keys go where the focus is put, not to whatever lies under the pointer.
    STEP(xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")}));

    // A new player's store: the first level, sound on, the default tables.
    STEP(seedStore(QByteArray()));
    // A disk so busy that each sync takes a second and a half.
    const QStringList busyDisk{QStringLiteral("strace"), QStringLiteral("-f"), QStringLiteral("-qq"),
                               QStringLiteral("-o"), QStringLiteral("/dev/null"),
                               QStringLiteral("-e"), QStringLiteral("trace=fsync,fdatasync"),
                               QStringLiteral("-e"), QStringLiteral("inject=fsync,fdatasync:delay_enter=1500000")};
    STEP(startProgram(QStringLiteral("en_US.UTF-8"), busyDisk));
    STEP(chooseOneChallenge());
    STEP(chooseLevel(QLatin1Char('n')));
    STEP(checkCentred(QSize(600, 450)));
    STEP(checkKeyboard());
    STEP(key(QStringLiteral("F2")));
    STEP(playChallenges(1, 0, false));
    QVERIFY(display->waitForWindow(QStringLiteral("Score")) != XCB_WINDOW_NONE);
    STEP(key(QStringLiteral("Return")));
    STEP(enterName(false));
    // F2 at once, while the name is still being saved: the next game starts
    // once the save is done.
    STEP(checkKeyboardBackAtOnce());
    STEP(key(QStringLiteral("F2")));
    STEP(playChallenges(1, 0, false));
    QVERIFY(display->waitForWindow(QStringLiteral("Score")) != XCB_WINDOW_NONE);
    STEP(key(QStringLiteral("Return")));
    // Another copy is saving: the save after this name waits for it, with a
    // note on the screen that must not take the keyboard, and Ctrl+X pressed
    // meanwhile ends the game after it.
    QProcess otherCopy;
    otherCopy.start(QStringLiteral("flock"), {storeFile() + QStringLiteral(".lock"), QStringLiteral("-c"),
                                             QStringLiteral("echo held; sleep 4")});
    QVERIFY2(otherCopy.waitForReadyRead(kWaitMs), "flock (Debian package util-linux) did not take the lock");
    STEP(enterName(false));
    STEP(checkKeyboardBackAtOnce());
    STEP(finishProgram());
    QVERIFY(otherCopy.waitForFinished(kWaitMs));
    bool crlf = false;
    QCOMPARE(readStore(storeFile(), &crlf)[kSection + QStringLiteral("\\HighScore2")][QStringLiteral("Name1")],
             kPlayerName);
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
