// The main window's presentation: the caption languages, the sound cues of a
// game and of the title pictures, and the readme command.

#include "Fabout.h"
#include "application.h"
#include "captions.h"
#include "gamefixture.h"
#include "readmenotice.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <memory>

// Drives the main window of a fresh GameFixture in each test and checks what the player sees and
// hears: captions in either menu language, sound cues, the readme command and its failure
// messages, shortcuts, colours and accessible names. The fixture and a SoundRecorder write into
// one EventLog, so cue names and "tick" entries (clock reads) land in the order they happen, and
// tests compare whole sequences. Message boxes land in game->boxes and shell requests in a
// ShellRecorder, so neither is really shown. Several tests call window slots such as mnuStartClick
// and tmrMainTimer directly, stepping the game beat by beat without real timers.
class TestPresentation : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void englishThenJapaneseRestoresCaptions();
    void englishDuringCountdown();
    void cuesOfAChallenge();
    void noCueWithSoundOff();
    void titlePicturesPlayCues_data();
    void titlePicturesPlayCues();
    void readmeOpensBesideProgram();
    void readmeNotShownTellsWhereItIs_data();
    void readmeNotShownTellsWhereItIs();
    void readmeNoticeInTheMenusLanguage_data();
    void readmeNoticeInTheMenusLanguage();
    void shortcuts();
    void aboutShowsVersion();
    void separatorsHaveNoText();
    void onlyTheClientAreaIsPale();
    void accessibleNames_data();
    void accessibleNames();
    void targetTakesTheCharactersName();
    void messageBoxButtonsInTheDesktopsLanguage_data();
    void messageBoxButtonsInTheDesktopsLanguage();

private:
    QStringList captions() const;

    EventLog log;
    std::unique_ptr<SoundRecorder> sounds;
    std::unique_ptr<GameFixture> game;
    TfrmMBMain *w = nullptr;
};

void TestPresentation::init()
{
    // Cleared first, so each test's comparisons see only entries made after this point.
    log.clear();
    sounds = std::make_unique<SoundRecorder>(&log);
    game = std::make_unique<GameFixture>(&log);
    // w is borrowed from the fixture, which owns the window; it is only valid between init and
    // cleanup.
    game->keepGamesOutOfTables();
    w = game->w.get();
}

void TestPresentation::cleanup()
{
    // The fixture and its window go first, then the recorder: the reverse of the order init made
    // them.
    game.reset();
    sounds.reset();
}

// Every text the language switch touches, and the ones it must leave alone.
QStringList TestPresentation::captions() const
{
    // Each action and menu is entered as "objectName=text", the form the kCaptions check below
    // builds to find a caption by its target.
    QStringList texts;
    for (const QAction *item : w->findChildren<QAction *>())
        texts << item->objectName() + QLatin1Char('=') + item->text();
    for (const QMenu *menu : w->findChildren<QMenu *>())
        texts << menu->objectName() + QLatin1Char('=') + menu->title();
    // These three have no object name prefixed, so they count in the comparison but can never
    // match a "target=" entry.
    texts << part<QPushButton>(*w, "btnStart")->text() << w->windowTitle()
          << part<QLabel>(*w, "lblCountDown")->text();
    // Sorted so that comparing two snapshots does not depend on the order findChildren returns the
    // children in.
    texts.sort();
    return texts;
}

void TestPresentation::englishThenJapaneseRestoresCaptions()
{
    // The captions in the language the window opens with, Japanese, to compare with after
    // switching back.
    const QStringList stored = captions();
    part<QAction>(*w, "mnuEnglish")->trigger();
    QVERIFY(part<QAction>(*w, "mnuEnglish")->isChecked());
    QVERIFY(!part<QAction>(*w, "mnuJapanese")->isChecked());
    QCOMPARE(part<QAction>(*w, "mnuCharSeaquancial")->text(), QStringLiteral("&Sequancial"));
    QCOMPARE(part<QAction>(*w, "mnuAbort")->text(), QStringLiteral("&Abort"));
    QCOMPARE(part<QMenu>(*w, "mnuTrynum")->title(), QStringLiteral("Number of Challenge(&T)"));
    QCOMPARE(part<QPushButton>(*w, "btnStart")->text(), QStringLiteral("Start"));
    QCOMPARE(part<QAction>(*w, "mnuTry10")->text(), QStringLiteral("&10"));
    QCOMPARE(part<QAction>(*w, "mnuJapanese")->text(), QStringLiteral("日本語(&Japanese)"));
    // Counts how many caption targets show their English text after the switch.
    int changed = 0;
    for (const Caption &caption : kCaptions)
        changed += captions().contains(QLatin1String(caption.target) + QLatin1Char('=')
                                       + QString::fromUtf8(caption.english));
    // One less than the table's size because the start button's entry has no "btnStart=" prefix
    // and so is never counted.
    QCOMPARE(changed, int(kCaptions.size()) - 1); // but the button's face, checked above

    part<QAction>(*w, "mnuJapanese")->trigger();
    // Switching back must restore every text exactly, the window title and countdown label
    // included, not just the ones in the table.
    QCOMPARE(captions(), stored);
    QVERIFY(part<QAction>(*w, "mnuJapanese")->isChecked());
}

void TestPresentation::englishDuringCountdown()
{
    // One challenge, so playOneChallenge below ends the game and the result box appears.
    part<QAction>(*w, "mnuTry1")->trigger();
    w->mnuStartClick();
    // Switching language mid-countdown must retitle the level menu while leaving it disabled for
    // the running game.
    part<QAction>(*w, "mnuEnglish")->trigger();
    QCOMPARE(part<QMenu>(*w, "mnuLevel")->title(), QStringLiteral("&Level"));
    QVERIFY(!part<QMenu>(*w, "mnuLevel")->menuAction()->isEnabled());
    game->playOneChallenge(2600);
    QCOMPARE(game->boxes.shown.size(), std::size_t(1));
    // The result box is already in English; the score of 60 is what this fixture gives for 2600
    // ms.
    QCOMPARE(game->boxes.shown[0].text, QStringLiteral("Time:2600ms\nScore : 60points"));
    // The first status panel still carries the Japanese text it was given when the game ended.
    QCOMPARE(w->statusPanel(0)->text(), QStringLiteral("終了"));
}

void TestPresentation::cuesOfAChallenge()
{
    part<QAction>(*w, "mnuTry2")->trigger();
    w->mnuStartClick();
    // Starting plays exactly one ready cue and reads no tick yet.
    QCOMPARE(log, QStringList{QStringLiteral("ID_WAVEREADY")});
    // These three beats add two ready cues, then the set cue followed by the tick that times the
    // target.
    for (int beat = 0; beat < 3; ++beat)
        w->tmrMainTimer();
    // The set cue sounds before the target's start tick is read.
    QCOMPARE(log, (QStringList{QStringLiteral("ID_WAVEREADY"), QStringLiteral("ID_WAVEREADY"),
                               QStringLiteral("ID_WAVEREADY"), QStringLiteral("ID_WAVESET"),
                               QStringLiteral("tick")}));
    log.clear();
    // The fixture clock moves 400 ms before the press, so the press reads 400 ms and the second
    // panel shows it.
    game->clock.now += 400;
    QTest::mousePress(part<ImageBox>(*w, "imgClickable"), Qt::LeftButton);
    // The press reads the clock first; the click cue comes after.
    QCOMPARE(log, (QStringList{QStringLiteral("tick"), QStringLiteral("ID_WAVECLICK")}));
    QCOMPARE(w->statusPanel(1)->text(), QStringLiteral("Last: 400ms"));
    log.clear();
    // Four beats for the second challenge: the first plays the opening ready cue that
    // mnuStartClick played in the first round, so the sequence matches it.
    for (int beat = 0; beat < 4; ++beat)
        w->tmrMainTimer();
    QCOMPARE(log, (QStringList{QStringLiteral("ID_WAVEREADY"), QStringLiteral("ID_WAVEREADY"),
                               QStringLiteral("ID_WAVEREADY"), QStringLiteral("ID_WAVESET"),
                               QStringLiteral("tick")}));
}

void TestPresentation::noCueWithSoundOff()
{
    QVERIFY(w->soundEnabled());
    QVERIFY(part<QAction>(*w, "mnuOptionSound")->isChecked());
    // Toggling the checkable item turns sound off and unchecks it.
    part<QAction>(*w, "mnuOptionSound")->trigger();
    QVERIFY(!w->soundEnabled());
    QVERIFY(!part<QAction>(*w, "mnuOptionSound")->isChecked());
    // This picture plays the ready cue when sound is on, as the title-picture rows show, so it
    // checks the title cues too.
    QTest::mouseClick(part<ImageBox>(*w, "imgSyowa"), Qt::LeftButton);
    game->playOneChallenge(0);
    // Zero milliseconds still ends the game, so the whole countdown and click ran with no cue.
    QVERIFY(!w->state().gameOn);
    QVERIFY(!log.contains(QStringLiteral("ID_WAVEREADY")));
    QVERIFY(!log.contains(QStringLiteral("ID_WAVESET")));
    QVERIFY(!log.contains(QStringLiteral("ID_WAVECLICK")));

    part<QAction>(*w, "mnuOptionSound")->trigger();
    QVERIFY(w->soundEnabled());
    // Turning sound back on must take effect from the very next start.
    w->mnuStartClick();
    QVERIFY(log.contains(QStringLiteral("ID_WAVEREADY")));
}

void TestPresentation::titlePicturesPlayCues_data()
{
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("cue");
    QTest::newRow("SyowaColored") << QStringLiteral("imgSyowaColored") << QStringLiteral("ID_WAVESET");
    QTest::newRow("Syowa") << QStringLiteral("imgSyowa") << QStringLiteral("ID_WAVEREADY");
    QTest::newRow("MoonYellow") << QStringLiteral("imgMoonYellow") << QStringLiteral("ID_WAVECLICK");
    // An empty cue means the click must log nothing.
    QTest::newRow("Rovuve plays nothing") << QStringLiteral("imgRovuve") << QString();
}

void TestPresentation::titlePicturesPlayCues()
{
    QFETCH(QString, picture);
    QFETCH(QString, cue);
    auto *image = part<ImageBox>(*w, qPrintable(picture));
    QVERIFY(image->isVisible());
    QTest::mouseClick(image, Qt::LeftButton);
    QCOMPARE(log, cue.isEmpty() ? QStringList() : QStringList{cue});
    // A right click is not a click.
    QTest::mouseClick(image, Qt::RightButton);
    // The size stays where the left click left it: 1 with a cue, 0 without.
    QCOMPARE(log.size(), cue.isEmpty() ? 0 : 1);
}

void TestPresentation::readmeNotShownTellsWhereItIs_data()
{
    // The script's body runs after a line that touches a marker file beside the script.
    QTest::addColumn<QString>("opener"); // the desktop's xdg-open; empty: none at all
    QTest::addColumn<QString>("reason"); // what the message says of it; empty: no message

    // A quick exit 0 means the readme was shown, so no message is expected.
    QTest::newRow("shown") << "exit 0" << QString();
    QTest::newRow("opener fails") << "exit 1" << "the desktop's opener (xdg-open) ended with exit status 1";
    QTest::newRow("no file") << "exit 2" << "the desktop's opener (xdg-open) did not find the file";
    QTest::newRow("a tool missing") << "exit 3" << "the desktop's opener (xdg-open) misses a program it needs";
    QTest::newRow("no program for text")
        << "exit 4" << "the desktop's opener (xdg-open) found no program that could open it";
    // Still running a second on, it was showing the readme: a viewer run in
    // the foreground that the player closes, whatever it ends with.
    QTest::newRow("a viewer, closed later with an error") << "sleep 1.5; exit 1" << QString();
    // The script's shell kills itself, so the game sees signal 9 rather than an exit status.
    QTest::newRow("opener killed") << "kill -9 $$" << "the desktop's opener (xdg-open) was ended by signal 9";
    QTest::newRow("no opener at all") << QString()
                                      << "the desktop has no opener (xdg-open) and no other way to open it";
}

namespace {

// The processes this one has started and not yet reaped, as "pid pid ...".
QByteArray childrenOfThisProcess()
{
    QByteArray all;
    // Linux lists children per thread in /proc/self/task/<tid>/children, so every thread is read;
    // a child that ended but was not reaped is still listed.
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(QStringLiteral("/proc/self/task/%1/children").arg(task));
        if (children.open(QIODevice::ReadOnly))
            all += children.readAll().trimmed();
    }
    return all;
}

} // namespace

// The real opener, a stand-in xdg-open on the PATH: when it cannot show the
// readme, the message says why and where the readme is.
void TestPresentation::readmeNoticeInTheMenusLanguage_data()
{
    using Kind = platform::OpenerFailure::Kind;
    // The kind is kept as an int column and cast back to the enum when the row is used.
    QTest::addColumn<int>("kind");
    // The exit status or signal number; 0 for kinds that carry none.
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("english"); // the reason as the English message gives it
    // The Japanese reason is its own sentence, not a word-for-word rendering of the English one.
    QTest::addColumn<QString>("japanese");

    QTest::newRow("exit status") << int(Kind::ExitStatus) << 1
                                 << "the desktop's opener (xdg-open) ended with exit status 1"
                                 << u"ファイルを開くプログラム (xdg-open) が終了コード 1 で終わりました"_qs;
    QTest::newRow("no file") << int(Kind::FileNotFound) << 0 << "the desktop's opener (xdg-open) did not find the file"
                             << u"ファイルを開くプログラム (xdg-open) がファイルを見つけられませんでした"_qs;
    QTest::newRow("no program") << int(Kind::NoProgram) << 0
                                << "the desktop's opener (xdg-open) found no program that could open it"
                                << u"このファイルを開けるプログラムが見つかりませんでした (xdg-open)"_qs;
    QTest::newRow("signal") << int(Kind::Signal) << 9 << "the desktop's opener (xdg-open) was ended by signal 9"
                            << u"ファイルを開くプログラム (xdg-open) がシグナル 9 で終了させられました"_qs;
    QTest::newRow("no opener") << int(Kind::NoOpener) << 0
                               << "the desktop has no opener (xdg-open) and no other way to open it"
                               << u"ファイルを開くプログラム (xdg-open) がなく、ほかに開く方法もありません"_qs;
}

// The message for a readme the desktop could not show, in either language:
// the English one as the game has shown it, with the opener's own words.
void TestPresentation::readmeNoticeInTheMenusLanguage()
{
    QFETCH(int, kind);
    QFETCH(int, number);
    QFETCH(QString, english);
    QFETCH(QString, japanese);

    const platform::OpenerFailure failure{platform::OpenerFailure::Kind(kind), number, {}};
    const QString file = QStringLiteral("/usr/lib/games/moxabell/Moxa.txt");
    // describe gives the reason alone; readmeNotShownText wraps it with the readme's path for
    // either language.
    QCOMPARE(platform::describe(failure), english);
    QCOMPARE(readmeNotShownText(Language::English, failure, file),
             QStringLiteral("The readme could not be shown: %1.\n\nOpen it with any text editor:\n%2").arg(english, file));
    QCOMPARE(readmeNotShownText(Language::Japanese, failure, file),
             u"ドキュメントを表示できませんでした。%1。\n\nテキストエディタで開いてください:\n%2"_qs.arg(japanese, file));
}

void TestPresentation::readmeNotShownTellsWhereItIs()
{
    QFETCH(QString, opener);
    QFETCH(QString, reason);
    // Holds the script; the directory and its script are removed when the test ends.
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString fake = bin.filePath(QStringLiteral("xdg-open"));
    if (!opener.isEmpty()) {
        QFile script(fake);
        // "$0.ran" is a file beside the script, so its existence proves the game really ran this
        // opener.
        const QByteArray text = "#!/bin/sh\ntouch \"$0.ran\"\n" + opener.toUtf8() + '\n';
        QVERIFY(script.open(QIODevice::WriteOnly));
        QCOMPARE(script.write(text), text.size());
        script.close();
        // Without the owner's execute bit the PATH lookup would pass over the script.
        QVERIFY(script.setPermissions(script.permissions() | QFile::ExeOwner));
    }
    const QByteArray path = qgetenv("PATH");
    // Restores PATH on every way out of the test, a failed check included, which returns early.
    const auto restorePath = qScopeGuard([&path] { qputenv("PATH", path); });
    // With no opener PATH holds only the empty temporary directory, so no xdg-open can be found;
    // otherwise the directory comes first and its script shadows any other xdg-open.
    qputenv("PATH", QFile::encodeName(bin.path()) + (opener.isEmpty() ? QByteArray() : ':' + path));

    // In English, the menus' language the player chose: the window tells in
    // the language of its menus, Japanese until then.
    part<QAction>(*w, "mnuEnglish")->trigger();
    part<QAction>(*w, "mnuReadme")->trigger();
    // The path the message must give: the readme beside the running program.
    const QString readme = QCoreApplication::applicationDirPath() + QStringLiteral("/Moxa.txt");
    constexpr int kWaitMs = 20000;
    if (reason.isEmpty()) {
        // Once the game has reaped the opener it has heard how it ended.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(fake + QStringLiteral(".ran")) && childrenOfThisProcess().isEmpty(),
                                 kWaitMs);
        QVERIFY(game->boxes.shown.empty());
        return;
    }
    // Exactly one box; a second message for the same failure would fail here.
    QTRY_COMPARE_WITH_TIMEOUT(game->boxes.shown.size(), std::size_t(1), kWaitMs);
    const platform::MessageBoxRequest &box = game->boxes.shown.front();
    QCOMPARE(box.text, QStringLiteral("The readme could not be shown: %1.\n\nOpen it with any text editor:\n%2")
                           .arg(reason, readme));
    QCOMPARE(box.caption, platform::applicationTitle());
    QCOMPARE(box.flags, platform::MB_OK | platform::MB_ICONWARNING);
}

void TestPresentation::readmeOpensBesideProgram()
{
    // Records the shell request instead of passing it to the desktop.
    ShellRecorder shell;
    part<QAction>(*w, "mnuReadme")->trigger();
    QCOMPARE(shell.requests.size(), std::size_t(1));
    const platform::ShellRequest &request = shell.requests[0];
    const QString exeDir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    QCOMPARE(request.verb, QStringLiteral("open"));
    QCOMPARE(request.file, exeDir + QStringLiteral("Moxa.txt"));
    QCOMPARE(request.directory, exeDir);
    QVERIFY(request.parameters.isEmpty());
    // The readme opens maximized, with the main window as its parent.
    QCOMPARE(request.showCommand, platform::SW_SHOWMAXIMIZED);
    QCOMPARE(request.window, static_cast<QWidget *>(w));
}

void TestPresentation::shortcuts()
{
    ShellRecorder shell;
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    // The abort item is never seen and its key does nothing.
    QVERIFY(!part<QAction>(*w, "mnuAbort")->isVisible());
    QVERIFY(!part<QAction>(*w, "mnuAbort")->isEnabled());
    QTest::keyClick(w, Qt::Key_F9);
    QCOMPARE(w->state().tryCount, 0);
    // F1 is the readme command, seen as one shell request.
    QTest::keyClick(w, Qt::Key_F1);
    QCOMPARE(shell.requests.size(), std::size_t(1));
    QTest::keyClick(w, Qt::Key_F2);
    // F2 starts a game, and the countdown begins at 3.
    QCOMPARE(w->state().countDown, 3);
    // Ctrl+X closes the window, leaving it hidden.
    QTest::keyClick(w, Qt::Key_X, Qt::ControlModifier);
    QVERIFY(!w->isVisible());
}

void TestPresentation::aboutShowsVersion()
{
    TfrmAbout about;
    // The menu command shows whatever frmAbout points at, here the local dialog; it is cleared
    // before the dialog goes out of scope.
    frmAbout = &about;
    QStringList titles;
    // Shown twice, to check the dialog opens again after being closed with Return.
    for (int showing = 0; showing < 2; ++showing) {
        // Each showing needs its own handler: it reads the title label and closes the modal dialog
        // with Return.
        whenModalOpens([&](QWidget *window) {
            titles << part<QLabel>(*window, "Label1")->text();
            QTest::keyClick(window, Qt::Key_Return);
        });
        part<QAction>(*w, "mnuAbout")->trigger();
    }
    frmAbout = nullptr;
    QCOMPARE(titles, QStringList(2, QStringLiteral("Moxabell 2025 Ver. 4.01")));
    // Return must have closed the dialog rather than leaving it open.
    QVERIFY(about.isHidden());
}

// Qt's style draws a separator's text: a separator must have none.
void TestPresentation::separatorsHaveNoText()
{
    for (const char *name : {"N1", "N2", "N3", "N4", "N5", "N6"}) {
        const auto *separator = part<QAction>(*w, name);
        QVERIFY2(separator->isSeparator(), name);
        QVERIFY2(separator->text().isEmpty(), name);
    }
}

// The menu bar and the status bar keep the desktop's colours, whatever they
// are; the client area is pale cyan with dark text, the countdown blue.
void TestPresentation::onlyTheClientAreaIsPale()
{
    // Default-constructed bars carry the desktop's own palette, the reference the window's bars
    // must match.
    const QMenuBar plainMenuBar;
    const QStatusBar plainStatusBar;
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::WindowText, QPalette::Button,
                                           QPalette::ButtonText, QPalette::Base, QPalette::Text}) {
        QCOMPARE(part<QMenuBar>(*w, "MainMenu")->palette().color(role), plainMenuBar.palette().color(role));
        QCOMPARE(part<QStatusBar>(*w, "StatusBar")->palette().color(role), plainStatusBar.palette().color(role));
    }
    const QColor pale(196, 255, 255);
    QWidget *clientArea = part<QWidget>(*w, "client");
    const QImage client = clientArea->grab().toImage();
    // A pixel near the top centre of the grabbed client area, where nothing but the background is
    // drawn.
    QCOMPARE(client.pixelColor(client.width() / 2, 3), pale);
    QCOMPARE(clientArea->palette().color(QPalette::WindowText), QColor(Qt::black));
    QCOMPARE(part<QLabel>(*w, "lblCountDown")->palette().color(QPalette::WindowText), QColor(128, 128, 255));
    QCOMPARE(part<QLabel>(*w, "lblCountDown")->palette().color(QPalette::Window), pale);
    // A style sheet would cost start-up time for one colour.
    for (const QWidget *widget : w->findChildren<QWidget *>())
        QVERIFY2(widget->styleSheet().isEmpty(), qPrintable(widget->objectName()));
}

void TestPresentation::accessibleNames_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("name");
    QTest::newRow("penguin") << "imgRovuve" << "Rovuve";
    QTest::newRow("smile") << "imgSyowa" << "Showa Smile";
    QTest::newRow("coloured smile") << "imgSyowaColored" << "Showa Smile(Usudaidai)";
    QTest::newRow("moon") << "imgMoon" << "Showa Mikaduki";
    QTest::newRow("yellow moon") << "imgMoonYellow" << "Showa Mikaduki(Yellow)";
    QTest::newRow("target") << "imgClickable" << "Rovuve";
    QTest::newRow("challenge panel") << "StatusPanel0" << "Challenge";
    QTest::newRow("last panel") << "StatusPanel1" << "Last";
    QTest::newRow("total panel") << "StatusPanel2" << "Total";
}

// What a screen reader is told, through the accessibility interface.
void TestPresentation::accessibleNames()
{
    QFETCH(QString, widget);
    QFETCH(QString, name);
    auto *target = part<QWidget>(*w, qPrintable(widget));
    // Goes through QAccessible, as a screen reader would, rather than reading accessibleName
    // directly.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(target);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), name);
}

void TestPresentation::targetTakesTheCharactersName()
{
    // Choosing a character renames the target at once, before any game starts.
    part<QAction>(*w, "mnuCharMoon")->trigger();
    QCOMPARE(part<ImageBox>(*w, "imgClickable")->accessibleName(), QStringLiteral("Showa Mikaduki"));
    part<QAction>(*w, "mnuCharShuffle")->trigger();
    part<QAction>(*w, "mnuTry2")->trigger();
    w->mnuStartClick();
    // The shuffled order starts with Syowa.
    QCOMPARE(part<ImageBox>(*w, "imgClickable")->accessibleName(), QStringLiteral("Showa Smile"));
}

void TestPresentation::messageBoxButtonsInTheDesktopsLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("yes");
    QTest::addColumn<QString>("no");
    QTest::newRow("Japanese") << "ja_JP" << "はい" << "いいえ";
    QTest::newRow("English") << "en_US" << "Yes" << "No";
}

// The real box, with Qt's translations for the language loaded as at start-up.
void TestPresentation::messageBoxButtonsInTheDesktopsLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QString, yes);
    QFETCH(QString, no);
    // Installed on the application as at start-up; an English locale may find no translations and
    // return none.
    std::unique_ptr<QTranslator> translator(platform::installQtTranslations(qApp, QLocale(locale)));
    if (locale.startsWith(QLatin1String("ja")))
        QVERIFY2(translator, "Qt's Japanese translations are missing (Debian package qt6-translations-l10n)");
    // An empty handler lets the real Qt box open; the previous handler is kept and restored once
    // the box is answered.
    const auto answerer = platform::setMessageBoxHandler({});
    QStringList texts;
    // Reads both buttons' faces and answers No, so the call below must return IDNO.
    whenModalOpens([&](QWidget *window) {
        auto *box = qobject_cast<QMessageBox *>(window);
        QVERIFY(box);
        texts << box->button(QMessageBox::Yes)->text() << box->button(QMessageBox::No)->text();
        box->button(QMessageBox::No)->click();
    });
    const int answer = platform::MessageBox(w, QStringLiteral("アンインストールのためにこのソフトの\nレジストリ情報を削除しますか?"),
                                            QStringLiteral("レジストリの削除"),
                                            platform::MB_YESNO | platform::MB_ICONINFORMATION);
    // Restored before the checks, so a failing check does not leave later tests with real boxes.
    platform::setMessageBoxHandler(answerer);
    translator.reset(); // also takes it out of the application
    QCOMPARE(answer, platform::IDNO);
    QCOMPARE(texts.size(), 2);
    // Ampersands mark mnemonics and are removed before matching, so "&Yes" matches "Yes".
    QVERIFY2(texts[0].remove(QLatin1Char('&')).contains(yes), qPrintable(texts[0]));
    QVERIFY2(texts[1].remove(QLatin1Char('&')).contains(no), qPrintable(texts[1]));
    // The No button must not carry the Yes text, which would mean the two faces were alike.
    QVERIFY(!texts[1].contains(yes));
}

QTEST_MAIN(TestPresentation)
#include "tst_presentation.moc"
