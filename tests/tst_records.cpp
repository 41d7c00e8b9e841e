// The settings and best games kept across runs by the main window: the load
// at start-up, the save at exit, the erase offered by Exit with Z held.

#include "cp932.h"
#include "gamefixture.h"
#include "keystate.h"
#include "recordstore.h"
#include "regstore.h"
#include "storefixture.h"
#include "wrappedprocess.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A copy of the game in a process of its own, on the same store.
class Copy
{
public:
    // With strace options, the copy runs under strace, which can hold it
    // inside a system call of its choosing.
    explicit Copy(const QStringList &straceOptions = {})
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (straceOptions.isEmpty()) {
            process.start(QStringLiteral(MOXA_RECORDS_COPY), QStringList());
        } else {
            traced = true;
            process.start(QStringLiteral("strace"), QStringList{QStringLiteral("-qq"), QStringLiteral("-o"),
                                                                QStringLiteral("/dev/null")}
                              + straceOptions + QStringList{QStringLiteral(MOXA_RECORDS_COPY)});
        }
    }

    // The copy itself, not what runs it.
    pid_t gamePid() const
    {
        const auto pid = pid_t(process.processId());
        return traced ? wrappedChild(pid) : pid;
    }

    // Whether the copy is held inside the system call numbered number.
    bool inSystemCall(long number) const { return ::inSystemCall(gamePid(), number); }
    ~Copy()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    Copy(const Copy &) = delete;
    Copy &operator=(const Copy &) = delete;

    void send(const QByteArray &command) { process.write(command + '\n'); }

    // The copy's next line, or an empty one when it has none within the time.
    QByteArray nextLine() { return nextLineOf(process); }

    bool finished() { return process.waitForFinished(60000); }

    // SIGKILL to the copy under strace: it never runs another instruction of
    // its own. strace may hold on to the dead copy until the delay it put on
    // the call is over, so it is ended too; the copy then goes at once.
    bool killedUnderTrace()
    {
        const pid_t pid = gamePid();
        if (!traced || pid <= 0 || ::kill(pid, SIGKILL) != 0)
            return false;
        process.kill();
        return process.waitForFinished(30000);
    }

    QProcess process;
    bool traced = false;
};

// Runs lines such as "A: play 9000 Alice" (copy A plays a game of 9000 ms
// and names it Alice), "AB: quit" (both at once) or "A: kill 15" (SIGTERM),
// each copy answering before the next line is sent.
void runCopies(const QStringList &steps, std::map<char, std::unique_ptr<Copy>> &copies)
{
    for (const QString &step : steps) {
        const QString who = step.section(QLatin1Char(':'), 0, 0);
        const QByteArray command = step.section(QLatin1Char(':'), 1).trimmed().toUtf8();
        const QByteArray verb = command.split(' ').value(0);
        for (QChar name : who) {
            const char id = name.toLatin1();
            if (verb == "start") {
                copies[id] = std::make_unique<Copy>();
            } else if (verb == "kill") {
                QCOMPARE(::kill(pid_t(copies.at(id)->process.processId()), command.split(' ').value(1).toInt()), 0);
            } else {
                copies.at(id)->send(command);
            }
        }
        static const std::map<QByteArray, QByteArray> kAnswers{
            {"start", "ready"}, {"level", "ok"}, {"play", "played"}, {"name", "naming"}};
        for (QChar name : who) {
            Copy &copy = *copies.at(name.toLatin1());
            if (const auto answer = kAnswers.find(verb); answer != kAnswers.end())
                QVERIFY2(copy.nextLine() == answer->second, qPrintable(step));
            else
                QVERIFY2(copy.finished(), qPrintable(step));
        }
    }
}

// Holds the store's lock as a live copy of the game would, from this process.
class HeldLock
{
public:
    explicit HeldLock(const QString &store)
    {
        QDir().mkpath(QFileInfo(store).absolutePath());
        fd = ::open(QFile::encodeName(store + QStringLiteral(".lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~HeldLock() { release(); }
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;
    void release()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    int fd = -1;
    bool held = false;
};

// Files a save names its new file with, left beside the store.
QStringList tempFilesBeside(const QString &store)
{
    const QFileInfo info(store);
    QStringList found;
    const QRegularExpression name(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(info.fileName()) + QStringLiteral("\\.[A-Za-z0-9]{6}")));
    for (const QString &entry : QDir(info.absolutePath()).entryList(QDir::Files | QDir::Hidden))
        if (name.match(entry).hasMatch())
            found << entry;
    return found;
}

// Level 0's table as the store holds it, "time name" a rank.
QStringList storedEasyTable(std::int32_t &lastLevel)
{
    RegIniFile store{QLatin1String(kStoreBaseKey)};
    HighScoreTable tables;
    loadRecords(store, tables);
    lastLevel = loadSettings(store).level;
    store.close();
    QStringList rows;
    for (const shighScore &entry : tables[0])
        rows << QString::number(entry.time) + QLatin1Char(' ') + entry.name.text();
    return rows;
}

} // namespace

class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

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
    void twoCopies_data();
    void twoCopies();
    void signalEndsRunWithSave_data();
    void signalEndsRunWithSave();
    void programSavesOnSignal_data();
    void programSavesOnSignal();
    void lockHeldAtStart();
    void unreadableAtStartTakenInLater();
    void eraseThatFails();
    void copyHeldInsideItsSave_data();
    void copyHeldInsideItsSave();
    void saveLeftByAKill();
    void leftoverTablesMerged_data();
    void leftoverTablesMerged();
    void exitSaveBlocked_data();
    void exitSaveBlocked();
    void twoCloseSignals_data();
    void twoCloseSignals();

private:
    QByteArray storeBytes() const;
    void holdZ(bool down);

    std::unique_ptr<ScopedConfigHome> home;
    std::unique_ptr<MessageBoxAnswerer> boxes;
};

void TestRecords::initTestCase()
{
    platform::installKeyStateTracker(qApp);
    platform::setApplicationTitle(QStringLiteral("Moxabell 2025"));
}

void TestRecords::init()
{
    home = std::make_unique<ScopedConfigHome>();
    boxes = std::make_unique<MessageBoxAnswerer>();
}

void TestRecords::cleanup()
{
    holdZ(false);
    boxes.reset();
    home.reset();
}

QByteArray TestRecords::storeBytes() const
{
    QFile file(home->storeFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestRecords::holdZ(bool down)
{
    QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    if (!target && !QApplication::topLevelWidgets().isEmpty())
        target = QApplication::topLevelWidgets().first();
    if (!target)
        return;
    if (down)
        QTest::keyPress(target, Qt::Key_Z);
    else
        QTest::keyRelease(target, Qt::Key_Z);
}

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
        const HeldLock other(home->storeFile());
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
    const QString folder = QFileInfo(home->storeFile()).absolutePath();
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
    TfrmMBMain w;
    part<QAction>(w, "mnuLevelTablet")->trigger();
    HighScoreTable table = w.highScoreTable();
    table[3][0] = {4321, StoredText::fromText(QStringLiteral("縦のひと")), 88};
    w.setHighScoreTable(table);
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
    QVERIFY(QDir().mkpath(home->storeFile()));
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
    QVERIFY(QFileInfo(home->storeFile()).isDir());
}

// The desktop's request to save before a logout may come while a name is
// typed: what another copy saved is kept, the unnamed game waits for its name.
void TestRecords::saveDuringNameEntry()
{
    FakeClock clock;
    TfrmMBMain w;
    {
        RegIniFile store{QLatin1String(kStoreBaseKey)};
        const PlacedGame other{0, 8000, 70, StoredText::fromBytes("Other")};
        saveMerged(store, {true, 2}, std::span(&other, 1));
        store.close();
    }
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
// the game goes in with the next save that works.
void TestRecords::failedSaveIsTriedAgain()
{
    FakeClock clock;
    {
        TfrmMBMain w;
        const QString folder = QFileInfo(home->storeFile()).absolutePath();
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        playOneChallenge(w, clock, 9000, QStringLiteral("Kim"));
        QCOMPARE(boxes->shown.size(), std::size_t(2)); // the score, then the error
        QCOMPARE(boxes->shown[1].flags, platform::MB_OK | platform::MB_ICONERROR);
        QVERIFY(QFile::remove(folder));
    }
    QCOMPARE(boxes->shown.size(), std::size_t(2));
    std::int32_t lastLevel = -1;
    QCOMPARE(storedEasyTable(lastLevel).value(0), QStringLiteral("9000 Kim"));
}

void TestRecords::twoCopies_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("table");
    QTest::addColumn<int>("lastLevel");

    // Only B changes the level: A, which changed none, never writes its own
    // over B's, whoever leaves last.
    const QStringList bothPlay{"A: start", "B: start", "A: play 9000 Alice", "B: play 9500 Bob", "B: level 1"};
    const QStringList bothKept{"9000 Alice", "9500 Bob", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve"};
    QTest::newRow("first to start leaves first") << bothPlay + QStringList{"A: quit", "B: quit"} << bothKept << 1;
    QTest::newRow("last to start leaves first") << bothPlay + QStringList{"B: quit", "A: quit"} << bothKept << 1;
    QTest::newRow("both leave at once") << bothPlay + QStringList{"AB: quit"} << bothKept << 1;
    QTest::newRow("both change it, the last to leave wins")
        << QStringList{"A: start", "B: start", "A: level 2", "B: level 1", "B: quit", "A: quit"}
        << QStringList{"10000 Rovuve", "12000 Rovuve", "14000 Rovuve", "16000 Rovuve", "18000 Rovuve"} << 2;
    QTest::newRow("one plays after the other has left")
        << QStringList{"A: start", "B: start", "B: play 11000 Bob", "B: quit", "A: play 9000 Alice",
                       "A: play 13000 Ann", "A: quit"}
        << QStringList{"9000 Alice", "10000 Rovuve", "11000 Bob", "12000 Rovuve", "13000 Ann"} << 0;
    // Every name entry saves; no game may come twice, and Ben's is beaten
    // out by the time he saves it.
    QTest::newRow("several saves each, in turn")
        << QStringList{"A: start", "B: start", "A: play 9000 Alice", "B: play 8000 Bob", "A: play 8500 Ann",
                       "B: play 15000 Ben", "A: quit", "B: quit"}
        << QStringList{"8000 Bob", "8500 Ann", "9000 Alice", "10000 Rovuve", "12000 Rovuve"} << 0;
}

void TestRecords::twoCopies()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, table);
    QFETCH(int, lastLevel);

    std::map<char, std::unique_ptr<Copy>> copies;
    runCopies(steps, copies);
    if (QTest::currentTestFailed())
        return;
    for (const auto &[id, copy] : copies) {
        QCOMPARE(copy->process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(copy->process.exitCode(), 0);
    }
    std::int32_t stored = -1;
    QCOMPARE(storedEasyTable(stored), table);
    if (lastLevel >= 0)
        QCOMPARE(stored, lastLevel);
    else
        QVERIFY(stored == 0 || stored == 1);
}

void TestRecords::signalEndsRunWithSave_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("cleanExit");
    QTest::addColumn<QStringList>("table");
    QTest::addColumn<int>("lastLevel");

    const QStringList namingKi{"9000 Al", "9500 Ki", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve"};
    const QStringList playedAl{"9000 Al", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve", "16000 Rovuve"};
    // The name typed so far is the name when the run ends in the entry.
    QTest::newRow("SIGTERM during a name entry")
        << QStringList{"A: start", "A: play 9000 Al", "A: name 9500 Ki", "A: kill 15"} << true << namingKi << 0;
    QTest::newRow("SIGHUP during a name entry")
        << QStringList{"A: start", "A: play 9000 Al", "A: name 9500 Ki", "A: kill 1"} << true << namingKi << 0;
    // The level is saved only at exit.
    QTest::newRow("SIGINT after a level change")
        << QStringList{"A: start", "A: play 9000 Al", "A: level 3", "A: kill 2"} << true << playedAl << 3;
    // A kill nobody can answer still finds the game saved at its name entry.
    QTest::newRow("SIGKILL after a placed game")
        << QStringList{"A: start", "A: play 9000 Al", "A: level 3", "A: kill 9"} << false << playedAl << 0;
}

void TestRecords::signalEndsRunWithSave()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, cleanExit);
    QFETCH(QStringList, table);
    QFETCH(int, lastLevel);

    std::map<char, std::unique_ptr<Copy>> copies;
    runCopies(steps, copies);
    if (QTest::currentTestFailed())
        return;
    const QProcess &process = copies.at('A')->process;
    QCOMPARE(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, cleanExit);
    std::int32_t stored = -1;
    QCOMPARE(storedEasyTable(stored), table);
    QCOMPARE(stored, lastLevel);
}

void TestRecords::programSavesOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
    QTest::newRow("SIGINT") << SIGINT;
}

// The program itself: a signal that comes as soon as it is caught, before the
// window is even up, still ends the run through the save at exit.
void TestRecords::programSavesOnSignal()
{
    QFETCH(int, signalNumber);

    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    program.setStandardErrorFile(QProcess::nullDevice());
    program.start(QStringLiteral(MOXA_PROGRAM), QStringList());
    QVERIFY(program.waitForStarted());
    // The kernel tells when the program has taken the signal over.
    const auto catches = [&program, signalNumber] {
        QFile status(QStringLiteral("/proc/%1/status").arg(program.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("SigCgt:"))
                return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signalNumber - 1) & 1) != 0;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(catches(), 20000);
    QCOMPARE(::kill(pid_t(program.processId()), signalNumber), 0);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(storedValueCount(storeBytes()), kFullStoreValueCount);
}

// Another copy saving for longer than a start-up waits: the run starts with
// the defaults, and its games go in with the first save that gets the store,
// the stored settings kept.
void TestRecords::lockHeldAtStart()
{
    {
        RegIniFile store{QLatin1String(kStoreBaseKey)};
        const PlacedGame other{0, 8000, 70, StoredText::fromBytes("Other")};
        saveMerged(store, {false, 2}, std::span(&other, 1));
        store.close();
    }
    FakeClock clock;
    auto lock = std::make_unique<HeldLock>(home->storeFile());
    QVERIFY(lock->held);
    TfrmMBMain w;
    QCOMPARE(boxes->shown.size(), std::size_t(1));
    QCOMPARE(boxes->shown[0].flags, platform::MB_OK | platform::MB_ICONERROR);
    QVERIFY(boxes->shown[0].text.contains(home->storeFile()));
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
    QVERIFY(QDir().mkpath(home->storeFile()));
    {
        TfrmMBMain w;
        QCOMPARE(boxes->shown.size(), std::size_t(1));
        playOneChallenge(w, clock, 9000, QStringLiteral("Al"));
        QCOMPARE(boxes->shown.size(), std::size_t(3)); // the score, then the save's error
        QCOMPARE(boxes->shown[2].flags, platform::MB_OK | platform::MB_ICONERROR);
        QVERIFY(boxes->shown[2].text.contains(home->storeFile()));
        QVERIFY(QDir(home->storeFile()).removeRecursively());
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
    const QString folder = QFileInfo(home->storeFile()).absolutePath();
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
    QVERIFY(boxes->shown[2].text.contains(home->storeFile()));
    for (const auto &box : boxes->shown)
        QVERIFY(box.text != QStringLiteral("レジストリ情報を削除しました。"));
    QVERIFY(leftUnsaved);
    QVERIFY(QFile::remove(folder));
    QVERIFY(QDir().rename(aside, folder));
    QCOMPARE(storeBytes(), before);
}

void TestRecords::copyHeldInsideItsSave_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<long>("number");
    QTest::newRow("held in fdatasync") << QStringLiteral("fdatasync") << long(SYS_fdatasync);
    QTest::newRow("held just before its rename") << QStringLiteral("renameat2") << long(SYS_renameat2);
}

// Copy A is held inside its save (stopped by strace); copy B sees it stopped
// and takes the lock over and saves. When A goes on, it must not put back what
// it read over B's save: both games are kept.
void TestRecords::copyHeldInsideItsSave()
{
    QFETCH(QString, call);
    QFETCH(long, number);
    {
        RegIniFile store{QLatin1String(kStoreBaseKey)};
        store.close();
    }
    Copy a({QStringLiteral("-e"), QStringLiteral("inject=%1:delay_enter=8s:when=1").arg(call)});
    Copy b;
    QCOMPARE(a.nextLine(), QByteArray("ready"));
    QCOMPARE(b.nextLine(), QByteArray("ready"));
    a.send("play 9000 Alice");
    QTRY_VERIFY_WITH_TIMEOUT(a.inSystemCall(number), 20000);
    b.send("play 9500 Bob");
    // B waits, with its note, until it has seen A stopped long enough.
    QByteArray answer = b.nextLine();
    if (answer == "note")
        answer = b.nextLine();
    QCOMPARE(answer, QByteArray("played"));
    QVERIFY2(a.inSystemCall(number), "the copy was let go before the other had saved");
    QCOMPARE(a.nextLine(), QByteArray("played"));
    a.send("quit");
    b.send("quit");
    QVERIFY(a.finished());
    QVERIFY(b.finished());
    QCOMPARE(a.process.exitCode(), 0);
    QCOMPARE(b.process.exitCode(), 0);
    std::int32_t lastLevel = -1;
    QCOMPARE(storedEasyTable(lastLevel),
             (QStringList{"9000 Alice", "9500 Bob", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve"}));
    QVERIFY(tempFilesBeside(home->storeFile()).isEmpty());
}

// A kill between naming the new file and renaming it into place leaves a
// whole save beside the store: the next copy takes its games in at start
// and removes it.
void TestRecords::saveLeftByAKill()
{
    {
        RegIniFile store{QLatin1String(kStoreBaseKey)};
        const PlacedGame other{0, 9500, 70, StoredText::fromBytes("Other")};
        saveMerged(store, {true, 0}, std::span(&other, 1));
        store.close();
    }
    {
        Copy a({QStringLiteral("-e"), QStringLiteral("inject=renameat2:delay_enter=60s:when=1")});
        QCOMPARE(a.nextLine(), QByteArray("ready"));
        a.send("play 9000 Alice");
        QTRY_VERIFY_WITH_TIMEOUT(a.inSystemCall(SYS_renameat2), 20000);
        QVERIFY(a.killedUnderTrace());
    }
    QCOMPARE(tempFilesBeside(home->storeFile()).size(), 1);
    std::int32_t lastLevel = -1;
    QCOMPARE(storedEasyTable(lastLevel).value(0), QStringLiteral("9500 Other"));

    Copy b;
    QCOMPARE(b.nextLine(), QByteArray("ready"));
    QVERIFY(tempFilesBeside(home->storeFile()).isEmpty());
    QCOMPARE(storedEasyTable(lastLevel),
             (QStringList{"9000 Alice", "9500 Other", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve"}));
    b.send("play 9200 Bob");
    QCOMPARE(b.nextLine(), QByteArray("played"));
    b.send("quit");
    QVERIFY(b.finished());
    QCOMPARE(storedEasyTable(lastLevel),
             (QStringList{"9000 Alice", "9200 Bob", "9500 Other", "10000 Rovuve", "12000 Rovuve"}));
}

void TestRecords::leftoverTablesMerged_data()
{
    QTest::addColumn<QStringList>("ours");
    QTest::addColumn<QStringList>("theirs");
    QTest::addColumn<QStringList>("merged");

    const QStringList defaults{"10000 Rovuve", "12000 Rovuve", "14000 Rovuve", "16000 Rovuve", "18000 Rovuve"};
    QTest::newRow("the same table") << defaults << defaults << defaults;
    QTest::newRow("a game only they hold")
        << defaults << QStringList{"9000 Al", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve", "16000 Rovuve"}
        << QStringList{"9000 Al", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve", "16000 Rovuve"};
    QTest::newRow("a game each")
        << QStringList{"9500 Bo", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve", "16000 Rovuve"}
        << QStringList{"9000 Al", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve", "16000 Rovuve"}
        << QStringList{"9000 Al", "9500 Bo", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve"};
    QTest::newRow("theirs older than ours")
        << QStringList{"8000 Cy", "9000 Al", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve"}
        << QStringList{"9000 Al", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve", "16000 Rovuve"}
        << QStringList{"8000 Cy", "9000 Al", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve"};
    QTest::newRow("the same game twice, as they hold it")
        << defaults << QStringList{"9000 Al", "9000 Al", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve"}
        << QStringList{"9000 Al", "9000 Al", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve"};
    QTest::newRow("a tie goes below")
        << QStringList{"9000 Bo", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve", "16000 Rovuve"}
        << QStringList{"9000 Al", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve", "16000 Rovuve"}
        << QStringList{"9000 Bo", "9000 Al", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve"};
}

// A save left beside the store is taken in game by game: nothing both hold
// comes twice, nothing either holds is lost while it makes the table.
void TestRecords::leftoverTablesMerged()
{
    QFETCH(QStringList, ours);
    QFETCH(QStringList, theirs);
    QFETCH(QStringList, merged);

    const auto table = [](const QStringList &rows) {
        HighScoreTable tables;
        for (HighScoreRow &row : tables)
            row = defaultHighScoreRow();
        for (int rank = 0; rank < kRankCount; ++rank)
            tables[1][rank] = {rows[rank].section(QLatin1Char(' '), 0, 0).toInt(),
                               StoredText::fromText(rows[rank].section(QLatin1Char(' '), 1)), 50};
        return tables;
    };
    HighScoreTable tables = table(ours);
    mergeTables(tables, table(theirs));
    QStringList rows;
    for (const shighScore &entry : tables[1])
        rows << QString::number(entry.time) + QLatin1Char(' ') + entry.name.text();
    QCOMPARE(rows, merged);
    // The other levels' tables keep their defaults.
    const std::int32_t defaultTimes[kRankCount] = {10000, 12000, 14000, 16000, 18000};
    for (int rank = 0; rank < kRankCount; ++rank)
        QCOMPARE(tables[0][rank].time, defaultTimes[rank]);
}

void TestRecords::exitSaveBlocked_data()
{
    QTest::addColumn<bool>("letGo");
    QTest::newRow("the other copy keeps the store") << false;
    QTest::newRow("the other copy lets go during the wait") << true;
}

// SIGTERM's save at exit finds another copy holding the store: it waits
// longer than a name entry's save, with a note, and when it still cannot
// save the player chooses; leaving unsaved is no success.
void TestRecords::exitSaveBlocked()
{
    QFETCH(bool, letGo);
    {
        RegIniFile store{QLatin1String(kStoreBaseKey)};
        store.close();
    }
    Copy a;
    QCOMPARE(a.nextLine(), QByteArray("ready"));
    a.send("waits 1000 6000");
    QCOMPARE(a.nextLine(), QByteArray("ok"));
    HeldLock lock(home->storeFile());
    QVERIFY(lock.held);
    a.send("play 9000 Al");
    QCOMPARE(a.nextLine(), QByteArray("note"));
    QCOMPARE(a.nextLine(), QByteArray("error"));
    QCOMPARE(a.nextLine(), QByteArray("played"));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::kill(pid_t(a.process.processId()), SIGTERM), 0);
    QCOMPARE(a.nextLine(), QByteArray("note"));
    std::int32_t lastLevel = -1;
    if (letGo) {
        lock.release();
        QVERIFY(a.finished());
        QCOMPARE(a.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(a.process.exitCode(), 0);
        QCOMPARE(storedEasyTable(lastLevel).value(0), QStringLiteral("9000 Al"));
        return;
    }
    QCOMPARE(a.nextLine(), QByteArray("question"));
    QVERIFY2(clock.elapsed() >= 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(a.finished());
    QCOMPARE(a.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(a.process.exitCode(), 1);
    lock.release();
    QCOMPARE(storedEasyTable(lastLevel).value(0), QStringLiteral("10000 Rovuve"));
}

void TestRecords::twoCloseSignals_data()
{
    QTest::addColumn<int>("gapMicroseconds");
    QTest::newRow("0.5 ms apart") << 500;
    QTest::newRow("2 ms apart") << 2000;
    QTest::newRow("at once") << 0;
}

// A second SIGTERM right after the first, while the name box is open, waits
// for the save at exit: both games are kept, the typed name included.
void TestRecords::twoCloseSignals()
{
    QFETCH(int, gapMicroseconds);
    std::map<char, std::unique_ptr<Copy>> copies;
    runCopies({"A: start", "A: play 9000 Al", "A: name 9500 Ki"}, copies);
    if (QTest::currentTestFailed())
        return;
    Copy &a = *copies.at('A');
    const auto pid = pid_t(a.process.processId());
    QCOMPARE(::kill(pid, SIGTERM), 0);
    if (gapMicroseconds > 0)
        usleep(useconds_t(gapMicroseconds));
    QCOMPARE(::kill(pid, SIGTERM), 0);
    QVERIFY(a.finished());
    // The second signal ends the program once the save is made.
    QVERIFY(a.process.exitStatus() == QProcess::CrashExit || a.process.exitCode() == 0);
    std::int32_t lastLevel = -1;
    QCOMPARE(storedEasyTable(lastLevel),
             (QStringList{"9000 Al", "9500 Ki", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve"}));
}

QTEST_MAIN(TestRecords)
#include "tst_records.moc"
