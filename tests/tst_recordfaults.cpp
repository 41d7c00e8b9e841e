// The record book in copies of its own on one store: a setting written only
// where its run changed it, values that cannot be read kept before they are
// written over, and stores of any size read within a bounded memory; on the
// test's own folder and on a FUSE folder (bindfs). Each copy is the test
// binary run again as a process of its own, keeping its records through the
// game's own record book.

#include "faultcopies.h"

class tst_RecordFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void settingsOnlyAsChanged_data();
    void settingsOnlyAsChanged();
    void unreadableValuesKept_data() { folders(); }
    void unreadableValuesKept();
    void oversizedStores_data();
    void oversizedStores();

private:
    static void folders();
    // The peak memory of a copy run with args on a store of these bytes, or
    // -1 when it failed otherwise than a file of its size should.
    static qint64 peakKb(const QByteArray &bytes, const QStringList &args);
    // By what the copy does: its peak on the smallest store.
    std::map<QString, qint64> m_baselineKb;
    // The folder of the test's current row; fails the test when it cannot be made.
    std::unique_ptr<Folder> makeFolder();
};

void tst_RecordFaults::initTestCase()
{
    for (const char *tool : {"bindfs"})
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(),
                 qPrintable(QStringLiteral("%1 is missing: run tools/install-deps").arg(QLatin1String(tool))));
}

void tst_RecordFaults::folders()
{
    QTest::addColumn<bool>("fuse");
    QTest::newRow("own folder") << false;
    QTest::newRow("bindfs") << true;
}

std::unique_ptr<Folder> tst_RecordFaults::makeFolder()
{
    QFETCH(bool, fuse);
    auto folder = std::make_unique<Folder>(fuse);
    if (!folder->error().isEmpty()) {
        QTest::qFail(folder->error().constData(), __FILE__, __LINE__);
        return nullptr;
    }
    return folder;
}

void tst_RecordFaults::settingsOnlyAsChanged_data()
{
    QTest::addColumn<bool>("fuse");
    QTest::addColumn<bool>("erase");
    QTest::newRow("own folder, B turns the sound off") << false << false;
    QTest::newRow("bindfs, B turns the sound off") << true << false;
    QTest::newRow("own folder, B erases") << false << true;
    QTest::newRow("bindfs, B erases") << true << true;
}

// Copies A and B; B turns the sound off (or erases) and leaves; A, which
// changed nothing, leaves after it: B's settings stay.
void tst_RecordFaults::settingsOnlyAsChanged()
{
    QFETCH(bool, erase);
    const auto folder = makeFolder();
    if (!folder)
        return;
    {
        Copy first({"session", "1", "3"});
        QCOMPARE(first.nextLine(), QByteArray("loaded"));
        first.process.write("go\n");
        QVERIFY(first.succeeded());
    }
    Copy a({"session", "-", "-"});
    QCOMPARE(a.nextLine(), QByteArray("loaded"));
    if (erase) {
        QVERIFY(run({"erase"}));
    } else {
        Copy b({"session", "0", "-"});
        QCOMPARE(b.nextLine(), QByteArray("loaded"));
        b.process.write("go\n");
        QVERIFY(b.succeeded());
    }
    a.process.write("go\n");
    QVERIFY(a.succeeded());
    const Counted after = countStore();
    if (erase) {
        const QByteArray bytes = fileBytes(folder->store());
        QVERIFY2(!after.holdsSettings, bytes.constData());
        QCOMPARE(storedValueCount(bytes), 0);
    } else {
        QCOMPARE(after.settings.soundOn, false);
        QCOMPARE(after.settings.level, 3);
    }
}

// Values that cannot be read are kept in a .bad copy before the save that
// writes their defaults over them.
void tst_RecordFaults::unreadableValuesKept()
{
    const auto folder = makeFolder();
    if (!folder)
        return;
    const QByteArray original = kBaseOnly + kSettingsKey + "\"Sound\"=dword:00000000\r\n\r\n" + kLevel1Key
        + "\"Time1\"=\"99999999999\"\r\n\"Name1\"=\"Old\"\r\n\r\n";
    QVERIFY(putFile(folder->store(), original));
    QVERIFY(run({"save", "Alice", "9000"}));
    QCOMPARE(fileBytes(folder->store() + QStringLiteral(".bad")), original);
    QCOMPARE(countStore().count("Alice"), 1);
}

void tst_RecordFaults::oversizedStores_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The most the copy may take above one loading the smallest store, in
    // times the file's size: a file is read only up to a size no real store
    // reaches, and up to it costs no more than a few times its size.
    QTest::addColumn<int>("timesSize");
    const QByteArray head = kHeader + kBaseKey + "\r\n";
    const int limit = int(RegIniFile::kSizeLimit);
    // Lines made by line(i) after head, as many as fit in size bytes.
    const auto upTo = [](qsizetype size, QByteArray out, const std::function<QByteArray(int)> &line) {
        for (int i = 0;; ++i) {
            const QByteArray next = line(i);
            if (out.size() + next.size() > size)
                return out;
            out += next;
        }
    };
    const auto upToLimit = [&upTo, limit](const QByteArray &head, const std::function<QByteArray(int)> &line) {
        return upTo(limit, head, line);
    };
    const auto key = [](int i) { return "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\K" + QByteArray::number(i) + "]\r\n"; };
    const auto value = [&head](qsizetype size) {
        return head + kSettingsKey + "\"Big\"=\"" + QByteArray(size, 'x') + "\"\r\n";
    };
    // Refused unread.
    QTest::newRow("30 MB of blank lines") << head + QByteArray(30 * 1024 * 1024, '\n') << 0;
    QTest::newRow("keys three times the limit") << upTo(3 * limit, head, key) << 0;
    QTest::newRow("a 50 MB value") << value(50 * 1024 * 1024) << 0;
    // Read, up to the limit.
    QTest::newRow("blank lines up to the limit") << head + QByteArray(limit - int(head.size()), '\n') << 5;
    QTest::newRow("a value up to the limit") << value(limit - 200) << 5;
    QTest::newRow("keys up to the limit") << upToLimit(head, key) << 5;
    QTest::newRow("values up to the limit")
        << upToLimit(head + kSettingsKey, [](int i) { return "\"v" + QByteArray::number(i) + "\"=\"x\"\r\n"; }) << 5;
    QTest::newRow("comments up to the limit") << upToLimit(head, [](int) { return QByteArray(";\r\n"); }) << 5;
    QTest::newRow("comments among values up to the limit")
        << upToLimit(head + kSettingsKey + "\"v\"=\"x\"\n", [](int) { return QByteArray(";\n"); }) << 5;
    // regedit's UTF-16 form: two bytes a letter, after a byte-order mark.
    const auto wide = [](const QByteArray &text) {
        QByteArray out = "\xFF\xFE";
        for (const char c : text)
            out += QByteArray(1, c) + '\0';
        return out;
    };
    const QByteArray wideHead = "Windows Registry Editor Version 5.00\r\n\r\n" + kBaseKey + "\r\n";
    QTest::newRow("UTF-16 keys up to the limit")
        << wide(upTo(limit / 2 - 1, wideHead, key)) << 5;
    QTest::newRow("UTF-16 values up to the limit")
        << wide(upTo(limit / 2 - 1, wideHead + kSettingsKey,
                     [](int i) { return "\"v" + QByteArray::number(i) + "\"=\"x\"\r\n"; }))
        << 5;
}

qint64 tst_RecordFaults::peakKb(const QByteArray &bytes, const QStringList &args)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    if (!putFile(RegIniFile::storePath(), bytes))
        return -1;
    Copy copy(args);
    copy.process.waitForFinished(60000);
    const QByteArray said = copy.output();
    const bool refused = bytes.size() > RegIniFile::kSizeLimit;
    // A save that would make the store larger than any the game reads is
    // refused, nothing written: what counts here is the memory it took.
    const bool saveRefused = said.contains("the game reads no more than") && said.contains("Nothing was written");
    const bool asExpected = refused ? said.contains("load failed") && said.contains("the game reads no more than")
                                    : !said.contains("load failed") && (copy.succeeded() || saveRefused);
    if (!asExpected) {
        qWarning("%s", said.constData());
        return -1;
    }
    return said.mid(said.lastIndexOf("peak ") + 5).trimmed().toLongLong();
}

// A file far larger than any store is refused with a message saying so,
// without reading it; up to that size loading it, and saving a game into
// it, take no more than a few times its size.
void tst_RecordFaults::oversizedStores()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, timesSize);
    const bool refused = bytes.size() > RegIniFile::kSizeLimit;
    for (const QStringList &args : {QStringList{"load"}, QStringList{"save", "Alice", "9000"}}) {
        if (refused && args.first() != QLatin1String("load"))
            continue;
        qint64 &baselineKb = m_baselineKb[args.first()];
        if (baselineKb == 0)
            baselineKb = peakKb(kBaseOnly, args);
        QVERIFY(baselineKb > 0);
        const qint64 allowedKb = baselineKb + timesSize * std::min<qint64>(bytes.size(), RegIniFile::kSizeLimit) / 1024
            + 1024; // a megabyte for the allocator's own ways
        const qint64 peak = peakKb(bytes, args);
        QVERIFY2(peak > 0, qPrintable(args.first()));
        QVERIFY2(peak <= allowedKb, qPrintable(QStringLiteral("%1: peak %2 kB, allowed %3 kB (%4 kB for the smallest store)")
                                                   .arg(args.first())
                                                   .arg(peak)
                                                   .arg(allowedKb)
                                                   .arg(baselineKb)));
        qInfo("%s: peak %lld kB, %lld kB above the smallest store's, for %lld bytes", qPrintable(args.first()), peak,
              peak - baselineKb, qint64(bytes.size()));
    }
}

int main(int argc, char **argv)
{
    if (argc >= 2 && qstrcmp(argv[1], kChild) == 0) {
        QCoreApplication app(argc, argv);
        return runCopy(app.arguments().mid(2));
    }
    QCoreApplication app(argc, argv);
    tst_RecordFaults test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recordfaults.moc"
