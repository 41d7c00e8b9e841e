// The records kept by copies of the game at once, each in a process of its
// own on the same store: games saved side by side, signals that end a run,
// a copy held or killed inside its save, and what it leaves beside the store.

#include "gamefixture.h"
#include "storecopies.h"
#include "wrappedprocess.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>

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
    // A copy stopped or held under strace goes too: left behind, it would
    // keep the test's output open.
    ~Copy()
    {
        if (process.state() != QProcess::NotRunning) {
            if (const pid_t pid = gamePid(); pid > 0)
                ::kill(pid, SIGKILL);
            process.kill();
            process.waitForFinished();
        }
    }
    Copy(const Copy &) = delete;
    Copy &operator=(const Copy &) = delete;

    void send(const QByteArray &command) { process.write(command + '\n'); }

    // The copy's next line, or an empty one when it has none within the time.
    QByteArray nextLine() { return nextLineOf(process); }
    // The next line but the information boxes it tells of, which go to infos.
    QByteArray answer()
    {
        for (;;) {
            const QByteArray line = nextLine();
            if (!line.startsWith("info "))
                return line;
            infos.append(QString::fromUtf8(line.mid(5)));
        }
    }
    QStringList infos;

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
                QVERIFY2(copy.answer() == answer->second, qPrintable(step));
            else
                QVERIFY2(copy.finished(), qPrintable(step));
        }
    }
}

// The files beside the store but its lock: what is kept aside, or left.
QStringList filesBeside(const QString &store)
{
    const QFileInfo info(store);
    QStringList found = QDir(info.absolutePath()).entryList(QDir::Files | QDir::Hidden);
    found.removeAll(info.fileName());
    found.removeAll(info.fileName() + QStringLiteral(".lock"));
    return found;
}

} // namespace

class TestRecordsCopies : public QObject, private RecordsFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { setUpApplication(); }
    void init() { freshHome(); }
    void cleanup() { leaveHome(); }

    void copiesOnOneStore_data();
    void copiesOnOneStore();
    void programSavesOnSignal_data();
    void programSavesOnSignal();
    void copyHeldInsideItsSave_data();
    void copyHeldInsideItsSave();
    void stoppedCopyHoldsTheStore();
    void leftoverTablesMerged_data();
    void leftoverTablesMerged();
    void exitSaveBlocked_data();
    void exitSaveBlocked();
    void twoCloseSignals_data();
    void twoCloseSignals();
};

// Copies of the game on one store, played and ended step by step ("A: play
// 9000 Alice": copy A plays a game of 9000 ms and names it Alice), and the
// easy level's table and the level stored when all have ended. A copy ended
// by a signal it can answer still ends cleanly.
void TestRecordsCopies::copiesOnOneStore_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("table");
    QTest::addColumn<int>("lastLevel");
    QTest::addColumn<bool>("cleanExits");

    // Only B changes the level: A, which changed none, never writes its own
    // over B's, whoever leaves last.
    const QStringList bothPlay{"A: start", "B: start", "A: play 9000 Alice", "B: play 9500 Bob", "B: level 1"};
    const QStringList bothKept{"9000 Alice", "9500 Bob", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve"};
    QTest::newRow("first to start leaves first") << bothPlay + QStringList{"A: quit", "B: quit"} << bothKept << 1 << true;
    QTest::newRow("last to start leaves first") << bothPlay + QStringList{"B: quit", "A: quit"} << bothKept << 1 << true;
    QTest::newRow("both leave at once") << bothPlay + QStringList{"AB: quit"} << bothKept << 1 << true;
    QTest::newRow("both change it, the last to leave wins")
        << QStringList{"A: start", "B: start", "A: level 2", "B: level 1", "B: quit", "A: quit"}
        << QStringList{"10000 Rovuve", "12000 Rovuve", "14000 Rovuve", "16000 Rovuve", "18000 Rovuve"} << 2 << true;
    QTest::newRow("one plays after the other has left")
        << QStringList{"A: start", "B: start", "B: play 11000 Bob", "B: quit", "A: play 9000 Alice",
                       "A: play 13000 Ann", "A: quit"}
        << QStringList{"9000 Alice", "10000 Rovuve", "11000 Bob", "12000 Rovuve", "13000 Ann"} << 0 << true;
    // Every name entry saves; no game may come twice, and Ben's is beaten
    // out by the time he saves it.
    QTest::newRow("several saves each, in turn")
        << QStringList{"A: start", "B: start", "A: play 9000 Alice", "B: play 8000 Bob", "A: play 8500 Ann",
                       "B: play 15000 Ben", "A: quit", "B: quit"}
        << QStringList{"8000 Bob", "8500 Ann", "9000 Alice", "10000 Rovuve", "12000 Rovuve"} << 0 << true;
    // The same with names code page 932 lacks, so that every save is in
    // regedit's UTF-16 form, marks and all.
    QTest::newRow("several saves each, in turn, in UTF-16")
        << QStringList{"A: start", "B: start", "A: play 9000 J\u00FCrgen", "B: play 8000 Zo\u00EB",
                       "A: play 8500 \u00C5sa", "B: play 15000 Ben", "A: quit", "B: quit"}
        << QStringList{"8000 Zo\u00EB", "8500 \u00C5sa", "9000 J\u00FCrgen", "10000 Rovuve", "12000 Rovuve"} << 0
        << true;

    const QStringList namingKi{"9000 Al", "9500 Ki", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve"};
    const QStringList playedAl{"9000 Al", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve", "16000 Rovuve"};
    // The name typed so far is the name when the run ends in the entry.
    QTest::newRow("SIGTERM during a name entry")
        << QStringList{"A: start", "A: play 9000 Al", "A: name 9500 Ki", "A: kill 15"} << namingKi << 0 << true;
    QTest::newRow("SIGHUP during a name entry")
        << QStringList{"A: start", "A: play 9000 Al", "A: name 9500 Ki", "A: kill 1"} << namingKi << 0 << true;
    // The level is saved only at exit.
    QTest::newRow("SIGINT after a level change")
        << QStringList{"A: start", "A: play 9000 Al", "A: level 3", "A: kill 2"} << playedAl << 3 << true;
    // A kill nobody can answer still finds the game saved at its name entry.
    QTest::newRow("SIGKILL after a placed game")
        << QStringList{"A: start", "A: play 9000 Al", "A: level 3", "A: kill 9"} << playedAl << 0 << false;
}

void TestRecordsCopies::copiesOnOneStore()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, table);
    QFETCH(int, lastLevel);
    QFETCH(bool, cleanExits);

    std::map<char, std::unique_ptr<Copy>> copies;
    runCopies(steps, copies);
    if (QTest::currentTestFailed())
        return;
    for (const auto &[id, copy] : copies) {
        const QProcess &process = copy->process;
        QCOMPARE(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, cleanExits);
    }
    checkStored(table, lastLevel);
}

void TestRecordsCopies::programSavesOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
    QTest::newRow("SIGINT") << SIGINT;
}

// The program itself: a signal that comes as soon as it is caught, before the
// window is even up, still ends the run through the save at exit.
void TestRecordsCopies::programSavesOnSignal()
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

void TestRecordsCopies::copyHeldInsideItsSave_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<long>("number");
    QTest::newRow("held in fsync") << QStringLiteral("fsync") << long(SYS_fsync);
    QTest::newRow("held just before its rename") << QStringLiteral("rename") << long(SYS_rename);
}

// Copy A is held inside its save (stopped by strace), the store's lock in
// its hands. A live holder is never taken over: B keeps its game aside and
// says who holds the store. When A goes on, both games are in, and the next
// start takes B's in once.
void TestRecordsCopies::copyHeldInsideItsSave()
{
    QFETCH(QString, call);
    QFETCH(long, number);
    {
        RegIniFile store{QLatin1String(kStoreBaseKey)};
        store.close();
    }
    // Held long enough for B to give up on the store (one second) and keep
    // its game aside, with room for the machine's pauses.
    Copy a({QStringLiteral("-e"), QStringLiteral("inject=%1:delay_enter=5s:when=1").arg(call)});
    Copy b;
    QCOMPARE(a.nextLine(), QByteArray("ready"));
    QCOMPARE(b.nextLine(), QByteArray("ready"));
    a.send("play 9000 Alice");
    QTRY_VERIFY_WITH_TIMEOUT(a.inSystemCall(number), 20000);
    b.send("play 9500 Bob");
    QCOMPARE(b.answer(), QByteArray("played"));
    QVERIFY2(a.inSystemCall(number), "the copy was let go before the other had given up");
    const QString holder = japanese("process %1, stopped where it is").arg(a.gamePid());
    QVERIFY2(std::any_of(b.infos.cbegin(), b.infos.cend(), [&](const QString &text) { return text.contains(holder); }),
             qPrintable(b.infos.join(u'\n')));
    std::int32_t lastLevel = -1;
    QCOMPARE(a.answer(), QByteArray("played"));
    QCOMPARE(storedEasyTable(lastLevel).value(0), QStringLiteral("9000 Alice"));
    QCOMPARE(filesBeside(m_home->storeFile()).size(), 1);
    a.send("quit");
    b.send("quit");
    QVERIFY(a.finished());
    QVERIFY(b.finished());
    QCOMPARE(a.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(a.process.exitCode(), 0);
    QCOMPARE(b.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(b.process.exitCode(), 0);
    const QStringList both{"9000 Alice", "9500 Bob", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve"};
    for (int start = 1; start <= 2; ++start) {
        Copy next;
        QCOMPARE(next.answer(), QByteArray("ready"));
        next.send("quit");
        QVERIFY(next.finished());
        QCOMPARE(storedEasyTable(lastLevel), both);
        QVERIFY(filesBeside(m_home->storeFile()).isEmpty());
    }
}

// A copy stopped (SIGSTOP) while it holds the store: the other copy's game
// is kept aside, never written over the stopped one's store, and goes in
// once the stopped copy has been killed.
void TestRecordsCopies::stoppedCopyHoldsTheStore()
{
    {
        RegIniFile store{QLatin1String(kStoreBaseKey)};
        store.close();
    }
    // Held in its save's first step once the lock is its own (the first
    // was its start's), then stopped.
    Copy a({QStringLiteral("-e"), QStringLiteral("inject=ftruncate:delay_enter=60s:when=2")});
    Copy b;
    QCOMPARE(a.nextLine(), QByteArray("ready"));
    QCOMPARE(b.answer(), QByteArray("ready"));
    a.send("play 9000 Alice");
    QTRY_VERIFY_WITH_TIMEOUT(a.inSystemCall(SYS_ftruncate), 20000);
    QCOMPARE(::kill(a.gamePid(), SIGSTOP), 0);
    b.send("play 9500 Bob");
    QCOMPARE(b.answer(), QByteArray("played"));
    const QString holder = japanese("process %1, stopped where it is").arg(a.gamePid());
    QVERIFY2(std::any_of(b.infos.cbegin(), b.infos.cend(), [&](const QString &text) { return text.contains(holder); }),
             qPrintable(b.infos.join(u'\n')));
    b.send("quit");
    QVERIFY(b.finished());
    QCOMPARE(b.process.exitStatus(), QProcess::NormalExit);
    QVERIFY(a.killedUnderTrace());
    std::int32_t lastLevel = -1;
    Copy next;
    QCOMPARE(next.answer(), QByteArray("ready"));
    next.send("quit");
    QVERIFY(next.finished());
    QCOMPARE(storedEasyTable(lastLevel),
             (QStringList{"9500 Bob", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve", "16000 Rovuve"}));
    QVERIFY(filesBeside(m_home->storeFile()).isEmpty());
}

void TestRecordsCopies::leftoverTablesMerged_data()
{
    QTest::addColumn<QStringList>("ours");
    QTest::addColumn<QStringList>("theirs");
    QTest::addColumn<QStringList>("merged");

    // The games given, then the defaults below them, five in all.
    const auto top = [](QStringList games) {
        for (const char *entry : {"10000 Rovuve", "12000 Rovuve", "14000 Rovuve", "16000 Rovuve", "18000 Rovuve"})
            games << QLatin1String(entry);
        return games.mid(0, kRankCount);
    };
    QTest::newRow("the same table") << top({}) << top({}) << top({});
    QTest::newRow("a game only they hold") << top({}) << top({"9000 Al"}) << top({"9000 Al"});
    QTest::newRow("a game each") << top({"9500 Bo"}) << top({"9000 Al"}) << top({"9000 Al", "9500 Bo"});
    QTest::newRow("theirs older than ours")
        << top({"8000 Cy", "9000 Al"}) << top({"9000 Al"}) << top({"8000 Cy", "9000 Al"});
    QTest::newRow("the same game twice, as they hold it")
        << top({}) << top({"9000 Al", "9000 Al"}) << top({"9000 Al", "9000 Al"});
    QTest::newRow("a tie goes below") << top({"9000 Bo"}) << top({"9000 Al"}) << top({"9000 Bo", "9000 Al"});
    // Named games carry identities ("#n"): alike is not the same.
    QTest::newRow("the same named game, by its identity")
        << top({"9000 Al #1"}) << top({"8000 Cy #2", "9000 Al #1"}) << top({"8000 Cy", "9000 Al"});
    QTest::newRow("two named games alike, each its own")
        << top({"9000 Al #1"}) << top({"9000 Al #2"}) << top({"9000 Al", "9000 Al"});
}

// A save left beside the store is taken in game by game: nothing both hold
// comes twice, nothing either holds is lost while it makes the table.
void TestRecordsCopies::leftoverTablesMerged()
{
    QFETCH(QStringList, ours);
    QFETCH(QStringList, theirs);
    QFETCH(QStringList, merged);

    const auto table = [](const QStringList &rows) {
        HighScoreTable tables;
        for (HighScoreRow &row : tables)
            row = defaultHighScoreRow();
        for (int rank = 0; rank < kRankCount; ++rank) {
            const QStringList words = rows[rank].split(QLatin1Char(' '));
            tables[1][rank] = {words[0].toInt(), StoredText::fromText(words[1]), 50,
                               words.value(2).mid(1).toULongLong()};
        }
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

void TestRecordsCopies::exitSaveBlocked_data()
{
    QTest::addColumn<bool>("letGo");
    QTest::newRow("the other copy keeps the store") << false;
    QTest::newRow("the other copy lets go while it waits") << true;
}

// SIGTERM's save at exit finds another process holding the store: it waits
// no longer than any save and asks nothing; the run's game is kept aside
// and goes in at the next start, once.
void TestRecordsCopies::exitSaveBlocked()
{
    QFETCH(bool, letGo);
    {
        RegIniFile store{QLatin1String(kStoreBaseKey)};
        store.close();
    }
    std::map<char, std::unique_ptr<Copy>> copies;
    runCopies({"A: start", "A: name 9000 Al"}, copies);
    if (QTest::currentTestFailed())
        return;
    Copy &a = *copies.at('A');
    HeldLock lock(m_home->storeFile());
    QVERIFY(lock.held);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::kill(a.gamePid(), SIGTERM), 0);
    if (letGo) {
        // Let go once the copy is seen waiting between two tries.
        QTRY_VERIFY_WITH_TIMEOUT(a.inSystemCall(SYS_clock_nanosleep), 20000);
        lock.release();
    }
    QVERIFY(a.finished());
    QCOMPARE(a.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(a.process.exitCode(), 0);
    // One second of waiting, and room for two of the machine's pauses.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!a.process.readAllStandardOutput().contains("question"));
    lock.release();
    std::int32_t lastLevel = -1;
    QCOMPARE(filesBeside(m_home->storeFile()).size(), letGo ? 0 : 1);
    for (int start = 1; start <= 2; ++start) {
        Copy next;
        QCOMPARE(next.answer(), QByteArray("ready"));
        next.send("quit");
        QVERIFY(next.finished());
        QCOMPARE(storedEasyTable(lastLevel),
                 (QStringList{"9000 Al", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve", "16000 Rovuve"}));
        QVERIFY(filesBeside(m_home->storeFile()).isEmpty());
    }
}

void TestRecordsCopies::twoCloseSignals_data()
{
    QTest::addColumn<int>("gapMicroseconds");
    QTest::newRow("0.5 ms apart") << 500;
    QTest::newRow("2 ms apart") << 2000;
    QTest::newRow("at once") << 0;
}

// A second SIGTERM right after the first, while the name box is open, does
// not cut the save at exit short: the run ends as with one, both games
// kept, the typed name included.
void TestRecordsCopies::twoCloseSignals()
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
    QCOMPARE(a.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(a.process.exitCode(), 0);
    std::int32_t lastLevel = -1;
    QCOMPARE(storedEasyTable(lastLevel),
             (QStringList{"9000 Al", "9500 Ki", "10000 Rovuve", "12000 Rovuve", "14000 Rovuve"}));
}

QTEST_MAIN(TestRecordsCopies)
#include "tst_records_copies.moc"
