// The settings and best games kept across runs by the main window: the load
// at start-up, the save at exit, the erase offered by Exit with Z held, and
// stores that cannot be read or written.

#include "cp932.h"
#include "gamefixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTest>

class TestRecords : public QObject, private RecordsFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { setUpApplication(); }
    void init() { freshHome(); }
    void cleanup() { leaveHome(); }

    void firstRunSavesEveryValue();
    void roundTrip();
    void storedLevelOutOfRange();
    void exitWithZAnsweredNo();
    void exitWithZErases();
    void closeBoxNeverAsks();
    void failedSaveIsShown();
    void viewingTheTableOfLevel3();
    void unreadableStoreStillShowsWindow();
    void saveDuringNameEntry();
    void failedSaveIsTriedAgain();
    void lockHeldAtStart();
    void unreadableAtStartTakenInLater();
    void eraseThatFails();
};

void TestRecords::firstRunSavesEveryValue()
{
    auto w = std::make_unique<TfrmMBMain>();
    QVERIFY(w->soundEnabled());
    QVERIFY(part<QAction>(*w, "mnuOptionSound")->isChecked());
    QCOMPARE(w->currentLevel(), 0);
    QVERIFY(part<QAction>(*w, "mnuLevelEasy")->isChecked());
    QCOMPARE(QSize(w->ClientWidth(), w->ClientHeight()), QSize(400, 300));
    const std::int32_t times[kRankCount] = {10000, 12000, 14000, 16000, 18000};
    const std::int32_t scores[kRankCount] = {60, 55, 50, 45, 40};
    for (const HighScoreRow &row : w->highScoreTable())
        for (int rank = 0; rank < kRankCount; ++rank) {
            QCOMPARE(row[rank].time, times[rank]);
            QCOMPARE(row[rank].score, scores[rank]);
            QCOMPARE(row[rank].name, StoredText::fromBytes("Rovuve"));
        }
    w.reset();

    const QByteArray bytes = storeBytes();
    QCOMPARE(storedValueCount(bytes), kFullStoreValueCount);
    QVERIFY(bytes.contains("[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame]\r\n\"LastDifficulty\"=\"0\"\r\n\"Sound\"=\"1\"\r\n"));
    QVERIFY(bytes.contains("[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame\\HighScore5]\r\n"
                           "\"Time1\"=\"10000\"\r\n\"Name1\"=\"Rovuve\"\r\n\"Score1\"=\"60\"\r\n"));
    QVERIFY(boxes->shown.empty());
}

void TestRecords::roundTrip()
{
    // A name longer than the name box allows is still kept whole.
    const QByteArray longName = cp932::encode(QStringLiteral("とてもながいなまえのぷれいやーさんです")).value();
    QVERIFY(longName.size() > 16);
    {
        RegIniFile store{QLatin1String(kStoreBaseKey)};
        store.WriteString(recordSection(2), QStringLiteral("Time1"), "1234");
        store.WriteString(recordSection(2), QStringLiteral("Name1"), longName);
        store.WriteString(recordSection(2), QStringLiteral("Score1"), "99");
        store.WriteString(recordSection(4), QStringLiteral("Time5"), "-5");
        store.WriteString(recordSection(4), QStringLiteral("Name5"), "");
        store.close();
    }
    for (int run = 0; run < 2; ++run) {
        TfrmMBMain w;
        QCOMPARE(w.highScoreTable()[2][0].time, 1234);
        QCOMPARE(w.highScoreTable()[2][0].name, StoredText::fromBytes(longName));
        QCOMPARE(w.highScoreTable()[2][0].score, 99);
        QCOMPARE(w.highScoreTable()[4][4].time, -5);
        QVERIFY(w.highScoreTable()[4][4].name.isEmpty());
        QCOMPARE(w.highScoreTable()[2][1].time, 12000);
        if (run == 0) {
            part<QAction>(w, "mnuLevelTablet")->trigger();
            part<QAction>(w, "mnuOptionSound")->trigger();
            continue;
        }
        QVERIFY(!w.soundEnabled());
        QVERIFY(!part<QAction>(w, "mnuOptionSound")->isChecked());
        QCOMPARE(w.currentLevel(), 3);
        QVERIFY(part<QAction>(w, "mnuLevelTablet")->isChecked());
        QCOMPARE(QSize(w.ClientWidth(), w.ClientHeight()), QSize(500, 700));
    }
}

void TestRecords::storedLevelOutOfRange()
{
    {
        RegIniFile store{QLatin1String(kStoreBaseKey)};
        store.WriteString(QLatin1String(kSettingsSection), QStringLiteral("LastDifficulty"), "7");
        store.close();
    }
    {
        TfrmMBMain w;
        QCOMPARE(w.currentLevel(), 0);
        QVERIFY(part<QAction>(w, "mnuLevelEasy")->isChecked());
        QCOMPARE(QSize(w.ClientWidth(), w.ClientHeight()), QSize(400, 300));
    }
    QVERIFY(storeBytes().contains("\"LastDifficulty\"=\"0\""));
}

void TestRecords::exitWithZAnsweredNo()
{
    TfrmMBMain w;
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    boxes->answer = platform::IDNO;
    holdZ(true);
    part<QAction>(w, "mnuExit")->trigger();
    QCOMPARE(boxes->shown.size(), std::size_t(1));
    QCOMPARE(boxes->shown[0].text, QStringLiteral("アンインストールのためにこのソフトの\nレジストリ情報を削除しますか?"));
    QCOMPARE(boxes->shown[0].caption, QStringLiteral("レジストリの削除"));
    QCOMPARE(boxes->shown[0].flags, platform::MB_YESNO | platform::MB_ICONINFORMATION);
    QVERIFY(w.isVisible());
    QVERIFY(!w.state().eraseRegistry);

    holdZ(false);
    part<QAction>(w, "mnuExit")->trigger();
    QCOMPARE(boxes->shown.size(), std::size_t(1));
    QVERIFY(!w.isVisible());
}

void TestRecords::exitWithZErases()
{
    // While the player reads the news, another copy may have the store.
    bool lockFreeDuringNews = false;
    const auto previous = platform::setMessageBoxHandler([&](const platform::MessageBoxRequest &request) {
        const HeldLock other(m_home->storeFile());
        lockFreeDuringNews = other.held;
        boxes->shown.push_back(request);
        return boxes->answer;
    });
    const auto restore = qScopeGuard([&previous] { platform::setMessageBoxHandler(previous); });
    {
        RegIniFile store{QLatin1String(kStoreBaseKey)};
        store.WriteString(QStringLiteral("OtherGame"), QStringLiteral("Kept"), "yes");
        store.close();
    }
    {
        TfrmMBMain w;
        part<QAction>(w, "mnuLevelNormal")->trigger();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        boxes->answer = platform::IDYES;
        holdZ(true);
        part<QAction>(w, "mnuExit")->trigger();
        QVERIFY(w.state().eraseRegistry);
        QVERIFY(!w.isVisible());
        holdZ(false);
    }
    QVERIFY(lockFreeDuringNews);
    QCOMPARE(boxes->shown.size(), std::size_t(2));
    QCOMPARE(boxes->shown[1].text, QStringLiteral("レジストリ情報を削除しました。"));
    QCOMPARE(boxes->shown[1].caption, QStringLiteral("レジストリの削除"));
    QCOMPARE(boxes->shown[1].flags, platform::MB_OK | platform::MB_ICONINFORMATION);
    const QByteArray bytes = withoutMarks(storeBytes());
    QVERIFY(!bytes.contains("Moxagame"));
    QVERIFY(bytes.contains("[HKEY_CURRENT_USER\\Software\\Ravenmoor]"));
    QVERIFY(bytes.contains("[HKEY_CURRENT_USER\\Software\\Ravenmoor\\OtherGame]\r\n\"Kept\"=\"yes\""));

    TfrmMBMain next;
    QCOMPARE(next.currentLevel(), 0);
    QVERIFY(next.soundEnabled());
}

void TestRecords::closeBoxNeverAsks()
{
    {
        TfrmMBMain w;
        part<QAction>(w, "mnuLevelDifficult")->trigger();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        holdZ(true);
        w.close();
        QVERIFY(!w.isVisible());
    }
    QVERIFY(boxes->shown.empty());
    QVERIFY(storeBytes().contains("\"LastDifficulty\"=\"2\""));
}

void TestRecords::failedSaveIsShown()
{
    auto w = std::make_unique<TfrmMBMain>();
    // A file where the store's folder should be: no save can succeed, even
    // for a user that may write anywhere.
    const QString folder = QFileInfo(m_home->storeFile()).absolutePath();
    QVERIFY(QDir(folder).removeRecursively());
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    part<QAction>(*w, "mnuLevelNormal")->trigger();
    bool leftUnsaved = false;
    connect(w.get(), &TfrmMBMain::storeLeftUnsaved, this, [&leftUnsaved] { leftUnsaved = true; });
    boxes->answer = platform::IDCANCEL;
    w.reset();
    // The player is asked whether to try again or leave without saving.
    QCOMPARE(boxes->shown.size(), std::size_t(1));
    QCOMPARE(boxes->shown[0].caption, QStringLiteral("Moxabell 2025"));
    QCOMPARE(boxes->shown[0].flags, platform::MB_RETRYCANCEL | platform::MB_ICONERROR);
    QVERIFY(boxes->shown[0].text.contains(folder));
    QVERIFY(leftUnsaved);
}

void TestRecords::viewingTheTableOfLevel3()
{
    // As the player's start finds it: a game on the tablet level's table.
    QVERIFY(m_home->seedStore("[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame\\HighScore4]\r\n"
                            "\"Time1\"=\"4321\"\r\n\"Name1\"=\""
                            + cp932::encode(QStringLiteral("縦のひと")).value_or(QByteArray())
                            + "\"\r\n\"Score1\"=\"88\"\r\n\r\n"));
    TfrmMBMain w;
    part<QAction>(w, "mnuLevelTablet")->trigger();
    QString caption;
    QStringList firstRow;
    whenModalOpens([&](QWidget *window) {
        caption = window->windowTitle();
        for (const char *name : {"Label2", "Label8", "Label14", "Label20"})
            firstRow << part<QLabel>(*window, name)->text();
        QTest::keyClick(window, Qt::Key_Space);
    });
    part<QAction>(w, "mnuHighScore")->trigger();
    QCOMPARE(caption, QStringLiteral("BestTime(縦画面)"));
    QCOMPARE(firstRow, (QStringList{QStringLiteral("1"), QStringLiteral("4321"), QStringLiteral("88"),
                                    QStringLiteral("縦のひと")}));
    QVERIFY(!QApplication::activeModalWidget());
}

void TestRecords::unreadableStoreStillShowsWindow()
{
    // Something the store cannot read at all sits where the file should be.
    QVERIFY(QDir().mkpath(m_home->storeFile()));
    {
        TfrmMBMain w;
        QVERIFY(w.isVisible());
        QCOMPARE(QSize(w.ClientWidth(), w.ClientHeight()), QSize(400, 300));
        QVERIFY(w.soundEnabled());
        QCOMPARE(w.highScoreTable()[1][0].time, 10000);
        QCOMPARE(boxes->shown.size(), std::size_t(1));
        QCOMPARE(boxes->shown[0].flags, platform::MB_OK | platform::MB_ICONERROR);
    }
    // What could not be read is not overwritten with defaults at exit.
    QCOMPARE(boxes->shown.size(), std::size_t(1));
    QVERIFY(QFileInfo(m_home->storeFile()).isDir());
}

// The desktop's request to save before a logout may come while a name is
// typed: what another copy saved is kept, the unnamed game waits for its name.
void TestRecords::saveDuringNameEntry()
{
    FakeClock clock;
    TfrmMBMain w;
    storeAsAnotherCopy({true, 2}, {0, 8000, 70, StoredText::fromBytes("Other")});
    QStringList savedDuringEntry;
    std::int32_t shownDuringEntry = 0;
    playOneChallenge(w, clock, 9000, [&](QLineEdit *box) {
        QTest::keyClicks(box, QStringLiteral("Ki"));
        w.keepRecords();
        std::int32_t lastLevel = -1;
        savedDuringEntry = storedEasyTable(lastLevel);
        shownDuringEntry = w.highScoreTable()[0][0].time;
        QTest::keyClicks(box, QStringLiteral("m"));
        QTest::keyClick(box, Qt::Key_Return);
    });
    QCOMPARE(savedDuringEntry,
             (QStringList{"8000 Other", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve", "16000 Rovuve"}));
    // The table the name goes into kept the game at its rank meanwhile.
    QCOMPARE(shownDuringEntry, 9000);

    const QStringList both{"8000 Other", "9000 Kim", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve"};
    std::int32_t lastLevel = -1;
    QCOMPARE(storedEasyTable(lastLevel), both);
    // The other copy's level: this one changed none.
    QCOMPARE(lastLevel, 2);
    QStringList shown;
    for (const shighScore &entry : w.highScoreTable()[0])
        shown << QString::number(entry.time) + QLatin1Char(' ') + entry.name.text();
    QCOMPARE(shown, both);
}

// A store that cannot be written at the name entry is shown as an error, and
// the game goes in with the next save that works. The error is in the
// menus' language: English once the player has chosen it.
void TestRecords::failedSaveIsTriedAgain()
{
    FakeClock clock;
    {
        TfrmMBMain w;
        w.findChild<QAction *>(QStringLiteral("mnuEnglish"))->trigger();
        const QString folder = QFileInfo(m_home->storeFile()).absolutePath();
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        playOneChallenge(w, clock, 9000, QStringLiteral("Kim"));
        QCOMPARE(boxes->shown.size(), std::size_t(2)); // the score, then the error
        QCOMPARE(boxes->shown[1].flags, platform::MB_OK | platform::MB_ICONERROR);
        QVERIFY2(boxes->shown[1].text.startsWith(QStringLiteral("Cannot read the settings file \"")),
                 qPrintable(boxes->shown[1].text));
        QVERIFY(QFile::remove(folder));
    }
    QCOMPARE(boxes->shown.size(), std::size_t(2));
    std::int32_t lastLevel = -1;
    QCOMPARE(storedEasyTable(lastLevel).value(0), QStringLiteral("9000 Kim"));
}

// Another copy saving for longer than a start-up waits: the run starts with
// the defaults, and its games go in with the first save that gets the store,
// the stored settings kept.
void TestRecords::lockHeldAtStart()
{
    storeAsAnotherCopy({false, 2}, {0, 8000, 70, StoredText::fromBytes("Other")});
    FakeClock clock;
    auto lock = std::make_unique<HeldLock>(m_home->storeFile());
    QVERIFY(lock->held);
    TfrmMBMain w;
    QCOMPARE(boxes->shown.size(), std::size_t(1));
    QCOMPARE(boxes->shown[0].flags, platform::MB_OK | platform::MB_ICONERROR);
    // It names who holds the store, in the menus' language, Japanese as they
    // start.
    QVERIFY2(boxes->shown[0].text.contains(QStringLiteral("はゲームの別のコピーが使用中です (プロセス ")),
             qPrintable(boxes->shown[0].text));
    QCOMPARE(w.highScoreTable()[0][0].time, 10000);
    lock.reset();

    playOneChallenge(w, clock, 9000, QStringLiteral("Kim"));
    QCOMPARE(boxes->shown.size(), std::size_t(2)); // the score only
    std::int32_t lastLevel = -1;
    QCOMPARE(storedEasyTable(lastLevel),
             (QStringList{"8000 Other", "9000 Kim", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve"}));
    QCOMPARE(lastLevel, 2);
    // What is shown now is what the store holds.
    QCOMPARE(w.highScoreTable()[0][0].name, StoredText::fromBytes("Other"));
}

// A store that cannot be read at start is read again at every save; each
// save that fails says so, and the run's games go in once one works.
void TestRecords::unreadableAtStartTakenInLater()
{
    FakeClock clock;
    QVERIFY(QDir().mkpath(m_home->storeFile()));
    {
        TfrmMBMain w;
        QCOMPARE(boxes->shown.size(), std::size_t(1));
        playOneChallenge(w, clock, 9000, QStringLiteral("Al"));
        QCOMPARE(boxes->shown.size(), std::size_t(3)); // the score, then the save's error
        QCOMPARE(boxes->shown[2].flags, platform::MB_OK | platform::MB_ICONERROR);
        QVERIFY(boxes->shown[2].text.contains(m_home->storeFile()));
        QVERIFY(QDir(m_home->storeFile()).removeRecursively());
        playOneChallenge(w, clock, 9500, QStringLiteral("Bo"));
        QCOMPARE(boxes->shown.size(), std::size_t(4));
    }
    QCOMPARE(boxes->shown.size(), std::size_t(4));
    std::int32_t lastLevel = -1;
    QCOMPARE(storedEasyTable(lastLevel),
             (QStringList{"9000 Al", "9500 Bo", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve"}));
}

// An erase that cannot be written is no erase: the player is told so and
// asked, and leaving then is no success.
void TestRecords::eraseThatFails()
{
    FakeClock clock;
    auto w = std::make_unique<TfrmMBMain>();
    playOneChallenge(*w, clock, 9000, QStringLiteral("Al"));
    const QByteArray before = storeBytes();
    QVERIFY(before.contains("\"Name1\"=\"Al\""));
    bool leftUnsaved = false;
    connect(w.get(), &TfrmMBMain::storeLeftUnsaved, this, [&leftUnsaved] { leftUnsaved = true; });
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    // A file where the store's folder should be: the erase cannot be
    // written, as on a full disk.
    const QString folder = QFileInfo(m_home->storeFile()).absolutePath();
    const QString aside = folder + QStringLiteral(".aside");
    QVERIFY(QDir().rename(folder, aside));
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    boxes->answer = platform::IDYES;
    holdZ(true);
    part<QAction>(*w, "mnuExit")->trigger();
    holdZ(false);
    w.reset();
    QCOMPARE(boxes->shown.size(), std::size_t(3));
    QCOMPARE(boxes->shown[2].flags, platform::MB_RETRYCANCEL | platform::MB_ICONERROR);
    QVERIFY(boxes->shown[2].text.contains(m_home->storeFile()));
    for (const auto &box : boxes->shown)
        QVERIFY(box.text != QStringLiteral("レジストリ情報を削除しました。"));
    QVERIFY(leftUnsaved);
    QVERIFY(QFile::remove(folder));
    QVERIFY(QDir().rename(aside, folder));
    QCOMPARE(storeBytes(), before);
}

QTEST_MAIN(TestRecords)
#include "tst_records.moc"
