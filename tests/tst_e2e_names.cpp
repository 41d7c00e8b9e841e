// The built program's name entry played for real: what the name box leaves
// out is said, names keep every letter through the store and the BestTime
// window, and without a window manager the keyboard comes back at once
// while the save after a name takes its time. Screenshots are left in
// e2e-names-screenshots/ beside this test for a person to look at.

#include "e2efixture.h"

#include <QSet>
#include <QStringEncoder>
#include <QTest>

namespace {

// Whether the file is regedit's UTF-16 form rather than REGEDIT4.
bool unicodeStore(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) && f.read(2) == "\xFF\xFE";
}

} // namespace

class TestEndToEndNames : public QObject, private EndToEndFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { setUp(); }
    void cleanupTestCase() { tearDown(); }
    void nameBoxSaysWhatItLeavesOut();
    void namesKeepEveryLetter_data();
    void namesKeepEveryLetter();
    void keyboardStaysWithoutAWindowManager();

private:
    void checkKeyboardBackAtOnce();
    void playToTheNameEntry();
    void seedUnicodeStore(const QString &sections);
    void putOnKeys(const QString &text);
};

// xdotool types a letter the keyboard map lacks by putting it on a key for
// that one press, and a program that has not read the new map by then takes
// the press as no letter at all. So the letters go on spare keys before the
// program starts, as a player's keyboard would have them.
void TestEndToEndNames::putOnKeys(const QString &text)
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
void TestEndToEndNames::seedUnicodeStore(const QString &sections)
{
    QVERIFY(QDir().mkpath(QFileInfo(storeFile()).absolutePath()));
    QFile file(storeFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QString text = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                        "[HKEY_CURRENT_USER\\Software\\Ravenmoor]\r\n\r\n") + sections;
    const QByteArray bytes = "\xFF\xFE" + QStringEncoder(QStringEncoder::Utf16LE)(text);
    QCOMPARE(file.write(bytes), bytes.size());
}

// A modal window just closed: the window under it has the keyboard again,
// long before a save of a second or more could end (with room for a pause
// of the machine).
void TestEndToEndNames::checkKeyboardBackAtOnce()
{
    QVERIFY2(display->waitUntil([&] { return display->hasKeyboard(window); }, 1000),
             "the main window did not get the keyboard back at once");
}

// A game of one challenge, played at once: it takes the first rank and its
// name entry comes up.
void TestEndToEndNames::playToTheNameEntry()
{
    STEP(chooseOneChallenge());
    QVERIFY(display->waitUntil([&] { return display->hasKeyboard(window); }));
    STEP(key(QStringLiteral("F2")));
    STEP(playChallenges(1, 0, false));
    QVERIFY(display->waitForWindow(QStringLiteral("Score")) != XCB_WINDOW_NONE);
    STEP(key(QStringLiteral("Return")));
    QVERIFY(display->waitForWindow(QStringLiteral("BestTime")) != XCB_WINDOW_NONE);
}

// Letters the name box cannot take are not dropped without a word: a note
// shows beside the box at once. The name keeps what fitted.
void TestEndToEndNames::nameBoxSaysWhatItLeavesOut()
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
void TestEndToEndNames::namesKeepEveryLetter_data()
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

void TestEndToEndNames::namesKeepEveryLetter()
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
void TestEndToEndNames::keyboardStaysWithoutAWindowManager()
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
    // Another copy holds the store: after a second the name is kept beside
    // it, and the box that says so has the keyboard until it is closed; then
    // the main window has it back, and Ctrl+X ends the game.
    QProcess otherCopy;
    otherCopy.start(QStringLiteral("flock"), {storeFile() + QStringLiteral(".lock"), QStringLiteral("-c"),
                                             QStringLiteral("echo held; read line")});
    QVERIFY2(otherCopy.waitForReadyRead(kWaitMs), "flock (Debian package util-linux) did not take the lock");
    STEP(enterName(false));
    xcb_window_t told = XCB_WINDOW_NONE;
    QVERIFY(display->waitUntil([&] {
        for (const xcb_window_t each : display->topLevels())
            if (each != window && display->name(each) == kTitle && display->hasKeyboard(each))
                told = each;
        return told != XCB_WINDOW_NONE;
    }));
    STEP(key(QStringLiteral("Return")));
    STEP(checkKeyboardBackAtOnce());
    STEP(finishProgram());
    // Both games are the player's: the first is in, the second kept aside.
    const auto games = [this] {
        bool crlf = false;
        const auto table = readStore(storeFile(), &crlf)[kSection + QStringLiteral("\\HighScore2")];
        int count = 0;
        for (int rank = 1; rank <= 5; ++rank)
            count += table[QStringLiteral("Name%1").arg(rank)] == kPlayerName ? 1 : 0;
        return count;
    };
    QCOMPARE(games(), 1);
    otherCopy.closeWriteChannel();
    QVERIFY(otherCopy.waitForFinished(kWaitMs));
    // The next start takes it in.
    STEP(startProgram());
    STEP(finishProgram());
    QCOMPARE(games(), 2);
}

QTEST_GUILESS_MAIN(TestEndToEndNames)
#include "tst_e2e_names.moc"
