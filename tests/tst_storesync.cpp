#include "storechange.h"
#include "storefixture.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>

// Which writes of the store wait for the disk: every file the store writes
// is on the disk before it takes the old one's place, and the folder after
// each rename or removal; a load that changes nothing writes nothing.

namespace {

constexpr char kStoreStep[] = "--store-step";

// One store step in a process of its own, so that strace sees its calls alone.
int storeStep(const QByteArray &step)
{
    try {
        RegIniFile store(kBase);
        if (step == "save")
            store.WriteInteger(kSettings, QStringLiteral("LastDifficulty"), 3);
        if (step == "take")
            applyKeptAside(store);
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

    void syncsWhatItWrites_data()
    {
        QTest::addColumn<QByteArray>("before"); // the store; null: none
        QTest::addColumn<QByteArray>("aside");  // a change kept aside; null: none
        QTest::addColumn<QByteArray>("step");
        QTest::addColumn<int>("syncs");
        QTest::addColumn<QByteArray>("stored"); // how the file begins
        QTest::addColumn<int>("values");        // and how many values it holds

        const QByteArray saved = kHeader + kBaseKey + "\r\n" + kSettingsKey + "\"LastDifficulty\"=\"3\"\r\n\r\n";
        StoreChange change;
        change.settings.level = 3;
        change.changedSettings = 1; // LastDifficulty
        QTest::newRow("a first run's load: the new file, then its folder")
            << QByteArray() << QByteArray() << QByteArray("load") << 2 << kBaseOnly << 0;
        QTest::newRow("a load that changes nothing: nothing") << saved << QByteArray() << QByteArray("load") << 0
                                                              << saved << 1;
        QTest::newRow("a save into a new store: the new file, then its folder")
            << QByteArray() << QByteArray() << QByteArray("save") << 2 << saved << 1;
        // Taking a change in writes every value, as a save does.
        QTest::newRow("a change taken in: the new file, its folder, the folder once the change is gone")
            << kBaseOnly << change.toText() << QByteArray("take") << 3
            << QByteArray(kHeader + kBaseKey + "\r\n" + kSettingsKey + "\"LastDifficulty\"=\"3\"\r\n")
            << kFullStoreValueCount;
    }

    void syncsWhatItWrites()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, aside);
        QFETCH(QByteArray, step);
        QFETCH(int, syncs);
        QFETCH(QByteArray, stored);
        QFETCH(int, values);
        if (!before.isNull())
            QVERIFY(putFile(m_path, before));
        if (!aside.isNull())
            QVERIFY(putFile(m_path + QStringLiteral(".moxabell-aside.1.abc"), aside));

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
        const QByteArray written = fileBytes(m_path);
        QVERIFY2(written.startsWith(stored), written.constData());
        QCOMPARE(storedValueCount(written), values);
        QCOMPARE(namesBeside(m_path), (QStringList{QStringLiteral("registry.reg"), QStringLiteral("registry.reg.lock")}));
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
        QCOMPARE(namesBeside(m_path), (QStringList{QStringLiteral("registry.reg"), QStringLiteral("registry.reg.lock")}));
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
