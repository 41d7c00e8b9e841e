#include "storefixture.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>

// Which writes of the store wait for the disk: every save that holds a value
// does; the file a first run's load makes, holding the base key alone, does
// not, as losing it would leave the store as it was before the run.

namespace {

constexpr char kStoreStep[] = "--store-step";

// One store step in a process of its own, so that strace sees its calls alone.
int storeStep(const QByteArray &step)
{
    try {
        RegIniFile store(kBase);
        if (step == "save")
            store.WriteInteger(kSettings, QStringLiteral("LastDifficulty"), 3);
        store.close();
    } catch (const RegistryError &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}

} // namespace

class tst_StoreSync : public QObject, private StoreFixture
{
    Q_OBJECT

private slots:
    void init() { freshHome(); }

    void syncsOnlyWhatHoldsValues_data()
    {
        QTest::addColumn<QByteArray>("step");
        QTest::addColumn<int>("syncs");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("a first run's load: the base key alone, not synced") << QByteArray("load") << 0 << kBaseOnly;
        QTest::newRow("a save into a new store: the new file, then its folder")
            << QByteArray("save") << 2 << QByteArray(kHeader + kBaseKey + "\r\n" + kSettingsKey +
                                                      "\"LastDifficulty\"=\"3\"\r\n\r\n");
    }

    void syncsOnlyWhatHoldsValues()
    {
        QFETCH(QByteArray, step);
        QFETCH(int, syncs);
        QFETCH(QByteArray, stored);
        QVERIFY(!QFile::exists(m_path));

        const QString log = m_home->filePath(QStringLiteral("strace.log"));
        QProcess child;
        child.start(QStringLiteral("strace"), {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-e"),
                                               QStringLiteral("trace=fsync,fdatasync,sync_file_range,syncfs"),
                                               QStringLiteral("-o"), log, QCoreApplication::applicationFilePath(),
                                               QLatin1String(kStoreStep), QString::fromLatin1(step)});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);

        QFile calls(log);
        QVERIFY(calls.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = calls.readAll().split('\n');
        const auto synced = std::count_if(lines.cbegin(), lines.cend(), [](const QByteArray &line) {
            return line.contains("sync");
        });
        QCOMPARE(int(synced), syncs);
        QCOMPARE(withoutMarks(fileBytes(m_path)), stored);
    }

    // What a power cut may leave of the unsynced file: an empty one. It reads
    // as a first run, with the defaults, and the next step writes the base
    // key into it, keeping no copy of the empty file.
    void emptyFileReadsAsAFirstRun()
    {
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
        {
            QFile empty(m_path);
            QVERIFY(empty.open(QIODevice::WriteOnly));
        }
        RegIniFile store(kBase);
        QCOMPARE(store.ReadInteger(kSettings, QStringLiteral("LastDifficulty"), 9), 9);
        QCOMPARE(store.ReadBool(kSettings, QStringLiteral("Sound"), true), true);
        store.close();
        QCOMPARE(withoutMarks(fileBytes(m_path)), kBaseOnly);
        const QStringList beside = QDir(QFileInfo(m_path).absolutePath()).entryList(QDir::Files);
        QCOMPARE(beside, QStringList{QStringLiteral("registry.reg")});
    }
};

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], kStoreStep) == 0)
        return storeStep(argv[2]);
    QCoreApplication app(argc, argv);
    tst_StoreSync test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_storesync.moc"
