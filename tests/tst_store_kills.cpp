// A copy of the game killed at every file step of its work with the store:
// a name entry's save, the save at exit, a change kept aside while another
// process holds the store, the applying of such a change at start, and an
// erase. After each kill two plain starts must find every earlier game
// once, the new game at most once, an erase done wholly or not at all, the
// settings kept, and nothing beside the store that holds an erased game.

#include "storecopies.h"

#include <QElapsedTimer>
#include <QTest>

#include <csignal>
#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>

namespace {

// The store every run starts from: sound turned off, a game on level 1
// and one on level 0, the last level 0.
const QStringList kEarlier{"sound", "level 1", "play 9000 Early", "level 0", "play 9100 Earlier", "quit"};
const QStringList kEarlierGames{"Early", "Earlier"};

enum class Work { NameEntrySave, ExitSave, KeepAside, ApplyAtStart, Erase, EraseOverKeptAside };

// A change another copy kept aside while this one runs, by name.
std::map<QString, QByteArray> keptMeanwhile;

// Runs the work on the folder's store under the strace options given; true
// when the copy answered everything it was sent.
bool runWork(Work work, const ConfigFolder &folder, const QStringList &straceOptions,
             const std::function<void(GameCopy &)> &started = {})
{
    GameCopy copy(folder, work == Work::KeepAside && !straceOptions.isEmpty() ? drawnOutWait(straceOptions)
                                                                             : straceOptions);
    if (started)
        started(copy);
    switch (work) {
    case Work::NameEntrySave:
        return copy.run({"play 8000 Newgame", "quit"});
    case Work::ExitSave:
        // The run ends by a signal in the name entry: the game and the level
        // go in at exit.
        if (!copy.run({"level 3", "name 8000 Newgame"}))
            return false;
        return copy.signal(SIGTERM) && copy.finished();
    case Work::KeepAside: {
        if (!copy.run({}))
            return false;
        HeldLock other(folder.store());
        return other.held && copy.run({"play 8000 Newgame", "quit"});
    }
    case Work::ApplyAtStart:
        return copy.run({"quit"});
    case Work::Erase:
        return copy.run({"erase"});
    case Work::EraseOverKeptAside:
        // Kept aside after this copy took in what it found at start: the
        // erase drops it with the rest.
        if (!copy.run({}))
            return false;
        for (const auto &[name, bytes] : keptMeanwhile) {
            QFile file(folder.folder() + u'/' + name);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                return false;
        }
        return copy.run({"erase"});
    }
    return false;
}

} // namespace

class TestStoreKills : public QObject
{
    Q_OBJECT

private slots:
    void killAtEveryStep_data();
    void killAtEveryStep();
};

void TestStoreKills::killAtEveryStep_data()
{
    QTest::addColumn<bool>("fuse");
    QTest::addColumn<int>("work");
    const std::pair<const char *, Work> works[] = {
        {"name entry save", Work::NameEntrySave}, {"exit save", Work::ExitSave},
        {"keeping aside", Work::KeepAside},       {"applying at start", Work::ApplyAtStart},
        {"erase", Work::Erase},                   {"erase over a change kept aside", Work::EraseOverKeptAside}};
    for (const bool fuse : {false, true})
        for (const auto &[name, work] : works)
            QTest::addRow("%s, %s", name, fuse ? "bindfs" : "own folder") << fuse << int(work);
}

void TestStoreKills::killAtEveryStep()
{
    QFETCH(bool, fuse);
    QFETCH(int, work);
    const Work what = Work(work);
    ConfigFolder folder(fuse);
    QVERIFY2(folder.error().isEmpty(), folder.error().constData());
    QElapsedTimer clock;
    clock.start();

    QVERIFY(runCopy(folder, kEarlier));
    keptMeanwhile.clear();
    if (what == Work::EraseOverKeptAside) {
        const std::map<QString, QByteArray> before = folder.files();
        QVERIFY(runWork(Work::KeepAside, folder, {}));
        for (const auto &[name, bytes] : folder.files())
            if (!before.count(name))
                keptMeanwhile[name] = bytes;
        QCOMPARE(int(keptMeanwhile.size()), 1);
        QVERIFY(folder.restore(before));
    }
    if (what == Work::ApplyAtStart)
        QVERIFY(runWork(Work::KeepAside, folder, {}));
    const std::map<QString, QByteArray> start = folder.files();
    if (what == Work::ApplyAtStart)
        QCOMPARE(int(start.size()), 2);

    // The steps, as a run that is let go makes them.
    const QString trace = folder.folder() + QStringLiteral("/../steps.trace");
    QVERIFY(runWork(what, folder, tracingSteps(trace)));
    QStringList stable;
    for (const auto &[name, bytes] : start)
        stable << folder.folder() + u'/' + name;
    for (const auto &[name, bytes] : keptMeanwhile)
        stable << folder.folder() + u'/' + name;
    const std::vector<FileStep> steps = fileSteps(trace, folder.folder(), stable);
    QVERIFY(steps.size() >= 4);
    QStringList named;
    for (const FileStep &step : steps)
        named << describe(step, folder.folder());
    qInfo("%d file steps: %s", int(steps.size()), qPrintable(named.join(QStringLiteral(", "))));

    for (auto step = steps.cbegin(); step != steps.cend(); ++step) {
        const QString at = describe(*step, folder.folder());
        const QByteArray whereText = at.toUtf8();
        const char *where = whereText.constData();
        QVERIFY2(folder.restore(start), where);
        const QString killTrace = folder.folder() + QStringLiteral("/../kill.trace");
        // Where strace cannot find the step itself: held at the end of the
        // step before, and killed there, which leaves the same on the disk.
        const auto before = std::find_if(std::make_reverse_iterator(step), steps.crend(), killableAt);
        const bool held = !killableAt(*step);
        QVERIFY2(!held || before != steps.crend(), where);
        const FileStep &killedAt = held ? *before : *step;
        std::unique_ptr<KillWhenHeld> killer;
        if (held)
            runWork(what, folder, holdingAfter(killedAt, killTrace), [&](GameCopy &copy) {
                killer = std::make_unique<KillWhenHeld>(copy.wrapperPid(), systemCallNumber(killedAt.call));
            });
        else
            runWork(what, folder, killingAt(killedAt, killTrace));
        const bool heldKilled = killer && killer->killed();
        killer.reset();
        const QByteArray killed = killedIn(killTrace);
        QVERIFY2(killed.startsWith(killedAt.call + '(') && (!held || heldKilled)
                     && namesAlike(killed, folder.folder()) == namesAlike(killedAt.line, folder.folder()),
                 qPrintable(at + QStringLiteral(": killed in ") + QString::fromUtf8(killed)));

        bool erased = false;
        for (int restart = 1; restart <= 2; ++restart) {
            QVERIFY2(runCopy(folder, {"quit"}), where);
            const StoreView view = viewStore(folder);
            const QString after = at + QStringLiteral(", start %1").arg(restart);
            const QByteArray whenText = after.toUtf8();
            const char *when = whenText.constData();
            QVERIFY2(view.exists, when);
            if (what == Work::Erase || what == Work::EraseOverKeptAside) {
                // All or nothing, and the same at the second start.
                const bool gone = view.count(QStringLiteral("Early")) == 0;
                if (restart == 1)
                    erased = gone;
                QVERIFY2(gone == erased, when);
                QVERIFY2(view.count(QStringLiteral("Earlier")) == (gone ? 0 : 1), when);
                QVERIFY2(view.count(QStringLiteral("Early")) == (gone ? 0 : 1), when);
                // A start after the erase writes the defaults back.
                QVERIFY2(gone ? view.sound != "0" : view.sound == "0", when);
                // What was kept aside before the erase goes with it.
                QVERIFY2(view.count(QStringLiteral("Newgame")) <= (gone ? 0 : 1), when);
            } else {
                for (const QString &game : kEarlierGames)
                    QVERIFY2(view.count(game) == 1, qPrintable(after + u' ' + game));
                const int fresh = view.count(QStringLiteral("Newgame"));
                // A change kept aside whole is on the disk: it goes in.
                QVERIFY2(what == Work::ApplyAtStart ? fresh == 1 : fresh <= 1, when);
                QVERIFY2(view.sound == "0", when);
            }
        }
        // Nothing is left aside once a start has applied it, and nothing
        // beside the store holds what was erased.
        for (const auto &[name, bytes] : folder.files()) {
            QVERIFY2(!name.contains(QLatin1String("moxabell-aside")) && !name.contains(QLatin1String("moxabell-part")),
                     qPrintable(at + QStringLiteral(": left ") + name));
            if (erased && name != QLatin1String("registry.reg"))
                for (const QString &game : kEarlierGames + QStringList{QStringLiteral("Newgame")})
                    QVERIFY2(!holdsName(bytes, game), qPrintable(at + QStringLiteral(": erased game in ") + name));
        }
    }
    qInfo("%d steps in %lld ms", int(steps.size()), clock.elapsed());
}

QTEST_GUILESS_MAIN(TestStoreKills)
#include "tst_store_kills.moc"
