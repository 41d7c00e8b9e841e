// The store's lock against what it meets outside a clean run: lock files
// left by killed copies or held by live and stopped ones, things at the
// lock's or the store's name that are no file of the game's own, and each
// way a save is kept out.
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
constexpr char kTryLock[] = "--try-lock";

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

// A copy that opens the store once: "locked", or why not, on its output.
int tryLock()
{
    try {
        RegIniFile store(kBase);
        store.close();
        std::fputs("locked\n", stdout);
        return 0;
    } catch (const RegistryError &error) {
        std::printf("%s\n", error.what());
        return 2;
    }
}

// The arguments that run this test's copies where no folder has kernel
// locks: strace makes every flock fail as it fails there.
QStringList withoutKernelLocks(const QString &mode)
{
    return {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
            QStringLiteral("-e"), QStringLiteral("inject=flock:error=ENOLCK"), QCoreApplication::applicationFilePath(),
            mode};
}

class LockHolder {
public:
    bool start(bool kernelLocks = true)
    {
        m_process.setProgram(kernelLocks ? QCoreApplication::applicationFilePath() : QStringLiteral("strace"));
        m_process.setArguments(kernelLocks ? QStringList{QLatin1String(kHoldLock)}
                                           : withoutKernelLocks(QLatin1String(kHoldLock)));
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

// How long a copy that finds the store held may take past the lock's wait
// before it says so, on a machine that is busy with other things.
constexpr qint64 kPauseMargin = 2000;

enum LockState {
    Empty,
    Garbage,
    KilledOwner,
    OtherHost,
    LivePidNotHeld,
    FolderInPlace,
    StoppedOwner,
    LiveOwner,
    LiveOwnerOtherClock
};

enum Outcome { Taken, Busy, Refused };

} // namespace

class tst_RegStoreLocks : public QObject, private StoreFixture {
    Q_OBJECT

private slots:
    void init();
    void lockStates_data();
    void lockStates();
    void eraseThatCannotBeWritten();
    void oddLockFiles_data();
    void oddLockFiles();
    void oddStores_data();
    void oddStores();
    void failureCauses_data();
    void failureCauses();
    void folderWithoutKernelLocks();
    void holderNamedByTheKernel();

private:
    void leaveLock(LockState state, LockHolder &holder);
    void checkOpening(LockState state, Outcome outcome, const std::unique_ptr<RegIniFile> &store,
                      const QString &message, qint64 waited, LockHolder &holder);
    void checkNothingLeftInTheWay(RegIniFile &store);
};

void tst_RegStoreLocks::init()
{
    freshHome();
}

void tst_RegStoreLocks::lockStates_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("outcome");

    QTest::newRow("empty, as a kill while taking it leaves it") << int(Empty) << int(Taken);
    QTest::newRow("garbage") << int(Garbage) << int(Taken);
    // The kernel lets go of a killed holder's lock: no wait at all.
    QTest::newRow("owner killed with SIGKILL") << int(KilledOwner) << int(Taken);
    QTest::newRow("from another host, not held") << int(OtherHost) << int(Taken);
    QTest::newRow("names a live process that does not hold it") << int(LivePidNotHeld) << int(Taken);
    QTest::newRow("a folder in its place") << int(FolderInPlace) << int(Refused);
    // A holder that lives is never taken over, however long it takes.
    QTest::newRow("owner stopped while holding it") << int(StoppedOwner) << int(Busy);
    QTest::newRow("live owner") << int(LiveOwner) << int(Busy);
    // The lock's time, as a clock ten minutes off writes it, says nothing.
    QTest::newRow("live owner, the lock's time ten minutes off") << int(LiveOwnerOtherClock) << int(Busy);
}

void tst_RegStoreLocks::lockStates()
{
    QFETCH(int, state);
    QFETCH(int, outcome);

    LockHolder holder;
    leaveLock(LockState(state), holder);
    if (QTest::currentTestFailed())
        return;

    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<RegIniFile> store;
    const QString message = registryError([&] { store = std::make_unique<RegIniFile>(kBase); });
    const qint64 waited = clock.elapsed();

    checkOpening(LockState(state), Outcome(outcome), store, message, waited, holder);
    if (QTest::currentTestFailed())
        return;
    if (!store)
        store = std::make_unique<RegIniFile>(kBase);
    checkNothingLeftInTheWay(*store);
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
        QVERIFY(lockedByAnyone(lockPath));
        holder.kill();
        QVERIFY(fileBytes(lockPath).startsWith(QByteArray::number(pid) + '\n'));
        break;
    }
    case OtherHost:
        QVERIFY(putFile(lockPath, livePid + "\nanother-" + thisHost + "\n" + "boot\n"));
        break;
    case LivePidNotHeld:
        QVERIFY(putFile(lockPath, livePid + "\n" + thisHost + "\n"));
        break;
    case FolderInPlace:
        QVERIFY(QDir().mkpath(lockPath));
        break;
    case StoppedOwner:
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
void tst_RegStoreLocks::checkOpening(LockState state, Outcome outcome, const std::unique_ptr<RegIniFile> &store,
                                     const QString &message, qint64 waited, LockHolder &holder)
{
    const QString lockPath = m_path + QStringLiteral(".lock");
    const qint64 wait = RegIniFile::kLockWait.count();
    switch (outcome) {
    case Refused:
        // No lock can be taken there, and none is done without: refused at
        // once, saying what is in the way.
        QVERIFY2(message.contains(lockPath), qPrintable(message));
        QVERIFY2(waited < wait, qPrintable(QString::number(waited)));
        QVERIFY(state == FolderInPlace && QDir(lockPath).removeRecursively());
        break;
    case Busy: {
        // The holder was given the wait, then the player was told who it is.
        QVERIFY2(message.contains(QStringLiteral("in use by another copy of the game (process %1").arg(holder.pid())),
                 qPrintable(message));
        QCOMPARE(message.contains(QLatin1String("stopped")), state == StoppedOwner);
        QVERIFY2(waited >= wait && waited < wait + kPauseMargin, qPrintable(QString::number(waited)));
        // It still holds it, and goes on to close the store as it should.
        QVERIFY(lockedByAnyone(lockPath));
        if (state == StoppedOwner)
            QCOMPARE(::kill(pid_t(holder.pid()), SIGCONT), 0);
        QVERIFY(holder.finish());
        break;
    }
    case Taken:
        QVERIFY2(store, qPrintable(message));
        // Less than the wait: nothing was waited out.
        QVERIFY2(waited < wait, qPrintable(QString::number(waited)));
        break;
    }
}

void tst_RegStoreLocks::checkNothingLeftInTheWay(RegIniFile &store)
{
    const QString lockPath = m_path + QStringLiteral(".lock");
    QVERIFY(lockedByAnyone(lockPath));
    store.WriteInteger(kSettings, QStringLiteral("LastDifficulty"), 3);
    store.close();
    QVERIFY(fileBytes(m_path).contains("\"LastDifficulty\"=\"3\"\r\n"));
    // The lock file stays, so that every copy locks the same file, and
    // nobody holds it.
    QVERIFY(QFileInfo(lockPath).isFile());
    QVERIFY(!lockedByAnyone(lockPath));
    QElapsedTimer clock;
    clock.start();
    RegIniFile next(kBase);
    QVERIFY2(clock.elapsed() < RegIniFile::kLockWait.count(), qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(next.ReadInteger(kSettings, QStringLiteral("LastDifficulty"), 0), 3);
    next.close();
}

// An erase is written at close like any change: when the file cannot be
// written it says so, names the file, writes nothing, and lets go of the
// lock; a later try goes through.
void tst_RegStoreLocks::eraseThatCannotBeWritten()
{
    freshHome(OnDisk);
    {
        RegIniFile store(kBase);
        store.WriteString(kLevel1, QStringLiteral("Name1"), "Old");
        store.close();
    }
    const QByteArray before = fileBytes(m_path);
    const QString folder = QFileInfo(m_path).absolutePath();
    {
        auto store = std::make_unique<RegIniFile>(kBase);
        store->EraseSection(kSettings);
        const Immutable fixed(folder);
        QVERIFY2(fixed.isSet(), "chattr +i failed: the test needs root");
        const QString message = registryError([&] { store->close(); });
        QVERIFY2(message.contains(m_path) && message.contains(QLatin1String("immutable")), qPrintable(message));
        store.reset();
        QVERIFY(!lockedByAnyone(m_path + QStringLiteral(".lock")));
        QCOMPARE(fileBytes(m_path), before);
    }
    RegIniFile store(kBase);
    store.EraseSection(kSettings);
    store.close();
    QVERIFY(!RegIniFile(kBase).holds(kLevel1, QStringLiteral("Name1")));
}

void tst_RegStoreLocks::oddLockFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("link to a file elsewhere") << QStringLiteral("link");
    QTest::newRow("hard link to a file elsewhere") << QStringLiteral("hardlink");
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
    } else if (kind == QLatin1String("hardlink")) {
        QCOMPARE(::link(QFile::encodeName(elsewhere).constData(), lockName.constData()), 0);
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
    // What stood there still does.
    struct stat st {};
    QCOMPARE(lstat(lockName.constData(), &st), 0);
    if (kind == QLatin1String("hardlink"))
        QCOMPARE(st.st_nlink, nlink_t(2));
    else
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

enum FailureCause {
    ImmutableFolder,
    ImmutableWithLeftover,
    ImmutableStore,
    ImmutableLock,
    NoInodesLeft,
    DiskFull,
    ForeignFileAtLock,
    AnotherCopyHolds
};

// Which file the message names as immutable.
enum Named { NoneNamed, FolderNamed, StoreNamed, LockNamed };

void tst_RegStoreLocks::failureCauses_data()
{
    QTest::addColumn<int>("cause");
    QTest::addColumn<QString>("said");
    QTest::addColumn<int>("immutable");
    QTest::newRow("the folder made immutable (chattr +i)")
        << int(ImmutableFolder) << QStringLiteral("chattr -i makes it writable again") << int(FolderNamed);
    // The save that takes it in cannot move it from its name either.
    QTest::newRow("the folder made immutable, a save left beside the store")
        << int(ImmutableWithLeftover) << QStringLiteral("chattr -i makes it writable again") << int(FolderNamed);
    // The folder can be written: the file itself is what cannot be replaced.
    QTest::newRow("the store made immutable") << int(ImmutableStore) << QStringLiteral("chattr -i makes it writable again")
                                              << int(StoreNamed);
    QTest::newRow("the lock file made immutable")
        << int(ImmutableLock) << QStringLiteral("chattr -i makes it writable again") << int(LockNamed);
    QTest::newRow("no inodes left on the disk") << int(NoInodesLeft) << QStringLiteral("the disk is full")
                                                << int(NoneNamed);
    QTest::newRow("no space left on the disk") << int(DiskFull) << QStringLiteral("the disk is full") << int(NoneNamed);
    QTest::newRow("a folder at the lock's name")
        << int(ForeignFileAtLock) << QStringLiteral(".lock\" is not a lock file of the game's own") << int(NoneNamed);
    QTest::newRow("another copy holds the lock")
        << int(AnotherCopyHolds) << QStringLiteral("is in use by another copy of the game") << int(NoneNamed);
}

// Each way the store cannot be written is told as what it is: the player is
// never sent to remove a lock file that is not there, nor told of a folder
// when a file is at fault.
void tst_RegStoreLocks::failureCauses()
{
    QFETCH(int, cause);
    QFETCH(QString, said);
    QFETCH(int, immutable);
    freshHome(OnDisk);
    const QString folder = QFileInfo(m_path).absolutePath();
    const QString lockPath = m_path + QStringLiteral(".lock");
    QVERIFY(QDir().mkpath(folder));
    bool mounted = false;
    std::unique_ptr<Immutable> fixed;
    LockHolder holder;
    const auto undo = qScopeGuard([&] {
        fixed.reset();
        if (mounted)
            runTool(QStringLiteral("umount"), {folder});
    });
    switch (cause) {
    case ImmutableWithLeftover:
        QVERIFY(putFile(m_path + QStringLiteral(".Ab3xY9"), marked(kBaseOnly, 3)));
        [[fallthrough]];
    case ImmutableFolder:
        fixed = std::make_unique<Immutable>(folder);
        break;
    case ImmutableStore:
        QVERIFY(putFile(m_path, kBaseOnly));
        fixed = std::make_unique<Immutable>(m_path);
        break;
    case ImmutableLock:
        RegIniFile(kBase).close();
        QVERIFY(QFileInfo(lockPath).isFile());
        fixed = std::make_unique<Immutable>(lockPath);
        break;
    case NoInodesLeft:
    case DiskFull: {
        const QString options = cause == NoInodesLeft ? QStringLiteral("size=1m,nr_inodes=2")
                                                      : QStringLiteral("size=64k,nr_inodes=100");
        mounted = runTool(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                    options, QStringLiteral("tmpfs"), folder});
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
        QVERIFY(QDir().mkpath(lockPath));
        break;
    case AnotherCopyHolds:
        QVERIFY(holder.start());
        break;
    }
    if (fixed)
        QVERIFY2(fixed->isSet(), "chattr +i failed: the test needs root on a file system with immutable files");
    const QByteArray before = fileBytes(m_path);
    const QString message = registryError([&] {
        RegIniFile store(kBase, std::chrono::milliseconds(300));
        store.keptAsideTaken();
        store.WriteInteger(kSettings, QStringLiteral("LastDifficulty"), 3);
        store.close();
    });
    QVERIFY2(message.contains(said), qPrintable(message));
    // Who holds the store is said; its file is named everywhere else.
    if (cause != AnotherCopyHolds)
        QVERIFY2(message.contains(m_path), qPrintable(message));
    const QString named[] = {QString(), folder, m_path, lockPath};
    if (immutable != NoneNamed)
        QVERIFY2(message.contains(QStringLiteral("\"%1\" is immutable (chattr +i)").arg(named[immutable])),
                 qPrintable(message));
    if (immutable == StoreNamed)
        QVERIFY2(!message.contains(QLatin1String("its folder")), qPrintable(message));
    if (cause != ForeignFileAtLock)
        QVERIFY2(!message.contains(QStringLiteral("not a lock file of the game's own")), qPrintable(message));
    QCOMPARE(fileBytes(m_path), before);
}

// Where flock fails (ENOLCK, as on an NFS home without a lock daemon), the
// lock is a file made with O_EXCL: a live holder keeps it, stopped or not;
// one of this machine and boot that is gone has it taken over.
void tst_RegStoreLocks::folderWithoutKernelLocks()
{
    QProcess probe;
    probe.start(QStringLiteral("strace"), {QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("true")});
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
        QSKIP("strace (Debian package strace) cannot trace here");
    const auto tryOnce = [] {
        QProcess copy;
        copy.start(QStringLiteral("strace"), withoutKernelLocks(QLatin1String(kTryLock)));
        copy.waitForFinished(20000);
        return QString::fromUtf8(copy.readAllStandardOutput());
    };
    const QString held = m_path + QStringLiteral(".lock.held");
    LockHolder holder;
    QVERIFY(holder.start(false));
    QVERIFY(QFileInfo::exists(held));
    QVERIFY(!lockedByAnyone(m_path + QStringLiteral(".lock")));
    // The holder itself is strace's child; its pid is in the file.
    const pid_t pid = pid_t(fileBytes(held).split('\n').value(0).toLongLong());
    QVERIFY(pid > 0);

    QString said = tryOnce();
    QVERIFY2(said.contains(QStringLiteral("in use by another copy of the game (process %1)").arg(pid)), qPrintable(said));
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    said = tryOnce();
    QVERIFY2(said.contains(QStringLiteral("process %1, stopped").arg(pid)), qPrintable(said));

    QCOMPARE(::kill(pid, SIGKILL), 0);
    holder.kill();
    QVERIFY(QFileInfo::exists(held));
    said = tryOnce();
    QVERIFY2(said.startsWith(QLatin1String("locked")), qPrintable(said));
    // Let go as it was taken: nothing left in the way of the next copy.
    QVERIFY(!QFileInfo::exists(held));
}

int main(int argc, char **argv)
{
    if (argc == 2 && qstrcmp(argv[1], kTryLock) == 0)
        return tryLock();
    if (argc == 2 && qstrcmp(argv[1], kHoldLock) == 0)
        return holdLock();
    QCoreApplication app(argc, argv);
    tst_RegStoreLocks test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

// A holder writes who it is only once the lock is its own: until then the
// lock file still names the one before (here a process that is long gone).
// The copy that waits names the holder the kernel knows.
void tst_RegStoreLocks::holderNamedByTheKernel()
{
    const QString lockPath = m_path + QStringLiteral(".lock");
    QVERIFY(putFile(lockPath, "999999999\n" + QSysInfo::machineHostName().toUtf8() + "\nboot\n"));
    HeldLock held(m_path);
    QVERIFY(held.held);
    try {
        RegIniFile store(kBase);
        QFAIL("the store was opened while another held it");
    } catch (const StoreBusy &busy) {
        QCOMPARE(busy.holder(), QStringLiteral("process %1").arg(getpid()));
    }
}

#include "tst_regstore_locks.moc"
