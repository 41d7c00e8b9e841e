/*
 * Exercises RegIniFile, a store kept as a REGEDIT4 text file, through its Read*, Write*,
 * EraseSection and close calls. Each test starts from a fresh home made by StoreFixture. It either
 * plants file bytes with putFile or writes through a store, then checks the bytes on disk with
 * fileBytes and reads them back through a second store opened after the first is closed. Together
 * the tests pin down how values are parsed, what survives a rewrite, how damaged files are copied
 * aside to .bad, that failed or oversized saves leave the old file, and how a held lock is
 * reported.
 */
#include "regstore.h"

#include "recordstore.h"
#include "storefixture.h"
#include "storelock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>

namespace {

// Twenty double-byte characters; ソ, 表 and 能 end in a backslash byte.
QByteArray longJapaneseName()
{
    return sjis(QStringLiteral("ソフト表示能力の高い名前ソフト表示能力テ"));
}

// Picks whether readingRules calls ReadBool, ReadInteger or ReadString; the data rows store it as
// an int column.
enum Reader { Bool, Integer, String };

// A REGEDIT4 file of exactly size bytes with lineEnd after each line: the
// base key and a key of another program's, full of values.
QByteArray storeOfSize(qsizetype size, const QByteArray &lineEnd)
{
    // Every file starts with the header and base key, then a Filler key that sizeLimitOnWriting
    // reads to prove the padding parsed.
    QByteArray bytes = "REGEDIT4" + lineEnd + lineEnd + "[HKEY_CURRENT_USER\\Software\\Ravenmoor]" + lineEnd
        + lineEnd + "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Filler]" + lineEnd;
    bytes.reserve(size);
    // Builds one value line with a six-digit zero-padded name, e.g. line(12, 3) gives
    // "V000012"="xxx" plus lineEnd, so all names share one width.
    const auto line = [&](int n, qsizetype length) {
        return "\"V" + QByteArray::number(n).rightJustified(6, '0') + "\"=\"" + QByteArray(length, 'x') + '"' + lineEnd;
    };
    // Bytes of a line with an empty value: 14 with CR LF, 13 with LF alone.
    const qsizetype overhead = line(0, 0).size();
    // Adds 100-byte values while two more lines still fit. The last line then takes all that is
    // left, so it ends between 100 and overhead+199 bytes and the total is exactly size.
    for (int n = 0;; ++n) {
        const qsizetype left = size - bytes.size();
        if (left < 2 * (overhead + 100)) {
            bytes += line(n, left - overhead);
            break;
        }
        bytes += line(n, 100);
    }
    return bytes;
}

// Chooses the edit sizeLimitOnWriting makes before it tries to close the store.
enum Change { FullSave, UnicodeName, OneValue };

} // namespace

// StoreFixture is inherited privately for freshHome, m_path, putFile, fileBytes, the key constants
// and the error helpers.
class tst_RegStore : public QObject, private StoreFixture {
    Q_OBJECT

private slots:
    void init();
    void roundTrip();
    void readingRules_data();
    void readingRules();
    void otherTypeReadsDefaultUntilWritten();
    void unknownKeysAndValuesKept();
    void eraseSection();
    void unreadableFileKeptAside_data();
    void unreadableFileKeptAside();
    void failedWriteKeepsOldFile_data();
    void failedWriteKeepsOldFile();
    void writtenBytes();
    void lfOnlyFileRead();
    void lockHeldElsewhere();
    void sizeLimitOnWriting_data();
    void sizeLimitOnWriting();
};

void tst_RegStore::init()
{
    // QtTest calls init before every test function, so no test sees another's file, marks or lock.
    freshHome();
}

void tst_RegStore::roundTrip()
{
    {
        // Writing happens in its own scope so this store is closed and destroyed before the second
        // one opens the same file.
        RegIniFile store(kBase);
        store.WriteBool(kSettings, QStringLiteral("Sound"), false);
        store.WriteInteger(kSettings, QStringLiteral("LastDifficulty"), 3);
        store.WriteInteger(kLevel1, QStringLiteral("Time1"), -5);
        store.WriteString(kLevel1, QStringLiteral("Name1"), longJapaneseName());
        // An empty string is stored as a value and later reads back as "", not as the default;
        // only a missing value gives the default.
        store.WriteString(kLevel1, QStringLiteral("Name2"), QByteArray());
        store.close();
    }
    RegIniFile store(kBase);
    QCOMPARE(store.ReadBool(kSettings, QStringLiteral("Sound"), true), false);
    QCOMPARE(store.ReadInteger(kSettings, QStringLiteral("LastDifficulty"), 0), 3);
    QCOMPARE(store.ReadInteger(kLevel1, QStringLiteral("Time1"), 10000), -5);
    QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Name1"), "Rovuve"), longJapaneseName());
    QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Name2"), "Rovuve"), QByteArray(""));
    QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Name3"), "Rovuve"), QByteArray("Rovuve"));
    // A section never written reads as the default without any error.
    QCOMPARE(store.ReadInteger(QStringLiteral("Moxagame\\HighScore2"), QStringLiteral("Time1"), 10000), 10000);
}

void tst_RegStore::readingRules_data()
{
    QTest::addColumn<QByteArray>("data"); // what follows "Value"= in the file; null: no such value
    QTest::addColumn<int>("reader");
    QTest::addColumn<QByteArray>("expected"); // booleans as 1 or 0

    // Booleans with default true.
    QTest::newRow("bool 0") << QByteArray("\"0\"") << int(Bool) << QByteArray("0");
    // Only "0" gives false here. Since the default is true, these rows cannot tell a value read as
    // true from one that fell back to the default.
    QTest::newRow("bool 2") << QByteArray("\"2\"") << int(Bool) << QByteArray("1");
    QTest::newRow("bool -1") << QByteArray("\"-1\"") << int(Bool) << QByteArray("1");
    QTest::newRow("bool abc") << QByteArray("\"abc\"") << int(Bool) << QByteArray("1");
    QTest::newRow("bool empty") << QByteArray("\"\"") << int(Bool) << QByteArray("1");
    QTest::newRow("bool missing") << QByteArray() << int(Bool) << QByteArray("1");

    // Integers with default 9.
    QTest::newRow("int 3") << QByteArray("\"3\"") << int(Integer) << QByteArray("3");
    QTest::newRow("int -5") << QByteArray("\"-5\"") << int(Integer) << QByteArray("-5");
    QTest::newRow("int x") << QByteArray("\"x\"") << int(Integer) << QByteArray("9");
    // Integers must fit a signed 32-bit int: 2147483647 is read but 2147483648 and longer digit
    // runs fall back to 9.
    QTest::newRow("int overflow") << QByteArray("\"99999999999\"") << int(Integer) << QByteArray("9");
    QTest::newRow("int max") << QByteArray("\"2147483647\"") << int(Integer) << QByteArray("2147483647");
    QTest::newRow("int max+1") << QByteArray("\"2147483648\"") << int(Integer) << QByteArray("9");
    QTest::newRow("int min") << QByteArray("\"-2147483648\"") << int(Integer) << QByteArray("-2147483648");
    QTest::newRow("int empty") << QByteArray("\"\"") << int(Integer) << QByteArray("9");
    // Only digits with an optional leading minus are accepted, so a lone "-", a leading space,
    // trailing text and a plus sign all give the default.
    QTest::newRow("int lone minus") << QByteArray("\"-\"") << int(Integer) << QByteArray("9");
    QTest::newRow("int leading space") << QByteArray("\" 3\"") << int(Integer) << QByteArray("9");
    QTest::newRow("int trailing text") << QByteArray("\"3a\"") << int(Integer) << QByteArray("9");
    QTest::newRow("int plus") << QByteArray("\"+3\"") << int(Integer) << QByteArray("9");
    QTest::newRow("int leading zeros") << QByteArray("\"007\"") << int(Integer) << QByteArray("7");
    // A hex(2) value's bytes up to the NUL are taken as text and then parsed, as the expected
    // column shows.
    QTest::newRow("int hex(2)") << QByteArray("hex(2):31,32,00") << int(Integer) << QByteArray("12");

    // Strings with default "Rovuve".
    QTest::newRow("string 40-byte Japanese") << '"' + longJapaneseName() + '"' << int(String) << longJapaneseName();
    // Inside quotes, a doubled backslash and a backslash-quote each decode to one byte.
    QTest::newRow("string escapes") << QByteArray(R"("a\\b\"c")") << int(String) << QByteArray("a\\b\"c");
    QTest::newRow("string empty") << QByteArray("\"\"") << int(String) << QByteArray("");
    QTest::newRow("string missing") << QByteArray() << int(String) << QByteArray("Rovuve");
    QTest::newRow("string hex(2)") << QByteArray("hex(2):25,50,41,54,48,25,00") << int(String) << QByteArray("%PATH%");
    QTest::newRow("string hex(2) cut at NUL")
        << QByteArray("hex(2):41,00,42,00") << int(String) << QByteArray("A");
    QTest::newRow("string hex(2) continued")
        << QByteArray("hex(2):83,5c,95,\\\r\n  5c,41,00") << int(String) << sjis(QStringLiteral("ソ表A"));
}

void tst_RegStore::readingRules()
{
    QFETCH(QByteArray, data);
    QFETCH(int, reader);
    QFETCH(QByteArray, expected);

    // The planted file holds the settings key; the optional Value line follows, then a blank line
    // ends the key.
    QByteArray file = kBaseOnly + kSettingsKey;
    // A null data cell leaves the value line out entirely, which differs from the quoted empty
    // string used by the empty rows.
    if (!data.isNull())
        file += "\"Value\"=" + data + "\r\n";
    QVERIFY(putFile(m_path, file + "\r\n"));

    // Key and value names are matched regardless of case.
    const RegIniFile store(kBase);
    const QString section = QStringLiteral("MOXAGAME");
    const QString name = QStringLiteral("value");
    switch (reader) {
    case Bool:
        QCOMPARE(QByteArray::number(store.ReadBool(section, name, true)), expected);
        break;
    case Integer:
        QCOMPARE(QByteArray::number(store.ReadInteger(section, name, 9)), expected);
        break;
    default:
        QCOMPARE(store.ReadString(section, name, "Rovuve"), expected);
    }
}

// Time1 is a dword and Score1 is hex, types that no Read call turns into text.
void tst_RegStore::otherTypeReadsDefaultUntilWritten()
{
    const QByteArray original = kBaseOnly + kLevel1Key
        + "\"Time1\"=dword:00000005\r\n"
          "\"Score1\"=hex:01,02\r\n"
          "\"Name1\"=\"Bob\"\r\n\r\n";
    QVERIFY(putFile(m_path, original));
    {
        RegIniFile store(kBase);
        QCOMPARE(store.ReadInteger(kLevel1, QStringLiteral("Time1"), 10000), 10000);
        // There, but no text: read as the default.
        QVERIFY(store.holds(kLevel1, QStringLiteral("Time1")));
        QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Time1"), "none"), QByteArray("none"));
        QCOMPARE(store.ReadInteger(kLevel1, QStringLiteral("Score1"), 60), 60);
        QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Name1"), "Rovuve"), QByteArray("Bob"));
        // The upper-case name replaces the existing Time1, keeping the file's own spelling and
        // turning it into a quoted string.
        store.WriteInteger(kLevel1, QStringLiteral("TIME1"), 7000);
        store.close();
    }
    const QByteArray written = fileBytes(m_path);
    QVERIFY2(written.contains("\"Time1\"=\"7000\"\r\n"), written.constData());
    // The old dword line is gone, so the typed value was replaced rather than added beside the new
    // one.
    QVERIFY(!written.contains("dword"));
    // A value the store never touched keeps its original hex form.
    QVERIFY(written.contains("\"Score1\"=hex:01,02\r\n"));
    // What could not be read is kept before it is written over.
    QCOMPARE(fileBytes(m_path + QStringLiteral(".bad")), original);

    const RegIniFile store(kBase);
    QCOMPARE(store.ReadInteger(kLevel1, QStringLiteral("Time1"), 10000), 7000);
}

void tst_RegStore::unknownKeysAndValuesKept()
{
    // The key name in code page 932 bytes, used both in the planted file and as the expected
    // string.
    const QByteArray japaneseKey = sjis(QStringLiteral("表示"));
    // Lines the program never writes, each to come back byte for byte.
    const QList<QByteArray> foreign = {
        "\"Extra\"=\"keep me\"",
        "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame\\Other]",
        "\"Multi\"=hex(7):61,00,62,00,\\",
        "  00,00",
        "@=\"default\"",
        "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\" + japaneseKey + "]",
        "\"Flag\"=dword:00000001",
        "\"Say\"=\"" + japaneseKey + "\"",
    };
    // Foreign lines are interleaved with the store's own key, including a continued hex(7) value,
    // a default (@) value and a dword.
    QVERIFY(putFile(m_path, kBaseOnly + kSettingsKey + "\"Sound\"=\"1\"\r\n" + foreign[0] + "\r\n\r\n" + foreign[1]
                                + "\r\n" + foreign[2] + "\r\n" + foreign[3] + "\r\n" + foreign[4] + "\r\n\r\n"
                                + foreign[5] + "\r\n" + foreign[6] + "\r\n" + foreign[7] + "\r\n\r\n"));
    {
        RegIniFile store(kBase);
        store.WriteBool(kSettings, QStringLiteral("Sound"), false);
        store.WriteInteger(kLevel1, QStringLiteral("Time1"), 9000);
        store.close();
    }
    const QByteArray written = fileBytes(m_path);
    for (const QByteArray &line : foreign)
        QVERIFY2(written.contains(line + "\r\n"), line.constData());

    const RegIniFile store(kBase);
    QCOMPARE(store.ReadBool(kSettings, QStringLiteral("Sound"), true), false);
    QCOMPARE(store.ReadString(kSettings, QStringLiteral("Extra"), ""), QByteArray("keep me"));
    QCOMPARE(store.ReadInteger(kLevel1, QStringLiteral("Time1"), 0), 9000);
    // A section named in Unicode finds the key stored as code page 932 bytes.
    QCOMPARE(store.ReadString(QStringLiteral("表示"), QStringLiteral("Say"), ""), japaneseKey);
}

void tst_RegStore::eraseSection()
{
    // Besides the game's keys there is a deeper key under Moxagame, a Moxagame2 whose name shares
    // the prefix, and another program's key.
    QVERIFY(putFile(m_path, kHeader + kBaseKey + "\"Keep\"=\"base\"\r\n\r\n" + kSettingsKey + "\"Sound\"=\"0\"\r\n\r\n"
                        + kLevel1Key + "\"Time1\"=\"1\"\r\n\r\n"
                          "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame\\Other\\Deeper]\r\n\"X\"=\"1\"\r\n\r\n"
                          "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame2]\r\n\"Sound\"=\"0\"\r\n\r\n"
                          "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\OtherGame]\r\n\"Y\"=\"2\"\r\n\r\n"));
    {
        RegIniFile store(kBase);
        // The lower-case name removes Moxagame and every key below it, however deep.
        store.EraseSection(QStringLiteral("moxagame"));
        store.close();
    }
    const QByteArray written = fileBytes(m_path);
    // Checking for "Moxagame]" and "Moxagame\" still lets "Moxagame2]" stand.
    QVERIFY2(!written.contains("Moxagame]") && !written.contains("Moxagame\\"), written.constData());

    RegIniFile store(kBase);
    QCOMPARE(store.ReadBool(kSettings, QStringLiteral("Sound"), true), true);
    QCOMPARE(store.ReadInteger(kLevel1, QStringLiteral("Time1"), 10000), 10000);
    QVERIFY(!store.holds(QStringLiteral("Moxagame\\Other\\Deeper"), QStringLiteral("X")));
    // An empty section name means the base key itself, whose value must survive.
    QCOMPARE(store.ReadString(QString(), QStringLiteral("Keep"), ""), QByteArray("base"));
    QCOMPARE(store.ReadBool(QStringLiteral("Moxagame2"), QStringLiteral("Sound"), true), false);
    QCOMPARE(store.ReadInteger(QStringLiteral("OtherGame"), QStringLiteral("Y"), 0), 2);

    // Erasing what is not there is no fault.
    store.EraseSection(kSettings);
    store.close();
}

void tst_RegStore::unreadableFileKeptAside_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("sound"); // what can still be read, default true

    QTest::newRow("garbage") << QByteArray("this is not a registry file\n{ \"Sound\": 0 }\n") << true;
    // The explicit length keeps the embedded NUL bytes that would end a C string.
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe\x10\x80REGEDIT4\x00\r\n", 16) << true;
    // For the rows with false in the last column, Sound="0" is read before the damage. The
    // garbage, binary and value-outside-a-key rows give only the default.
    QTest::newRow("truncated") << kHeader + kSettingsKey + "\"Sound\"=\"0\"\r\n\"LastDifficulty\"=\"3" << false;
    QTest::newRow("cut in hex") << kHeader + kSettingsKey + "\"Sound\"=\"0\"\r\n\"Bin\"=hex:01,02,\\\r\n" << false;
    QTest::newRow("wrong header")
        << "Windows Registry Editor Version 5.00\r\n\r\n" + kSettingsKey + "\"Sound\"=\"0\"\r\n" << false;
    QTest::newRow("value outside a key") << QByteArray("REGEDIT4\r\n\"Sound\"=\"0\"\r\n") << true;
}

void tst_RegStore::unreadableFileKeptAside()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, sound);

    QVERIFY(putFile(m_path, bytes));
    {
        RegIniFile store(kBase);
        // Only what parsed before the damage is read; LastDifficulty never appears in any row, so
        // it gives 0.
        QCOMPARE(store.ReadBool(kSettings, QStringLiteral("Sound"), true), sound);
        QCOMPARE(store.ReadInteger(kSettings, QStringLiteral("LastDifficulty"), 0), 0);
        store.WriteInteger(kSettings, QStringLiteral("LastDifficulty"), 2);
        store.close();
    }
    const QString bad = m_path + QStringLiteral(".bad");
    // The damaged file is copied aside byte for byte before the store rewrites it.
    QCOMPARE(fileBytes(bad), bytes);
    QVERIFY(fileBytes(m_path).startsWith(kHeader + kBaseKey));

    // The fresh file reads cleanly: nothing more is put aside.
    QVERIFY(QFile::remove(bad));
    RegIniFile store(kBase);
    QCOMPARE(store.ReadBool(kSettings, QStringLiteral("Sound"), true), sound);
    QCOMPARE(store.ReadInteger(kSettings, QStringLiteral("LastDifficulty"), 0), 2);
    store.WriteInteger(kSettings, QStringLiteral("LastDifficulty"), 4);
    store.close();
    QVERIFY(!QFile::exists(bad));
}

void tst_RegStore::failedWriteKeepsOldFile_data()
{
    // A true cell makes the folder immutable; a false one lowers the file size limit instead.
    QTest::addColumn<bool>("immutableFolder"); // else the file may not grow
    QTest::addColumn<QString>("said");
    QTest::newRow("folder made immutable") << true << QStringLiteral("is immutable (chattr +i)");
    QTest::newRow("file size limit") << false << QStringLiteral("File too large");
}

void tst_RegStore::failedWriteKeepsOldFile()
{
    QFETCH(bool, immutableFolder);
    QFETCH(QString, said);

    freshHome(OnDisk);
    {
        RegIniFile store(kBase);
        store.WriteBool(kSettings, QStringLiteral("Sound"), false);
        store.close();
    }
    const QByteArray old = fileBytes(m_path);
    const QString folder = QFileInfo(m_path).absolutePath();

    // Held by pointer so the store can be destroyed only after the limits below are lifted.
    auto store = std::make_unique<RegIniFile>(kBase);
    store->WriteBool(kSettings, QStringLiteral("Sound"), true);
    // A 200-byte name makes sure the new content passes the 64-byte limit set below.
    store->WriteString(kLevel1, QStringLiteral("Name1"), QByteArray(200, 'n'));

    // Even root cannot make a file in an immutable folder.
    std::unique_ptr<Immutable> fixed;
    if (immutableFolder) {
        fixed = std::make_unique<Immutable>(folder);
        QVERIFY2(fixed->isSet(), "chattr +i failed: the test needs root");
    }
    // Writes past this size fail.
    rlimit oldLimit{};
    getrlimit(RLIMIT_FSIZE, &oldLimit);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the test
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (!immutableFolder) {
        rlimit limit = oldLimit;
        limit.rlim_cur = 64;
        setrlimit(RLIMIT_FSIZE, &limit);
    }

    const QString message = registryError([&] { store->close(); });
    // Limits and the signal handler are restored before any check, since a failing QVERIFY returns
    // at once and would leave them in place.
    setrlimit(RLIMIT_FSIZE, &oldLimit);
    std::signal(SIGXFSZ, oldHandler);
    // The immutable flag is lifted before the store is destroyed, so nothing else meets an
    // unwritable folder.
    fixed.reset();
    store.reset();

    QVERIFY2(message.contains(m_path) && message.contains(said), qPrintable(message));
    QCOMPARE(fileBytes(m_path), old);
    // Only the store and its lock remain: no new file is left behind by the failed save.
    QCOMPARE(namesBeside(m_path), (QStringList{QStringLiteral("registry.reg"), QStringLiteral("registry.reg.lock")}));
}

void tst_RegStore::writtenBytes()
{
    {
        RegIniFile store(kBase);
        store.WriteInteger(kSettings, QStringLiteral("LastDifficulty"), -5);
        store.WriteBool(kSettings, QStringLiteral("Sound"), false);
        // The backslash bytes inside ソ and 表 are not escapes.
        store.WriteString(kLevel1, QStringLiteral("Name1"), "a\\b\"c" + sjis(QStringLiteral("ソ表")));
        store.close();
    }
    // The literal backslash and quote are written escaped, while the 5c bytes of the two
    // double-byte characters stay single.
    const QByteArray expected = "REGEDIT4\r\n"
                                "\r\n"
                                "[HKEY_CURRENT_USER\\Software\\Ravenmoor]\r\n"
                                "\r\n"
                                "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame]\r\n"
                                "\"LastDifficulty\"=\"-5\"\r\n"
                                "\"Sound\"=\"0\"\r\n"
                                "\r\n"
                                "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame\\HighScore1]\r\n"
                                "\"Name1\"=\"a\\\\b\\\"c\x83\x5c"
                                "\x95\x5c\"\r\n"
                                "\r\n";
    // Without games of its own the store has no marks: nothing but
    // what regedit reads.
    QCOMPARE(fileBytes(m_path), expected);

    // A first load alone leaves the base key behind.
    QVERIFY(QFile::remove(m_path));
    // Opening and closing with no writes still creates a file holding only the header and the base
    // key.
    RegIniFile(kBase).close();
    QCOMPARE(fileBytes(m_path), kBaseOnly);
}

void tst_RegStore::lfOnlyFileRead()
{
    const QByteArray lfOnly = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Ravenmoor]\n\n"
                              "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame]\n\"Sound\"=\"0\"\n"
                              "\"LastDifficulty\"=\"4\"\n";
    QVERIFY(putFile(m_path, lfOnly));
    {
        RegIniFile store(kBase);
        QCOMPARE(store.ReadBool(kSettings, QStringLiteral("Sound"), true), false);
        QCOMPARE(store.ReadInteger(kSettings, QStringLiteral("LastDifficulty"), 0), 4);
        store.close();
    }
    // A load that changes nothing leaves the file as it was.
    QCOMPARE(fileBytes(m_path), lfOnly);
    // A file with LF line ends is not damage, so nothing is copied aside.
    QVERIFY(!QFile::exists(m_path + QStringLiteral(".bad")));
}

// Another copy holds the store all along: after the wait the player is
// told who, and nothing was read or written; once it lets go, the store
// opens at once.
void tst_RegStore::lockHeldElsewhere()
{
    QVERIFY(putFile(m_path, kBaseOnly));
    StoreLock other(m_path);
    // A zero wait takes the lock at once, so the store below finds it held for its whole wait.
    QVERIFY(other.lock(std::chrono::milliseconds(0)));

    QElapsedTimer clock;
    clock.start();
    QString holder;
    // The constructor throws StoreBusy after waiting kLockWait; if it returned instead, the test
    // fails.
    try {
        RegIniFile store(kBase);
        QFAIL("the store opened while another copy held it");
    } catch (const StoreBusy &busy) {
        holder = busy.holder();
    }
    const qint64 waited = clock.elapsed();
    // The holder names this very process, since the lock is held here.
    QCOMPARE(holder, QStringLiteral("process %1").arg(QCoreApplication::applicationPid()));
    // The wait must last at least kLockWait, with up to two seconds of slack.
    QVERIFY2(waited >= RegIniFile::kLockWait.count() && waited < RegIniFile::kLockWait.count() + 2000,
             qPrintable(QString::number(waited)));
    QCOMPARE(fileBytes(m_path), kBaseOnly);

    other.unlock();
    clock.restart();
    RegIniFile store(kBase);
    // Once the lock is free the store opens in well under one lock wait.
    QVERIFY2(clock.elapsed() < RegIniFile::kLockWait.count(), qPrintable(QString::number(clock.elapsed())));
    store.close();
}

void tst_RegStore::sizeLimitOnWriting_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("change");

    // A full save of settings and every high-score row pushes this 1,047,000-byte store past the
    // limit.
    QTest::newRow("a store of 1,047 kB and a full save") << storeOfSize(1047000, "\r\n") << int(FullSave);
    // regedit's UTF-16 form takes two bytes for each one.
    QTest::newRow("a store of 700 kB and a name code page 932 cannot hold")
        << storeOfSize(700000, "\r\n") << int(UnicodeName);
    // Rewriting with CR LF adds a byte per line. At 113-byte lines that is about 9,274 lines, so
    // roughly 9,274 bytes on top of 1,048,000.
    QTest::newRow("a store of 1,048 kB with LF line ends, written with CR LF")
        << storeOfSize(1048000, "\n") << int(OneValue);
}

// A save that would make the file larger than the game reads is refused
// before anything is written, saying how large it would be: the next load
// would refuse the file.
void tst_RegStore::sizeLimitOnWriting()
{
    QFETCH(QByteArray, before);
    QFETCH(int, change);

    // The planted file itself is within the limit, so the refusal can only come from the change.
    QVERIFY(before.size() <= RegIniFile::kSizeLimit);
    QVERIFY(putFile(m_path, before));
    auto store = std::make_unique<RegIniFile>(kBase);
    // The first filler value is 100 x's, proving the large file was read and not set aside.
    QCOMPARE(store->ReadString(QStringLiteral("Filler"), QStringLiteral("V000000"), ""), QByteArray(100, 'x'));
    switch (change) {
    case FullSave: {
        HighScoreTable tables;
        // Fills every row with the default so saveRecords writes the whole table.
        tables.fill(defaultHighScoreRow());
        store->WriteInteger(kSettings, QStringLiteral("LastDifficulty"), 0);
        store->WriteBool(kSettings, QStringLiteral("Sound"), true);
        saveRecords(*store, tables);
        break;
    }
    case UnicodeName:
        // The ü has no code page 932 form, so the name is written through WriteText.
        store->WriteText(kLevel1, QStringLiteral("Name1"), StoredText::fromText(QStringLiteral("J\u00FCrgen")));
        break;
    default:
        store->WriteInteger(kSettings, QStringLiteral("LastDifficulty"), 3);
    }
    const QString message = registryError([&] { store->close(); });
    store.reset();

    // The error must state the would-be size in bytes, and that number must exceed kSizeLimit.
    const QRegularExpressionMatch size = QRegularExpression(QStringLiteral("would be (\\d+) bytes")).match(message);
    QVERIFY2(size.hasMatch() && message.contains(m_path), qPrintable(message));
    QVERIFY2(size.captured(1).toLongLong() > RegIniFile::kSizeLimit, qPrintable(message));
    // The refused save leaves the old bytes and no leftover files.
    QCOMPARE(fileBytes(m_path), before);
    QCOMPARE(namesBeside(m_path), (QStringList{QStringLiteral("registry.reg"), QStringLiteral("registry.reg.lock")}));
    // And the store still opens.
    RegIniFile(kBase).close();
}

// Builds main around a QCoreApplication; the moc include is needed because Q_OBJECT is declared in
// this .cpp.
QTEST_GUILESS_MAIN(tst_RegStore)
#include "tst_regstore.moc"
