// The faults an adversarial run found in the store before it became one
// writer at a time, each played again with real copies of the game: an
// erase undone by a save that was held, a game lost after an erase, erased
// records left on the disk, a run that a single SIGTERM did not end, a
// setting lost without a word, two copies on bindfs, and a stopped copy
// holding the store.

#include "storecopies.h"

#include <QElapsedTimer>
#include <QTest>

#include <chrono>
#include <csignal>
#include <thread>

namespace {

// The end of the notice of an erase kept aside, after the holder.
QString erasedLater()
{
    return japanese("The settings file is in use by another copy of the game (%1). The records will be erased when "
                    "that copy lets go of it.")
        .section(QStringLiteral("%1"), 1);
}

// The store the copies find: a game on level 1 and one on level 0, sound on.
const QStringList kEarlier{"level 1", "play 9000 Early", "level 0", "play 9100 Earlier", "quit"};
const QStringList kEarlierGames{"Early", "Earlier"};
const QString kErased = QStringLiteral("レジストリ情報を削除しました。");

// Copy A, its saves held for 30 s just before they rename the store's new
// file into place, the store's lock in its hands; it takes its commands at
// once and comes to them as it can.
LooseCopy heldBeforeRename(const ConfigFolder &folder)
{
    const FileStep rename{"rename", QByteArray(), folder.store() + QStringLiteral(".moxabell-new"), 1};
    return LooseCopy(folder, QStringLiteral("a"), holdingAt(rename, 30000));
}

// Sends the held copy its commands; whether it then comes to be held at the
// rename, a save of them under way.
bool savingHeld(LooseCopy &a, const QStringList &commands)
{
    a.send(commands);
    return a.waitHeldIn(SYS_rename);
}

// Waits until the copy has said the line; false when it ends or 30 s pass.
bool waitSaid(const LooseCopy &copy, const QByteArray &line)
{
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (copy.said().split('\n').contains(line))
            return true;
        if (processState(copy.copyPid()) == 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Starts the copy on the folder once more, to take in what was kept aside,
// and quits it; what it showed goes to shown.
bool restart(const ConfigFolder &folder, QStringList *shown = nullptr)
{
    GameCopy copy(folder);
    const bool ok = copy.run({"quit"}) && copy.exitedWith(0);
    if (shown)
        *shown = copy.infos + QString::fromLatin1(copy.errors.join(' ')).split(u' ', Qt::SkipEmptyParts);
    return ok;
}

// The files beside the store but its lock.
QStringList besideTheStore(const ConfigFolder &folder)
{
    QStringList names;
    for (const auto &[name, bytes] : folder.files())
        if (name != QLatin1String("registry.reg"))
            names << name;
    return names;
}

// The rows of a test run on a folder of its own and behind bindfs.
void ownFolderAndBindfs()
{
    QTest::addColumn<bool>("fuse");
    QTest::newRow("own folder") << false;
    QTest::newRow("bindfs") << true;
}

} // namespace

class TestStoreFaults : public QObject
{
    Q_OBJECT

private slots:
    void eraseNotUndoneByAHeldSave();
    void gameAfterAnEraseKept();
    void eraseByACopyThatFoundTheStoreHeld();
    void erasedRecordsLeaveNothing_data();
    void erasedRecordsLeaveNothing();
    void oneSignalEndsTheRun_data();
    void oneSignalEndsTheRun();
    void settingKeptWhileItsSaveIsHeld();
    void twoCopiesOnBindfs_data();
    void twoCopiesOnBindfs();
    void stoppedCopyHoldingTheStore_data();
    void stoppedCopyHoldingTheStore();
};

// Copy A's name entry save is held just before its rename, the store's lock
// in its hands; copy B, which saw the earlier games, erases and exits 0;
// A is killed at its rename. The old store renamed back over the erase
// brought the erased games back; now the erase waits aside and is done at
// the next start, and nothing of A's comes back over it.
void TestStoreFaults::eraseNotUndoneByAHeldSave()
{
    ConfigFolder folder(false);
    QVERIFY(runCopy(folder, kEarlier));
    LooseCopy a = heldBeforeRename(folder);
    GameCopy b(folder);
    QVERIFY(b.run({}));
    QVERIFY(savingHeld(a, {"play 8000 Agame", "quit"}));
    QVERIFY(b.run({"erase"}));
    QVERIFY(b.exitedWith(0));
    QVERIFY2(!b.infos.isEmpty() && b.infos.last().contains(erasedLater()),
             qPrintable(b.infos.join(u'\n')));
    a.kill();
    for (int start = 1; start <= 2; ++start) {
        QVERIFY(restart(folder));
        const StoreView view = viewStore(folder);
        for (const QString &game : kEarlierGames)
            QCOMPARE(view.count(game), 0);
        QCOMPARE(view.count(QStringLiteral("Agame")), 0);
        QCOMPARE(besideTheStore(folder), QStringList());
    }
}

// The disk is full for the store's new file at exit; meanwhile another copy
// erases; SIGTERM ends the run. Its game, played after the erase had been
// seen nowhere, is kept aside and the next start keeps it after the erase.
void TestStoreFaults::gameAfterAnEraseKept()
{
    ConfigFolder folder(false);
    QVERIFY(runCopy(folder, kEarlier));
    GameCopy a(folder, {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                        QStringLiteral("-P"), folder.store() + QStringLiteral(".moxabell-new"), QStringLiteral("-e"),
                        QStringLiteral("inject=fsync,fdatasync:error=ENOSPC")});
    QVERIFY(a.run({"play 8000 Agame"}));
    // The name entry's save failed, and said so.
    QCOMPARE(a.errors, QList<QByteArray>{"error"});
    QVERIFY(runCopy(folder, {"erase"}));
    QVERIFY(viewStore(folder).count(QStringLiteral("Early")) == 0);
    QVERIFY(a.signal(SIGTERM));
    QVERIFY(a.exitedWith(0));
    QCOMPARE(besideTheStore(folder).size(), 1);
    for (int start = 1; start <= 2; ++start) {
        QVERIFY(restart(folder));
        const StoreView view = viewStore(folder);
        QCOMPARE(view.count(QStringLiteral("Agame")), 1);
        for (const QString &game : kEarlierGames)
            QCOMPARE(view.count(game), 0);
        QCOMPARE(besideTheStore(folder), QStringList());
    }
}

// A copy that found the store held at its start (and so read nothing of
// it) erases while the store is still held: the erase is kept aside, and it
// still takes every game the store held when it was asked for; only the
// game whose save was on its way, which nobody could see, is spared.
void TestStoreFaults::eraseByACopyThatFoundTheStoreHeld()
{
    ConfigFolder folder(false);
    QVERIFY(runCopy(folder, kEarlier));
    LooseCopy a = heldBeforeRename(folder);
    QVERIFY(savingHeld(a, {"play 8000 Agame", "quit"}));
    GameCopy b(folder);
    QVERIFY(b.run({}));
    QCOMPARE(b.errors, QList<QByteArray>{"error"});
    QVERIFY(b.run({"erase"}));
    QVERIFY(b.exitedWith(0));
    QVERIFY2(!b.infos.isEmpty() && b.infos.last().contains(erasedLater()),
             qPrintable(b.infos.join(u'\n')));
    a.letGo();
    QVERIFY(a.waitGone());
    for (int start = 1; start <= 2; ++start) {
        QVERIFY(restart(folder));
        const StoreView view = viewStore(folder);
        for (const QString &game : kEarlierGames)
            QCOMPARE(view.count(game), 0);
        QCOMPARE(view.count(QStringLiteral("Agame")), 1);
        QCOMPARE(besideTheStore(folder), QStringList());
    }
}

void TestStoreFaults::erasedRecordsLeaveNothing_data()
{
    ownFolderAndBindfs();
}

// An erase killed right after its rename into place: the next starts find
// the records erased, show nothing, and no file beside the store holds an
// erased game (the old store was kept as .bad and reported).
void TestStoreFaults::erasedRecordsLeaveNothing()
{
    QFETCH(bool, fuse);
    ConfigFolder folder(fuse);
    QVERIFY2(folder.error().isEmpty(), folder.error().constData());
    QVERIFY(runCopy(folder, kEarlier));
    // The folder's sync after the rename: the copy makes no save before its
    // erase, so the first is the erase's.
    const FileStep afterRename{"fsync", QByteArray(), folder.folder(), 1};
    const QString trace = folder.home() + QStringLiteral("/kill.trace");
    {
        GameCopy copy(folder, killingAt(afterRename, trace));
        copy.run({"erase"});
    }
    QVERIFY(killedIn(trace).startsWith("fsync("));
    for (int start = 1; start <= 2; ++start) {
        QStringList shown;
        QVERIFY(restart(folder, &shown));
        QCOMPARE(shown, QStringList());
        const StoreView view = viewStore(folder);
        for (const QString &game : kEarlierGames)
            QCOMPARE(view.count(game), 0);
        for (const auto &[name, bytes] : folder.files()) {
            QVERIFY2(!name.endsWith(QLatin1String(".bad")), qPrintable(name));
            for (const QString &game : kEarlierGames)
                QVERIFY2(!holdsName(bytes, game), qPrintable(name + u' ' + game));
        }
    }
}

void TestStoreFaults::oneSignalEndsTheRun_data()
{
    QTest::addColumn<bool>("keepingAsideFails");
    QTest::newRow("the store's file cannot be synced") << false;
    QTest::newRow("no file can be synced") << true;
}

// The disk is full at exit and one SIGTERM comes while the name is typed:
// the run ends within 5 s, asking nothing. Its game is kept aside and the
// next start has it; or, when even that cannot be written, stderr says what
// is lost and the exit status is 1.
void TestStoreFaults::oneSignalEndsTheRun()
{
    QFETCH(bool, keepingAsideFails);
    ConfigFolder folder(false);
    QVERIFY(runCopy(folder, kEarlier));
    QStringList options{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null")};
    if (!keepingAsideFails)
        options << QStringLiteral("-P") << folder.store() + QStringLiteral(".moxabell-new");
    options << QStringLiteral("-e") << QStringLiteral("inject=fsync,fdatasync:error=ENOSPC");
    GameCopy a(folder, options);
    QVERIFY(a.run({"level 2", "name 8000 Agame"}));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(a.signal(SIGTERM));
    QVERIFY(a.finished(5000));
    // One second of waiting at most for the store, and room for the pauses.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(!a.errors.contains("question"), "a question was asked with nobody there");
    const QByteArray said = a.standardError();
    if (keepingAsideFails) {
        QVERIFY(a.exitedWith(1));
        QVERIFY2(said.contains("moxabell: not saved: ") && said.contains("Agame"), said.constData());
        QVERIFY(restart(folder));
        QCOMPARE(viewStore(folder).count(QStringLiteral("Agame")), 0);
        return;
    }
    QVERIFY2(a.exitedWith(0), said.constData());
    QVERIFY2(!said.contains("not saved"), said.constData());
    for (int start = 1; start <= 2; ++start) {
        QVERIFY(restart(folder));
        const StoreView view = viewStore(folder);
        QCOMPARE(view.count(QStringLiteral("Agame")), 1);
        QCOMPARE(view.lastLevel, QByteArray("2"));
        QCOMPARE(besideTheStore(folder), QStringList());
    }
}

// A copy turns the sound off and plays; its save is held before its rename
// while another copy saves a game of its own. The setting used to be lost
// without a word when the other's save was written over it; now the other
// keeps its game aside, and the sound setting, and both games, stay.
void TestStoreFaults::settingKeptWhileItsSaveIsHeld()
{
    ConfigFolder folder(false);
    QVERIFY(runCopy(folder, kEarlier));
    LooseCopy a = heldBeforeRename(folder);
    GameCopy b(folder);
    QVERIFY(b.run({}));
    QVERIFY(savingHeld(a, {"sound", "play 8000 Agame", "quit"}));
    QVERIFY(b.run({"play 8500 Bgame", "quit"}));
    QVERIFY(b.exitedWith(0));
    a.letGo();
    QVERIFY(a.waitGone());
    QVERIFY(waitSaid(a, "played"));
    for (int start = 1; start <= 2; ++start) {
        QVERIFY(restart(folder));
        const StoreView view = viewStore(folder);
        QCOMPARE(view.sound, QByteArray("0"));
        QCOMPARE(view.count(QStringLiteral("Agame")), 1);
        QCOMPARE(view.count(QStringLiteral("Bgame")), 1);
        for (const QString &game : kEarlierGames)
            QCOMPARE(view.count(game), 1);
    }
}

void TestStoreFaults::twoCopiesOnBindfs_data()
{
    QTest::addColumn<bool>("bErases");
    QTest::newRow("both save") << false;
    QTest::newRow("one erases") << true;
}

// Two copies on a bindfs folder, saving in turn and at once; one held
// inside its save while the other saves or erases. Every game once, an
// erase that saw the games takes them.
void TestStoreFaults::twoCopiesOnBindfs()
{
    QFETCH(bool, bErases);
    ConfigFolder folder(true);
    QVERIFY2(folder.error().isEmpty(), folder.error().constData());
    QVERIFY(runCopy(folder, kEarlier));
    {
        GameCopy a(folder);
        GameCopy b(folder);
        QVERIFY(a.run({"play 8000 Ann"}));
        QVERIFY(b.run({"play 8100 Bob"}));
        QVERIFY(a.run({"play 8200 Amy"}));
        QVERIFY(b.run({"level 3"}));
        a.send("quit");
        b.send("quit");
        QVERIFY(a.exitedWith(0));
        QVERIFY(b.exitedWith(0));
    }
    StoreView view = viewStore(folder);
    for (const QString &game : kEarlierGames + QStringList{"Ann", "Bob", "Amy"})
        QCOMPARE(view.count(game), 1);
    QCOMPARE(view.lastLevel, QByteArray("3"));

    LooseCopy a = heldBeforeRename(folder);
    GameCopy b(folder);
    QVERIFY(b.run({}));
    QVERIFY(savingHeld(a, {"play 7000 Held", "quit"}));
    QVERIFY(b.run(bErases ? QStringList{"erase"} : QStringList{"play 7100 Busy", "quit"}));
    QVERIFY(b.exitedWith(0));
    a.letGo();
    QVERIFY(a.waitGone());
    for (int start = 1; start <= 2; ++start) {
        QVERIFY(restart(folder));
        view = viewStore(folder);
        for (const auto &[name, count] : view.names)
            QVERIFY2(name == QLatin1String("Rovuve") || count == 1, qPrintable(name));
        // The erase waited for the held save and took what it had seen, not
        // the game it never saw.
        for (const QString &game : kEarlierGames + QStringList{"Ann", "Bob", "Amy"})
            QCOMPARE(view.count(game), bErases ? 0 : 1);
        QCOMPARE(view.count(QStringLiteral("Held")), 1);
        QCOMPARE(view.count(QStringLiteral("Busy")), bErases ? 0 : 1);
        QCOMPARE(besideTheStore(folder), QStringList());
    }
}

void TestStoreFaults::stoppedCopyHoldingTheStore_data()
{
    ownFolderAndBindfs();
}

// A copy stopped (SIGSTOP) inside its save, the lock in its hands, is never
// taken over: the other copy keeps its game aside, naming the stopped one,
// and the game goes in once, after the stopped copy has been killed.
void TestStoreFaults::stoppedCopyHoldingTheStore()
{
    QFETCH(bool, fuse);
    ConfigFolder folder(fuse);
    QVERIFY2(folder.error().isEmpty(), folder.error().constData());
    QVERIFY(runCopy(folder, kEarlier));
    LooseCopy a = heldBeforeRename(folder);
    GameCopy b(folder);
    QVERIFY(b.run({}));
    QVERIFY(savingHeld(a, {"play 8000 Agame", "quit"}));
    QCOMPARE(::kill(a.copyPid(), SIGSTOP), 0);
    QVERIFY(b.run({"play 8500 Bgame", "quit"}));
    QVERIFY(b.exitedWith(0));
    const QString holder = japanese("process %1, stopped where it is").arg(a.copyPid());
    QVERIFY2(b.infos.join(u'\n').contains(holder), qPrintable(b.infos.join(u'\n')));
    QCOMPARE(viewStore(folder).count(QStringLiteral("Bgame")), 0);
    a.kill();
    for (int start = 1; start <= 2; ++start) {
        QVERIFY(restart(folder));
        const StoreView view = viewStore(folder);
        QCOMPARE(view.count(QStringLiteral("Bgame")), 1);
        QCOMPARE(view.count(QStringLiteral("Agame")), 0);
        for (const QString &game : kEarlierGames)
            QCOMPARE(view.count(game), 1);
        QCOMPARE(besideTheStore(folder), QStringList());
    }
}

QTEST_GUILESS_MAIN(TestStoreFaults)
#include "tst_store_faults.moc"
