// The save at exit, watched from outside the real program on a private X
// server: a run that leaves the store as it found it must not lock, write or
// sync anything when it ends; a run with something new to keep saves as ever.
// The program's file calls, and its connections to the X server, are seen
// through strace.

#include "Fmbmain.h"
#include "recordstore.h"
#include "regstore.h"
#include "storefixture.h"
#include "storelock.h"
#include "testsupport.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <memory>

#include <sys/stat.h>

namespace {

// What the exit does with the store.
enum ExitStep { Untouched, Written };

constexpr int kWaitMs = 30000;

// The store exactly as a save writes it: the default tables and settings.
QByteArray storeAsSaved()
{
    {
        RegIniFile store{QLatin1String(kStoreBaseKey)};
        HighScoreTable tables;
        tables.fill(defaultHighScoreRow());
        for (const SettingValue &value : kSettingValues)
            writeSetting(store, value, StoredSettings{true, 0});
        saveRecords(store, tables);
        store.close();
    }
    QFile file(RegIniFile::storePath());
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no store written");
    return file.readAll();
}

// What strace saw the program do to the store: how often it took the lock,
// and what it did after taking it the last time.
struct FileCalls {
    int lockOpened = 0;
    int storeReplaced = 0;
    int synced = 0;
};

FileCalls fileCalls(const QString &log)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no strace log");
    FileCalls calls;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (line.contains("openat(") && line.contains("registry.reg.lock\"")) {
            ++calls.lockOpened;
            calls.storeReplaced = calls.synced = 0;
        } else if ((line.contains("rename") || line.contains("linkat(")) && line.contains("registry.reg\"")
                   && line.trimmed().endsWith("= 0")) {
            ++calls.storeReplaced;
        } else if (line.contains("fsync(") || line.contains("fdatasync(")) {
            ++calls.synced;
        }
    }
    return calls;
}

// How many connections to the X server strace saw the program open.
int xConnections(const QString &log)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no strace log");
    int connections = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        connections += line.contains("connect(") && line.contains("X11-unix");
    }
    return connections;
}

// The processes a process has started, as "pid pid ...".
QByteArray readChildren(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Stamp {
    ino_t inode = 0;
    timespec modified{};
};

// The store before a run, once the run has loaded it, and after the run.
struct Stamps {
    Stamp before;
    Stamp loaded;
    Stamp after;
};

Stamp stampOf(const QString &path)
{
    struct stat st {};
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {st.st_ino, st.st_mtim};
}

} // namespace

class TestExitSave : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void exitSave_data();
    void exitSave();
    void settingsChosenDuringRun_data();
    void settingsChosenDuringRun();

private:
    void storeWith(const QString &storePath, QByteArray text, const QByteArray &from, const QByteArray &to);
    void startWatched(QProcess &program, const QTemporaryDir &logs);
    void endRun(QProcess &program, bool byExitKey);
    void checkExitStep(const QString &log, ExitStep exitStep, const Stamps &stamps, bool changedMidRun);
};

void TestExitSave::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server (run through with-xvfb)");
    QProcess probe;
    probe.start(QStringLiteral("strace"), {QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("true")});
    QVERIFY2(probe.waitForFinished(kWaitMs) && probe.exitCode() == 0, "strace (Debian package strace) did not run");
}

void TestExitSave::exitSave_data()
{
    QTest::addColumn<QByteArray>("from");       // the store's text before the run; empty for none
    QTest::addColumn<QByteArray>("to");         // replacing that text in it
    QTest::addColumn<bool>("changedMidRun");    // another copy writes it while the game runs
    QTest::addColumn<int>("exitStep");          // what the exit does with the store
    QTest::addColumn<QByteArray>("expected");   // held by the store after the run
    QTest::addColumn<bool>("byExitKey");        // Ctrl+X typed through XTEST, else SIGTERM

    QTest::newRow("first run") << QByteArray() << QByteArray() << false << int(Written)
                               << QByteArray("\"Name5\"=\"Rovuve\"") << false;
    QTest::newRow("as a save leaves it") << QByteArray("REGEDIT4") << QByteArray("REGEDIT4") << false << int(Untouched)
                                         << QByteArray("\"Sound\"=\"1\"") << false;
    QTest::newRow("as a save leaves it, Ctrl+X") << QByteArray("REGEDIT4") << QByteArray("REGEDIT4") << false
                                                 << int(Untouched) << QByteArray("\"Sound\"=\"1\"") << true;
    // "2" reads as on, and the run changed nothing: the player's text stays.
    QTest::newRow("sound stored as 2") << QByteArray("\"Sound\"=\"1\"") << QByteArray("\"Sound\"=\"2\"") << false
                                       << int(Untouched) << QByteArray("\"Sound\"=\"2\"") << false;
    QTest::newRow("level out of range, Ctrl+X") << QByteArray("\"LastDifficulty\"=\"0\"")
                                                << QByteArray("\"LastDifficulty\"=\"7\"") << false << int(Written)
                                                << QByteArray("\"LastDifficulty\"=\"0\"") << true;
    QTest::newRow("a name missing") << QByteArray("\"Name3\"=\"Rovuve\"\r\n") << QByteArray() << false
                                    << int(Written) << QByteArray("\"Name3\"=\"Rovuve\"") << false;
    // This run changed no setting: the other copy's level stays, and the
    // exit does not even look.
    QTest::newRow("another copy's level") << QByteArray("\"LastDifficulty\"=\"0\"")
                                          << QByteArray("\"LastDifficulty\"=\"1\"") << true << int(Untouched)
                                          << QByteArray("\"LastDifficulty\"=\"1\"") << false;
}

void TestExitSave::exitSave()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(bool, changedMidRun);
    QFETCH(int, exitStep);
    QFETCH(QByteArray, expected);
    QFETCH(bool, byExitKey);

    ScopedConfigHome home;
    const QString storePath = home.storeFile();
    QByteArray asSaved;
    if (!from.isEmpty()) {
        asSaved = storeAsSaved();
        if (!changedMidRun) {
            storeWith(storePath, asSaved, from, to);
            if (QTest::currentTestFailed())
                return;
        }
    }
    const Stamp before = stampOf(storePath);

    QTemporaryDir logs;
    const QString log = logs.filePath(QStringLiteral("strace.log"));
    QProcess program;
    startWatched(program, logs);
    if (QTest::currentTestFailed())
        return;

    if (changedMidRun) {
        QSaveFile file(storePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(asSaved).replace(from, to));
        QVERIFY(file.commit());
    }
    const Stamp loaded = stampOf(storePath);

    endRun(program, byExitKey);
    if (QTest::currentTestFailed())
        return;

    checkExitStep(log, ExitStep(exitStep), {before, loaded, stampOf(storePath)}, changedMidRun);
    if (QTest::currentTestFailed())
        return;
    QFile store(storePath);
    QVERIFY(store.open(QIODevice::ReadOnly));
    const QByteArray text = store.readAll();
    QVERIFY2(text.contains(expected), text.constData());
    QCOMPARE(storedValueCount(text), kFullStoreValueCount);
}

// The store as a save wrote it, with `from` replaced by `to`.
void TestExitSave::storeWith(const QString &storePath, QByteArray text, const QByteArray &from, const QByteArray &to)
{
    QVERIFY(text.contains(from));
    text.replace(from, to);
    QFile file(storePath);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// The game started under strace, which logs its file calls and connections
// into logs, and its window shown.
void TestExitSave::startWatched(QProcess &program, const QTemporaryDir &logs)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("PULSE_SERVER"), logs.filePath(QStringLiteral("no-sound-server")));
    program.setProcessEnvironment(environment);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(QProcess::nullDevice());
    program.start(QStringLiteral("strace"),
                  {QStringLiteral("-f"), QStringLiteral("-e"),
                   QStringLiteral("trace=openat,rename,renameat,renameat2,linkat,fsync,fdatasync,connect"), QStringLiteral("-o"),
                   logs.filePath(QStringLiteral("strace.log")), QStringLiteral(MOXA_PROGRAM)});
    QVERIFY(program.waitForStarted());

    // The window shows once the store has been read.
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"),
                                             QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                             QStringLiteral("^Moxabell 2025$")});
    QVERIFY2(search.waitForFinished(kWaitMs) && search.exitCode() == 0, "the game's window did not show");
}

void TestExitSave::endRun(QProcess &program, bool byExitKey)
{
    if (byExitKey) {
        // The game takes the keyboard when it shows, with no window manager to give it.
        QProcess key;
        key.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+x")});
        QVERIFY(key.waitForFinished(kWaitMs) && key.exitCode() == 0);
    } else {
        // SIGTERM ends the run as closing the window does, with the save at exit.
        const QByteArray children = readChildren(program.processId());
        const pid_t game = static_cast<pid_t>(children.trimmed().split(' ').value(0).toLongLong());
        QVERIFY2(game > 0, children.constData());
        QCOMPARE(::kill(game, SIGTERM), 0);
    }
    QVERIFY(program.waitForFinished(kWaitMs));
    QCOMPARE(program.exitCode(), 0);
}

// What strace saw the exit do, against the store as it was before the run,
// once loaded and after the run.
void TestExitSave::checkExitStep(const QString &log, ExitStep exitStep, const Stamps &stamps, bool changedMidRun)
{
    const FileCalls calls = fileCalls(log);
    // The display's check before the toolkit starts, and the toolkit's own:
    // where no window manager runs, placing the window asks nobody else.
    QCOMPARE(xConnections(log), 2);
    if (exitStep == Written) {
        QCOMPARE(calls.lockOpened, 2); // the load's and the save's
        QCOMPARE(calls.storeReplaced, 1);
        QCOMPARE(calls.synced, 2); // the new file's, then the folder's after the rename
        QVERIFY(stamps.after.inode != stamps.loaded.inode);
    } else {
        // The load's only, and nothing after it.
        QCOMPARE(calls.lockOpened, 1);
        QCOMPARE(calls.storeReplaced, 0);
        QCOMPARE(calls.synced, 0);
        QCOMPARE(stamps.after.inode, stamps.loaded.inode);
        if (!changedMidRun) {
            QCOMPARE(stamps.after.inode, stamps.before.inode);
            QCOMPARE(stamps.after.modified.tv_sec, stamps.before.modified.tv_sec);
            QCOMPARE(stamps.after.modified.tv_nsec, stamps.before.modified.tv_nsec);
        }
    }
}

void TestExitSave::settingsChosenDuringRun_data()
{
    QTest::addColumn<QStringList>("chosen"); // menu items, in order
    QTest::addColumn<QByteArray>("saved");   // what the store holds after a save; empty for no save

    QTest::newRow("nothing") << QStringList() << QByteArray();
    QTest::newRow("sound off and on again") << QStringList{"mnuOptionSound", "mnuOptionSound"} << QByteArray();
    QTest::newRow("Tablet and back to Easy") << QStringList{"mnuLevelTablet", "mnuLevelEasy"} << QByteArray();
    QTest::newRow("English captions, not stored") << QStringList{"mnuEnglish"} << QByteArray();
    QTest::newRow("sound off") << QStringList{"mnuOptionSound"} << QByteArray("\"Sound\"=\"0\"");
    QTest::newRow("Tablet") << QStringList{"mnuLevelTablet"} << QByteArray("\"LastDifficulty\"=\"3\"");
}

// The window's own exit, in this process: the settings as they are at exit
// are what count, not whether they were touched.
void TestExitSave::settingsChosenDuringRun()
{
    QFETCH(QStringList, chosen);
    QFETCH(QByteArray, saved);

    ScopedConfigHome home;
    MessageBoxAnswerer boxes;
    storeAsSaved();
    const Stamp before = stampOf(home.storeFile());
    auto w = std::make_unique<TfrmMBMain>();
    for (const QString &item : chosen) {
        part<QAction>(*w, qPrintable(item))->trigger();
    }
    // Held as another copy would hold it: an exit that asked for it would
    // wait its while and then report the store in use.
    StoreLock otherCopy(home.storeFile());
    if (saved.isEmpty())
        QVERIFY(otherCopy.lock(std::chrono::milliseconds(0)));
    w.reset();
    QVERIFY(boxes.shown.empty());
    const Stamp after = stampOf(home.storeFile());
    QCOMPARE(after.inode != before.inode, !saved.isEmpty());
    if (saved.isEmpty()) {
        QCOMPARE(after.modified.tv_sec, before.modified.tv_sec);
        QCOMPARE(after.modified.tv_nsec, before.modified.tv_nsec);
    } else {
        QFile store(home.storeFile());
        QVERIFY(store.open(QIODevice::ReadOnly));
        QVERIFY(store.readAll().contains(saved));
    }
}

QTEST_MAIN(TestExitSave)
#include "tst_exitsave.moc"
