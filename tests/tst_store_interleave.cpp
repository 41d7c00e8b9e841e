// Two copies of the game on one store, one held at each file step of its
// work while the other saves a game or erases and ends; then the held one
// is killed where it is, or goes on and ends. No game may come twice, what
// an erase reported done never comes back, and a setting either copy
// changed survives.

#include "storecopies.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

// The store the copies find: a game on level 1 and one on level 0, sound on.
const QStringList kEarlier{"level 1", "play 9000 Early", "level 0", "play 9100 Earlier", "quit"};
const QStringList kEarlierGames{"Early", "Earlier"};
const QString kErased = QStringLiteral("レジストリ情報を削除しました。");

} // namespace

class TestStoreInterleave : public QObject
{
    Q_OBJECT

private slots:
    void heldAtEveryStep_data();
    void heldAtEveryStep();
};

void TestStoreInterleave::heldAtEveryStep_data()
{
    QTest::addColumn<QStringList>("held");
    QTest::addColumn<QStringList>("other");
    // The held copy turns sound off and saves a game; the other one saves a
    // game of its own at level 2, or erases.
    const QStringList soundOffAndPlay{"sound", "play 8000 Heldgame", "quit"};
    QTest::newRow("held saves, other saves") << soundOffAndPlay << QStringList{"level 2", "play 8500 Othergame", "quit"};
    QTest::newRow("held saves, other erases") << soundOffAndPlay << QStringList{"erase"};
    QTest::newRow("held erases, other saves") << QStringList{"erase"}
                                              << QStringList{"sound", "play 8500 Othergame", "quit"};
}

void TestStoreInterleave::heldAtEveryStep()
{
    QFETCH(QStringList, held);
    QFETCH(QStringList, other);
    const bool heldErases = held.contains(QLatin1String("erase"));
    const bool otherErases = other.contains(QLatin1String("erase"));
    ConfigFolder folder(false);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(runCopy(folder, kEarlier));
    const std::map<QString, QByteArray> start = folder.files();

    const QString trace = folder.home() + QStringLiteral("/steps.trace");
    {
        GameCopy alone(folder, tracingSteps(trace));
        QVERIFY(alone.run(held));
    }
    const std::vector<FileStep> steps = fileSteps(trace, folder.folder());
    QVERIFY(steps.size() >= 4);
    int runs = 0;
    for (const FileStep &step : steps) {
        for (const bool killed : {true, false}) {
            const QString at = describe(step, folder.folder()) + (killed ? QStringLiteral(", killed") : QStringLiteral(", let go"));
            const QByteArray whereText = at.toUtf8();
            const char *where = whereText.constData();
            QVERIFY2(folder.restore(start), where);
            ++runs;

            LooseCopy first(folder, QStringLiteral("held"), holdingAt(step, 30000));
            first.send(held);
            QVERIFY2(first.waitHeldIn(systemCallNumber(step.call)),
                     qPrintable(at
                                + QStringLiteral(" not held: copy %1 (state %2), strace %3 (state %4); said: %5; "
                                                 "on standard error: %6")
                                      .arg(first.copyPid())
                                      .arg(int(processState(first.copyPid())))
                                      .arg(first.stracePid())
                                      .arg(int(processState(first.stracePid())))
                                      .arg(QString::fromUtf8(first.said()), QString::fromUtf8(first.errors()))));
            GameCopy second(folder);
            QVERIFY2(second.run(other), where);
            QVERIFY2(second.finished(), where);
            const bool otherErased = otherErases && second.infos.contains(kErased);
            if (killed) {
                first.kill();
            } else {
                first.letGo();
                QVERIFY2(first.waitGone(), where);
            }
            const bool heldErased = heldErases && !killed && first.said().contains(kErased.toUtf8());

            for (int restart = 1; restart <= 2; ++restart) {
                QVERIFY2(runCopy(folder, {"quit"}), where);
                const StoreView view = viewStore(folder);
                const QByteArray whenText = (at + QStringLiteral(", start %1").arg(restart)).toUtf8();
                const char *when = whenText.constData();
                for (const auto &[name, count] : view.names)
                    QVERIFY2(name == QLatin1String("Rovuve") || count == 1, qPrintable(at + u' ' + name));
                // An erase reported done, or kept aside for later, takes
                // every game the store held when it was asked for: they
                // never come back.
                if (otherErases || heldErased)
                    for (const QString &game : kEarlierGames)
                        QVERIFY2(view.count(game) == 0, qPrintable(at + u' ' + game));
                if (otherErased || heldErased)
                    QVERIFY2(view.count(QStringLiteral("Othergame")) <= 1, when);
                if (!otherErases && !heldErases) {
                    // Each copy's setting survives: the other's level always,
                    // the held one's sound once it went on to its end.
                    QVERIFY2(view.lastLevel == "2", when);
                    QVERIFY2(view.count(QStringLiteral("Othergame")) == 1, when);
                    if (!killed) {
                        QVERIFY2(view.sound == "0", when);
                        QVERIFY2(view.count(QStringLiteral("Heldgame")) == 1, when);
                    }
                }
                if (heldErases && !killed && !otherErases) {
                    // The other's game came before the erase or was spared
                    // by it; its sound setting stands unless the erase came
                    // after it.
                    QVERIFY2(view.count(QStringLiteral("Othergame")) <= 1, when);
                }
            }
        }
    }
    qInfo("%d steps, %d runs in %lld ms", int(steps.size()), runs, clock.elapsed());
}

QTEST_GUILESS_MAIN(TestStoreInterleave)
#include "tst_store_interleave.moc"
