// The store's lock against what it meets outside a clean run: lock files
// left by killed or hung copies, things at the lock's or the store's name that
// are no file of the game's own, and each way a save is kept out.
#include "regstore.h"

#include "storefixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kHoldLock[] = "--hold-lock";

// The test binary run again as a second copy of the game that opens the
// store and keeps it until told to close it (its input ends) or killed.
int holdLock()
{
    try {
        RegIniFile store(kBase);
        std::fputs("locked\n", stdout);
        std::fflush(stdout);
        char line[64];
        while (std::fgets(line, sizeof line, stdin)) {
        }
        store.close();
    } catch (const RegistryError &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}

class LockHolder {
public:
    bool start()
    {
        m_process.setProgram(QCoreApplication::applicationFilePath());
        m_process.setArguments({QLatin1String(kHoldLock)});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        QByteArray said;
        while (!said.contains("locked\n") && m_process.waitForReadyRead(10000))
            said += m_process.readAllStandardOutput();
        return said.contains("locked\n");
    }
    qint64 pid() const { return m_process.processId(); }
    bool finish()
    {
        m_process.closeWriteChannel();
        return m_process.waitForFinished(10000) && m_process.exitCode() == 0;
    }
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    ~LockHolder()
    {
        if (m_process.state() != QProcess::NotRunning)
            kill();
    }

private:
    QProcess m_process;
};

// Whether anyone holds the kernel lock of the file at path.
bool lockedByAnyone(const QString &path)
{
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
}

enum LockState {
    Empty,
    Garbage,
    KilledOwner,
    OtherHost,
    LivePidNotHeld,
    FolderInPlace,
    HungOwner,
    LiveOwner,
    LiveOwnerOtherClock
};

} // namespace

class tst_RegStoreLocks : public QObject, private StoreFixture {
    Q_OBJECT

private slots:
    void init();
    void lockStates_data();
    void lockStates();
    void eraseLetsGoAtOnce();
    void eraseThatCannotBeWritten();
    void oddLockFiles_data();
    void oddLockFiles();
    void oddStores_data();
    void oddStores();
    void failureCauses_data();
    void failureCauses();

private:
    void leaveLock(LockState state, LockHolder &holder);
    void checkOpening(LockState state, bool taken, const std::unique_ptr<RegIniFile> &store, const QString &message,
                      qint64 waited, LockHolder &holder);
    void checkOldOwnerLetsGo(LockHolder &holder);
    void checkNothingLeftInTheWay(LockState state, RegIniFile &store);
};

void tst_RegStoreLocks::init()
{
    freshHome();
}

void tst_RegStoreLocks::lockStates_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("taken");

    QTest::newRow("empty, as a kill while taking it leaves it") << int(Empty) << true;
    QTest::newRow("garbage") << int(Garbage) << true;
    QTest::newRow("owner killed with SIGKILL") << int(KilledOwner) << true;
    QTest::newRow("from another host") << int(OtherHost) << true;
    QTest::newRow("names a live process that does not hold it") << int(LivePidNotHeld) << true;
    QTest::newRow("a folder in its place") << int(FolderInPlace) << false;
    QTest::newRow("owner stopped while holding it") << int(HungOwner) << true;
    QTest::newRow("live owner") << int(LiveOwner) << false;
    // The lock's time, as a clock ten minutes off writes it, says nothing.
    QTest::newRow("live owner, the lock's time ten minutes off") << int(LiveOwnerOtherClock) << false;
}

void tst_RegStoreLocks::lockStates()
{
    QFETCH(int, state);
    QFETCH(bool, taken);

    LockHolder holder;
    leaveLock(LockState(state), holder);
    if (QTest::currentTestFailed())
        return;

    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<RegIniFile> store;
    const QString message = registryError([&] { store = std::make_unique<RegIniFile>(kBase); });
    const qint64 waited = clock.elapsed();

    checkOpening(LockState(state), taken, store, message, waited, holder);
    if (QTest::currentTestFailed())
        return;
    if (!store)
        store = std::make_unique<RegIniFile>(kBase);
    if (state == HungOwner) {
        checkOldOwnerLetsGo(holder);
        if (QTest::currentTestFailed())
            return;
    }
    checkNothingLeftInTheWay(LockState(state), *store);
}

// The lock's file as the state leaves it, by a copy of the game where the
// state needs one.
void tst_RegStoreLocks::leaveLock(LockState state, LockHolder &holder)
{
    const QString lockPath = m_path + QStringLiteral(".lock");
    const QByteArray thisHost = QSysInfo::machineHostName().toUtf8();
    const QByteArray livePid = QByteArray::number(QCoreApplication::applicationPid());
    switch (state) {
    case Empty:
        QVERIFY(putFile(lockPath, QByteArray()));
        break;
    case Garbage:
        QVERIFY(putFile(lockPath, QByteArray("\x00\xff\x12 not a lock\n\n\n", 17)));
        break;
    case KilledOwner: {
        QVERIFY(holder.start());
        const qint64 pid = holder.pid();
        holder.kill();
        QVERIFY(fileBytes(lockPath).startsWith(QByteArray::number(pid) + '\n'));
        break;
    }
    case OtherHost:
        QVERIFY(putFile(lockPath, livePid + "\nmoxabell\nanother-" + thisHost + "\n"));
        break;
    case LivePidNotHeld:
        QVERIFY(putFile(lockPath, livePid + "\nmoxabell\n" + thisHost + "\n"));
        break;
    case FolderInPlace:
        QVERIFY(QDir().mkpath(lockPath));
        break;
    case HungOwner:
        QVERIFY(holder.start());
        QCOMPARE(::kill(pid_t(holder.pid()), SIGSTOP), 0);
        break;
    case LiveOwnerOtherClock: {
        QVERIFY(holder.start());
        const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 600, 0}};
        QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(lockPath).constData(), times, 0), 0);
        break;
    }
    case LiveOwner:
        QVERIFY(holder.start());
        break;
    }
}

// How the first open went, and what stood in the way taken out where it was
// refused, so that the store opens again.
void tst_RegStoreLocks::checkOpening(LockState state, bool taken, const std::unique_ptr<RegIniFile> &store,
                                     const QString &message, qint64 waited, LockHolder &holder)
{
    const QString lockPath = m_path + QStringLiteral(".lock");
    if (state == FolderInPlace) {
        // No lock can be taken there, and none is done without: refused at
        // once, saying what is in the way.
        QVERIFY2(message.contains(lockPath), qPrintable(message));
        QVERIFY2(waited < 3000, qPrintable(QString::number(waited)));
        QVERIFY(QDir(lockPath).removeRecursively());
    } else if (!taken) {
        QVERIFY2(message.contains(m_path), qPrintable(message));
        // The owner was given its time, then the player was told.
        QVERIFY2(waited >= 4000 && waited < 15000, qPrintable(QString::number(waited)));
        QVERIFY(holder.finish());
    } else {
        QVERIFY2(store, qPrintable(message));
        QVERIFY2(waited < 3000, qPrintable(QString::number(waited)));
    }
}

// The old owner finds it was taken over: it writes nothing, and lets go
// without taking away the lock now held.
void tst_RegStoreLocks::checkOldOwnerLetsGo(LockHolder &holder)
{
    const QByteArray before = fileBytes(m_path);
    QCOMPARE(::kill(pid_t(holder.pid()), SIGCONT), 0);
    QVERIFY(!holder.finish());
    QCOMPARE(fileBytes(m_path), before);
    QVERIFY(lockedByAnyone(m_path + QStringLiteral(".lock")));
}

void tst_RegStoreLocks::checkNothingLeftInTheWay(LockState state, RegIniFile &store)
{
    store.WriteInteger(kSettings, QStringLiteral("LastDifficulty"), 3);
    store.close();
    QVERIFY(fileBytes(m_path).contains("\"LastDifficulty\"=\"3\"\r\n"));
    if (state != FolderInPlace)
        QVERIFY(!QFileInfo::exists(m_path + QStringLiteral(".lock")));
    // Nothing is left to stand in the way of the next copy.
    RegIniFile next(kBase);
    QCOMPARE(next.ReadInteger(kSettings, QStringLiteral("LastDifficulty"), 0), 3);
    next.close();
}

void tst_RegStoreLocks::eraseLetsGoAtOnce()
{
    {
        RegIniFile store(kBase);
        store.WriteString(kLevel1, QStringLiteral("Name1"), "Old");
        store.close();
    }
    RegIniFile erasing(kBase);
    erasing.EraseSection(kSettings);
    // While the player reads that the records are gone, another copy can
    // open the store at once, and finds them gone.
    QElapsedTimer clock;
    clock.start();
    {
        RegIniFile other(kBase);
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(other.ReadString(kLevel1, QStringLiteral("Name1"), "Rovuve"), QByteArray("Rovuve"));
        other.WriteString(kLevel2, QStringLiteral("Name1"), "Other");
        other.close();
    }
    // A later write applies to the file as it is now, the other copy's
    // record included.
    erasing.WriteInteger(kSettings, QStringLiteral("LastDifficulty"), 2);
    erasing.close();
    const RegIniFile store(kBase);
    QCOMPARE(store.ReadString(kLevel2, QStringLiteral("Name1"), "Rovuve"), QByteArray("Other"));
    QCOMPARE(store.ReadInteger(kSettings, QStringLiteral("LastDifficulty"), 0), 2);
    QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Name1"), "Rovuve"), QByteArray("Rovuve"));
}

void tst_RegStoreLocks::eraseThatCannotBeWritten()
{
    RegIniFile store(kBase);
    // A file where the store's folder should be: nothing can be written.
    const QString folder = QFileInfo(m_path).absolutePath();
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(putFile(folder, "in the way"));
    // Said at once, with the lock let go.
    const QString message = registryError([&] { store.EraseSection(kSettings); });
    QVERIFY2(message.contains(m_path), qPrintable(message));
    QVERIFY(!lockedByAnyone(m_path + QStringLiteral(".lock")));
    store.close();
}

void tst_RegStoreLocks::oddLockFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("link to a file elsewhere") << QStringLiteral("link");
    QTest::newRow("link to /dev/zero") << QStringLiteral("devzero");
    QTest::newRow("dangling link") << QStringLiteral("dangling");
    QTest::newRow("a pipe") << QStringLiteral("fifo");
}

// Whatever stands at the lock's name that is no lock file of the game's own
// is left alone and keeps every save out, at once and with a message.
void tst_RegStoreLocks::oddLockFiles()
{
    QFETCH(QString, kind);
    const QString lockPath = m_path + QStringLiteral(".lock");
    const QString elsewhere = m_home->path() + QStringLiteral("/precious.txt");
    QVERIFY(putFile(m_path, kBaseOnly));
    QVERIFY(putFile(elsewhere, "keep me"));
    const QByteArray lockName = QFile::encodeName(lockPath);
    struct stat before {};
    if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(elsewhere, lockPath));
    } else if (kind == QLatin1String("devzero")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), lockPath));
        QCOMPARE(stat("/dev/zero", &before), 0);
    } else if (kind == QLatin1String("dangling")) {
        QVERIFY(QFile::link(m_home->path() + QStringLiteral("/nowhere"), lockPath));
    } else {
        QCOMPARE(mkfifo(lockName.constData(), 0600), 0);
    }

    QElapsedTimer clock;
    clock.start();
    const QString message = registryError([] {
        RegIniFile store(kBase);
        store.WriteInteger(kSettings, QStringLiteral("LastDifficulty"), 3);
        store.close();
    });
    QVERIFY2(message.contains(lockPath), qPrintable(message));
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(fileBytes(m_path), kBaseOnly);
    QCOMPARE(fileBytes(elsewhere), QByteArray("keep me"));
    QVERIFY(!QFileInfo::exists(m_home->path() + QStringLiteral("/nowhere")));
    if (kind == QLatin1String("devzero")) {
        struct stat after {};
        QCOMPARE(stat("/dev/zero", &after), 0);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
    struct stat st {};
    QCOMPARE(lstat(lockName.constData(), &st), 0);
    QVERIFY(!S_ISREG(st.st_mode));
}

void tst_RegStoreLocks::oddStores_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a pipe") << QStringLiteral("fifo");
    QTest::newRow("a folder") << QStringLiteral("folder");
    QTest::newRow("a link to a pipe") << QStringLiteral("linked fifo");
}

// A store that is no regular file is refused with a message, without
// waiting on it and without holding the lock afterwards.
void tst_RegStoreLocks::oddStores()
{
    QFETCH(QString, kind);
    QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
    const QString pipe = kind == QLatin1String("linked fifo") ? m_home->path() + QStringLiteral("/pipe") : m_path;
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(m_path));
    else
        QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    if (pipe != m_path)
        QVERIFY(QFile::link(pipe, m_path));

    QElapsedTimer clock;
    clock.start();
    const QString message = registryError([] { RegIniFile store(kBase); });
    QVERIFY2(message.contains(m_path) && message.contains(QLatin1String("not a regular file")), qPrintable(message));
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!lockedByAnyone(m_path + QStringLiteral(".lock")));
}

enum FailureCause { ImmutableFolder, ImmutableWithLeftover, NoInodesLeft, DiskFull, ForeignFileAtLock, AnotherCopyHolds };

void tst_RegStoreLocks::failureCauses_data()
{
    QTest::addColumn<int>("cause");
    QTest::addColumn<QString>("said");
    QTest::newRow("the folder made immutable (chattr +i)")
        << int(ImmutableFolder) << QStringLiteral("cannot be written (Operation not permitted)");
    // The save that takes it in cannot move it from its name either.
    QTest::newRow("the folder made immutable, a save left beside the store")
        << int(ImmutableWithLeftover) << QStringLiteral("cannot be written (Operation not permitted)");
    QTest::newRow("no inodes left on the disk") << int(NoInodesLeft) << QStringLiteral("the disk is full");
    QTest::newRow("no space left on the disk") << int(DiskFull) << QStringLiteral("the disk is full");
    QTest::newRow("a folder at the lock's name") << int(ForeignFileAtLock)
                                                 << QStringLiteral(".lock\" is not a file of the game's own");
    QTest::newRow("another copy holds the lock") << int(AnotherCopyHolds)
                                                 << QStringLiteral("is in use by another copy of the game");
}

// Each way the store cannot be written is told as what it is: the player is
// never sent to remove a lock file that is not there.
void tst_RegStoreLocks::failureCauses()
{
    QFETCH(int, cause);
    QFETCH(QString, said);
    const QString folder = QFileInfo(m_path).absolutePath();
    QVERIFY(QDir().mkpath(folder));
    const auto run = [](const QString &program, const QStringList &args) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(program, args);
        return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    };
    bool mounted = false;
    bool immutable = false;
    LockHolder holder;
    const auto undo = qScopeGuard([&] {
        if (immutable)
            run(QStringLiteral("chattr"), {QStringLiteral("-i"), folder});
        if (mounted)
            run(QStringLiteral("umount"), {folder});
    });
    switch (cause) {
    case ImmutableWithLeftover:
        QVERIFY(putFile(m_path + QStringLiteral(".Ab3xY9"), marked(kBaseOnly, 3)));
        [[fallthrough]];
    case ImmutableFolder:
        immutable = run(QStringLiteral("chattr"), {QStringLiteral("+i"), folder});
        QVERIFY2(immutable, "chattr +i failed: the test needs root on a file system with immutable files");
        break;
    case NoInodesLeft:
    case DiskFull: {
        const QString options = cause == NoInodesLeft ? QStringLiteral("size=1m,nr_inodes=2")
                                                      : QStringLiteral("size=64k,nr_inodes=100");
        mounted = run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), options,
                                                QStringLiteral("tmpfs"), folder});
        QVERIFY2(mounted, "mounting a small tmpfs failed: the test needs root");
        // Takes the last inode, or every block.
        QFile filler(folder + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        if (cause == DiskFull) {
            const QByteArray block(4096, 'x');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        }
        break;
    }
    case ForeignFileAtLock:
        QVERIFY(QDir().mkpath(m_path + QStringLiteral(".lock")));
        break;
    case AnotherCopyHolds:
        QVERIFY(holder.start());
        break;
    }
    const QString message = registryError([&] {
        RegIniFile store(kBase, std::chrono::milliseconds(300));
        store.leftoversMerged();
        store.WriteInteger(kSettings, QStringLiteral("LastDifficulty"), 3);
        store.close();
    });
    QVERIFY2(message.contains(m_path), qPrintable(message));
    QVERIFY2(message.contains(said), qPrintable(message));
    if (cause != ForeignFileAtLock)
        QVERIFY2(!message.contains(QStringLiteral("not a file of the game's own")), qPrintable(message));
}

int main(int argc, char **argv)
{
    if (argc == 2 && qstrcmp(argv[1], kHoldLock) == 0)
        return holdLock();
    QCoreApplication app(argc, argv);
    tst_RegStoreLocks test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_regstore_locks.moc"
