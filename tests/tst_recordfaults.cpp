// The record book in copies of its own on one store: a setting written only
// where its run changed it, values that cannot be read kept before they are
// written over, and stores of any size read within a bounded memory; on the
// test's own folder and on a FUSE folder (bindfs). Each copy is the test
// binary run again as a process of its own, keeping its records through the
// game's own record book.

#include "recordbook.h"
#include "storecopies.h"
#include "storefixture.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

namespace {

void say(const QByteArray &line)
{
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

// Waits for a line on standard input once the copy has said it has loaded;
// false when the input ends first.
bool loadedAndGo()
{
    say("loaded");
    char line[16];
    return std::fgets(line, sizeof line, stdin) != nullptr;
}

// What a record book copy does, by its arguments:
//   save NAME MS     a game of MS ms on level 0, named NAME, saved
//   erase            the records erased
//   erasing          loads, says "loaded", waits for a line, then erases
//   session S L      loads, says "loaded", waits for a line on its input,
//                    then saves with sound S and level L ("-" keeps each as
//                    loaded)
//   load             loads (taking in what was left over) and says what the
//                    player would be told
// It prints its peak memory in kB last, and "failed: " with the reason and
// exits 1 when the store failed.
int runBook(const QStringList &args)
{
    StoredSettings settings;
    HighScoreTable tables;
    RecordBook book;
    int status = 0;
    try {
        const QString what = args.value(0);
        try {
            book.load(settings, tables);
        } catch (const RegistryError &error) {
            if (what != QLatin1String("load"))
                throw;
            say("load failed: " + QByteArray(error.what()));
            status = 1;
        }
        for (const QString &notice : book.takeNotices())
            say("notice: " + notice.toUtf8());
        if (what == QLatin1String("save")) {
            const int rank = insertHighScore(tables[0], args.value(2).toInt(), 50);
            if (rank > 0)
                book.nameGame(tables, 0, rank, StoredText::fromText(args.value(1)));
            book.save(settings);
        } else if (what == QLatin1String("erase")) {
            book.erase();
        } else if (what == QLatin1String("erasing")) {
            if (!loadedAndGo())
                return 1;
            book.erase();
        } else if (what == QLatin1String("session")) {
            if (!loadedAndGo())
                return 1;
            if (args.value(1) != QLatin1String("-"))
                settings.soundOn = args.value(1).toInt() != 0;
            if (args.value(2) != QLatin1String("-"))
                settings.level = args.value(2).toInt();
            // As the game's exit does.
            if (book.exitSaveNeeded(settings))
                book.save(settings);
        }
    } catch (const std::exception &error) {
        say("failed: " + QByteArray(error.what()));
        status = 1;
    }
    // This process's own peak: getrusage would also count the test's memory
    // it was forked from.
    QFile memory(QStringLiteral("/proc/self/status"));
    if (memory.open(QIODevice::ReadOnly))
        for (const QByteArray &line : memory.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                say("peak " + line.mid(6).trimmed().split(' ').value(0));
    return status;
}

} // namespace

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
    std::unique_ptr<ConfigFolder> makeFolder();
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

std::unique_ptr<ConfigFolder> tst_RecordFaults::makeFolder()
{
    QFETCH(bool, fuse);
    auto folder = std::make_unique<ConfigFolder>(fuse);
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
        BookCopy first(*folder, {"session", "1", "3"});
        QCOMPARE(first.nextLine(), QByteArray("loaded"));
        first.send("go");
        QVERIFY(first.succeeded());
    }
    BookCopy a(*folder, {"session", "-", "-"});
    QCOMPARE(a.nextLine(), QByteArray("loaded"));
    if (erase) {
        QVERIFY(runBookCopy(*folder, {"erase"}));
    } else {
        BookCopy b(*folder, {"session", "0", "-"});
        QCOMPARE(b.nextLine(), QByteArray("loaded"));
        b.send("go");
        QVERIFY(b.succeeded());
    }
    a.send("go");
    QVERIFY(a.succeeded());
    const StoreView after = viewStore(*folder);
    if (erase) {
        const QByteArray bytes = fileBytes(folder->store());
        QVERIFY2(!after.holdsSettings, bytes.constData());
        QCOMPARE(storedValueCount(bytes), 0);
    } else {
        QCOMPARE(after.sound, QByteArray("0"));
        QCOMPARE(after.lastLevel, QByteArray("3"));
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
    QVERIFY(runBookCopy(*folder, {"save", "Alice", "9000"}));
    QCOMPARE(fileBytes(folder->store() + QStringLiteral(".bad")), original);
    QCOMPARE(viewStore(*folder).count("Alice"), 1);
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
    const ConfigFolder home(false);
    if (!putFile(home.store(), bytes))
        return -1;
    BookCopy copy(home, args);
    const bool succeeded = copy.succeeded();
    const QByteArray said = copy.output();
    const bool refused = bytes.size() > RegIniFile::kSizeLimit;
    // A save that would make the store larger than any the game reads is
    // refused, nothing written: what counts here is the memory it took.
    const bool saveRefused = said.contains("the game reads no more than") && said.contains("Nothing was written");
    const bool asExpected = refused ? said.contains("load failed") && said.contains("the game reads no more than")
                                    : !said.contains("load failed") && (succeeded || saveRefused);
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
    if (argc >= 2 && qstrcmp(argv[1], kBookCopy) == 0) {
        QCoreApplication app(argc, argv);
        return runBook(app.arguments().mid(2));
    }
    QCoreApplication app(argc, argv);
    tst_RecordFaults test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recordfaults.moc"
