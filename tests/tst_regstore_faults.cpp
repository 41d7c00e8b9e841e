// The store against what it meets outside a clean run: lock files left by
// killed or hung copies, texts a quoted string cannot hold, names that are no
// text, damaged files, regedit's own UTF-16 export, odd environments.
#include "regstore.h"

#include "confighome.h"
#include "storefixture.h"
#include "storemarks.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QSysInfo>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kHoldLock[] = "--hold-lock";
constexpr char kSaveOnce[] = "--save-once";

// A file as regedit's export writes it: UTF-16, little-endian, with its mark.
QByteArray utf16Export(const QString &text)
{
    QByteArray bytes("\xff\xfe");
    for (QChar c : text) {
        bytes += char(c.unicode() & 0xFF);
        bytes += char(c.unicode() >> 8);
    }
    return bytes;
}

// The entry of one value as it stands in the file, continuation lines and all.
QByteArray entryOf(const QByteArray &file, const QByteArray &name)
{
    const qsizetype start = file.indexOf("\r\n\"" + name + "\"=");
    if (start < 0)
        return QByteArray();
    qsizetype end = start + 2;
    do
        end = file.indexOf("\r\n", end) + 2;
    while (file.at(end - 3) == '\\');
    return file.mid(start + 2, end - start - 4);
}

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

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

// The test binary run again to save one value and close, for faults that
// need a process of their own to inject into. Prints why a save failed.
int saveOnce(int level)
{
    try {
        RegIniFile store(kBase);
        store.WriteInteger(kSettings, QStringLiteral("LastDifficulty"), level);
        store.close();
    } catch (const RegistryError &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}

// Files whose names a save gives its new file, beside the store.
QStringList tempFilesBeside(const QString &store)
{
    const QFileInfo info(store);
    QStringList found;
    for (const QString &name : QDir(info.absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (name.size() == info.fileName().size() + 7 && name.startsWith(info.fileName() + QLatin1Char('.'))
            && !name.endsWith(QLatin1String(".lock")) && !name.contains(QLatin1String(".bad")))
            found << name;
    }
    return found;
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

class tst_RegStoreFaults : public QObject, private StoreFixture {
    Q_OBJECT

private slots:
    void init();
    void lockStates_data();
    void lockStates();
    void eraseLetsGoAtOnce();
    void eraseThatCannotBeWritten();
    void hexStrings_data();
    void hexStrings();
    void namesThatAreNoText_data();
    void namesThatAreNoText();
    void damagedStores_data();
    void damagedStores();
    void eachDamagedFileKept();
    void unicodeExport();
    void unicodeExportSingleBytes();
    void unicodeExportLossyNames();
    void unicodeRoundTrip_data();
    void unicodeRoundTrip();
    void regeditForms_data();
    void regeditForms();
    void commentEndingAKeyStays();
    void oddLockFiles_data();
    void oddLockFiles();
    void oddStores_data();
    void oddStores();
    void storeAsLinkWrittenThrough();
    void failedSyncFailsTheSave();
    void leftoverSaves();
    void configHome_data();
    void configHome();
    void storePathWithoutHome();
    void failureCauses_data();
    void failureCauses();
};

void tst_RegStoreFaults::init()
{
    freshHome();
}

void tst_RegStoreFaults::lockStates_data()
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

void tst_RegStoreFaults::lockStates()
{
    QFETCH(int, state);
    QFETCH(bool, taken);

    const QString lockPath = m_path + QStringLiteral(".lock");
    const QByteArray thisHost = QSysInfo::machineHostName().toUtf8();
    const QByteArray livePid = QByteArray::number(QCoreApplication::applicationPid());
    LockHolder holder;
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

    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<RegIniFile> store;
    const QString message = registryError([&] { store = std::make_unique<RegIniFile>(kBase); });
    const qint64 waited = clock.elapsed();

    if (state == FolderInPlace) {
        // No lock can be taken there, and none is done without: refused at
        // once, saying what is in the way.
        QVERIFY2(message.contains(lockPath), qPrintable(message));
        QVERIFY2(waited < 3000, qPrintable(QString::number(waited)));
        QVERIFY(QDir(lockPath).removeRecursively());
        store = std::make_unique<RegIniFile>(kBase);
    } else if (!taken) {
        QVERIFY2(message.contains(m_path), qPrintable(message));
        // The owner was given its time, then the player was told.
        QVERIFY2(waited >= 4000 && waited < 15000, qPrintable(QString::number(waited)));
        QVERIFY(holder.finish());
        store = std::make_unique<RegIniFile>(kBase);
    } else {
        QVERIFY2(store, qPrintable(message));
        QVERIFY2(waited < 3000, qPrintable(QString::number(waited)));
    }
    if (state == HungOwner) {
        // The old owner finds it was taken over: it writes nothing, and lets
        // go without taking away the lock now held.
        const QByteArray before = fileBytes(m_path);
        QCOMPARE(::kill(pid_t(holder.pid()), SIGCONT), 0);
        QVERIFY(!holder.finish());
        QCOMPARE(fileBytes(m_path), before);
        QVERIFY(lockedByAnyone(lockPath));
    }

    store->WriteInteger(kSettings, QStringLiteral("LastDifficulty"), 3);
    store->close();
    QVERIFY(fileBytes(m_path).contains("\"LastDifficulty\"=\"3\"\r\n"));
    if (state != FolderInPlace)
        QVERIFY(!QFileInfo::exists(lockPath));
    // Nothing is left to stand in the way of the next copy.
    RegIniFile next(kBase);
    QCOMPARE(next.ReadInteger(kSettings, QStringLiteral("LastDifficulty"), 0), 3);
    next.close();
}

void tst_RegStoreFaults::eraseLetsGoAtOnce()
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

void tst_RegStoreFaults::eraseThatCannotBeWritten()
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

void tst_RegStoreFaults::hexStrings_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("entry"); // as written, or empty where only hex(1) itself matters
    QTest::addColumn<bool>("hex");

    QTest::newRow("line feed") << QByteArray("Bo\nb") << QByteArray("\"Name1\"=hex(1):42,6f,0a,62,00") << true;
    QTest::newRow("carriage return and line feed") << QByteArray("a\r\nb") << QByteArray() << true;
    QTest::newRow("tab") << QByteArray("a\tb") << QByteArray("\"Name1\"=hex(1):61,09,62,00") << true;
    QTest::newRow("DEL") << QByteArray("a\x7f") << QByteArray("\"Name1\"=hex(1):61,7f,00") << true;
    QTest::newRow("lead byte at the end") << QByteArray("ab\x83") << QByteArray("\"Name1\"=hex(1):61,62,83,00")
                                          << true;
    QTest::newRow("lead byte before a quote") << QByteArray("\x83\"x") << QByteArray() << true;
    QTest::newRow("backslash after a character ending in one") << QByteArray("\x83\\\\") << QByteArray()
                                                               << false;
    QTest::newRow("unassigned pair") << QByteArray("\x85\x40") << QByteArray() << true;
    QTest::newRow("pair that shares its character") << QByteArray("\xed\x40") << QByteArray() << true;
    QTest::newRow("byte outside code page 932") << QByteArray("\xff\xa0\x80") << QByteArray() << true;
    QTest::newRow("long, over several lines") << QByteArray(100, '\x01') << QByteArray() << true;
    QTest::newRow("Japanese with backslash bytes") << sjis(QStringLiteral("ソ表示ｶﾅ")) << QByteArray() << false;
    QTest::newRow("quote and backslash") << QByteArray("a\\b\"c") << QByteArray("\"Name1\"=\"a\\\\b\\\"c\"")
                                         << false;
}

void tst_RegStoreFaults::hexStrings()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, entry);
    QFETCH(bool, hex);

    {
        RegIniFile store(kBase);
        store.WriteString(kLevel1, QStringLiteral("Name1"), text);
        store.WriteString(kLevel1, QStringLiteral("Name2"), "after");
        store.close();
    }
    const QByteArray written = fileBytes(m_path);
    const QByteArray name1 = entryOf(written, "Name1");
    QCOMPARE(name1.startsWith("\"Name1\"=hex(1):"), hex);
    if (!entry.isEmpty())
        QCOMPARE(name1, entry);
    for (const QByteArray &line : written.split('\n'))
        QVERIFY2(line.size() <= 81, line.constData()); // 80 and the CR
    QVERIFY(written.contains("\r\n\"Name2\"=\"after\"\r\n"));

    {
        RegIniFile store(kBase);
        QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Name1"), "Rovuve"), text);
        QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Name2"), "Rovuve"), QByteArray("after"));
        // Another value changes: this one comes back as it was.
        store.WriteInteger(kLevel1, QStringLiteral("Time1"), 9000);
        store.close();
    }
    QCOMPARE(entryOf(fileBytes(m_path), "Name1"), name1);
    QVERIFY(!QFileInfo::exists(m_path + QStringLiteral(".bad")));
}

void tst_RegStoreFaults::namesThatAreNoText_data()
{
    QTest::addColumn<QByteArray>("first");  // a value line, or a key line
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("merged"); // the registry takes them for one name

    QTest::newRow("values with different bytes outside code page 932")
        << QByteArray("\"N\xff\"=\"1\"") << QByteArray("\"N\xfe\"=\"2\"") << false;
    QTest::newRow("values with different unassigned pairs")
        << QByteArray("\"N\x85\x85\"=\"1\"") << QByteArray("\"N\x86\x86\"=\"2\"") << false;
    QTest::newRow("values whose trail bytes differ in case")
        << QByteArray("\"\x83\x41\xff\"=\"1\"") << QByteArray("\"\x83\x61\xff\"=\"2\"") << false;
    QTest::newRow("values that differ in ASCII case only") << QByteArray("\"ab\xff\"=\"1\"")
                                                          << QByteArray("\"AB\xff\"=\"2\"") << true;
    QTest::newRow("values in full-width letters of either case")
        << "\"" + sjis(QStringLiteral("Ｎａｍｅ")) + "\"=\"1\"" << "\"" + sjis(QStringLiteral("ｎＡＭＥ")) + "\"=\"2\""
        << true;
    QTest::newRow("keys with different bytes outside code page 932")
        << QByteArray("[HKEY_CURRENT_USER\\Software\\Ravenmoor\\K\xff]\r\n\"V\"=\"1\"")
        << QByteArray("[HKEY_CURRENT_USER\\Software\\Ravenmoor\\K\xfe]\r\n\"V\"=\"2\"") << false;
}

void tst_RegStoreFaults::namesThatAreNoText()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(bool, merged);

    QVERIFY(putFile(m_path, kBaseOnly + kSettingsKey + "\"Sound\"=\"1\"\r\n\r\n" + kLevel1Key + first
                                + "\r\n" + second + "\r\n\r\n"));
    {
        RegIniFile store(kBase);
        store.WriteBool(kSettings, QStringLiteral("Sound"), false);
        store.close();
    }
    const QByteArray written = fileBytes(m_path);
    QVERIFY(written.contains("\"Sound\"=\"0\"\r\n"));
    QVERIFY2(written.contains(second + "\r\n"), written.constData());
    QCOMPARE(!written.contains(first + "\r\n"), merged);
    QVERIFY(!QFileInfo::exists(m_path + QStringLiteral(".bad")));
}

void tst_RegStoreFaults::damagedStores_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("section"); // where Time1 is read
    QTest::addColumn<int>("time1");
    QTest::addColumn<QList<QByteArray>>("kept"); // lines that must survive the rewrite
    QTest::addColumn<bool>("damaged");           // so kept whole as .bad

    QTest::newRow("dangling hex before a key")
        << kBaseOnly + kLevel1Key + "\"Time1\"=\"1\"\r\n\"Bin\"=hex:01,02,\\\r\n" + kLevel2Key
               + "\"Time1\"=\"2\"\r\n"
        << kLevel2 << 2 << QList<QByteArray>{"\"Time1\"=\"1\"", kLevel2Key.trimmed()} << true;
    QTest::newRow("dangling hex before a key, level 1 unharmed")
        << kBaseOnly + kLevel1Key + "\"Time1\"=\"1\"\r\n\"Bin\"=hex:01,02,\\\r\n" + kLevel2Key
               + "\"Time1\"=\"2\"\r\n"
        << kLevel1 << 1 << QList<QByteArray>{"\"Time1\"=\"2\""} << true;
    QTest::newRow("dangling hex before a value")
        << kBaseOnly + kLevel1Key + "\"Bin\"=hex:01,\\\r\n\"Time1\"=\"3\"\r\n" << kLevel1 << 3
        << QList<QByteArray>{} << true;
    QTest::newRow("comments")
        << kHeader + "; Moxabell records\r\n" + kBaseKey + "\r\n" + kLevel1Key
               + "; the best game\r\n\"Time1\"=\"4\"\r\n  ;indented\r\n\r\n; at the end\r\n"
        << kLevel1 << 4 << QList<QByteArray>{"; Moxabell records", "; the best game", "  ;indented", "; at the end"}
        << false;
    QTest::newRow("a bad key line starts a key all the same")
        << kBaseOnly + kLevel1Key + "\"Time1\"=\"5\"\r\n[HKEY_CURRENT_USER\\Software\\Ravenmoor\\X\r\n"
               + "\"Time1\"=\"6\"\r\n"
        << kLevel1 << 5 << QList<QByteArray>{"\"Time1\"=\"5\""} << true;
}

void tst_RegStoreFaults::damagedStores()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, section);
    QFETCH(int, time1);
    QFETCH(QList<QByteArray>, kept);
    QFETCH(bool, damaged);

    QVERIFY(putFile(m_path, bytes));
    {
        RegIniFile store(kBase);
        QCOMPARE(store.ReadInteger(section, QStringLiteral("Time1"), 10000), time1);
        store.WriteBool(kSettings, QStringLiteral("Sound"), false);
        store.close();
    }
    const QByteArray written = fileBytes(m_path);
    for (const QByteArray &line : kept)
        QVERIFY2(written.contains(line + "\r\n"), line.constData());
    const QString bad = m_path + QStringLiteral(".bad");
    QCOMPARE(fileBytes(bad), damaged ? bytes : QByteArray("<missing>"));

    // What was written reads cleanly, with the same values.
    RegIniFile store(kBase);
    QCOMPARE(store.ReadInteger(section, QStringLiteral("Time1"), 10000), time1);
    QCOMPARE(store.ReadBool(kSettings, QStringLiteral("Sound"), true), false);
    store.WriteInteger(kSettings, QStringLiteral("LastDifficulty"), 1);
    store.close();
    QCOMPARE(QFileInfo::exists(m_path + QStringLiteral(".bad.1")), false);
}

void tst_RegStoreFaults::eachDamagedFileKept()
{
    const QList<QByteArray> damaged = {
        "first damage\r\n",
        kHeader + kLevel1Key + "\"Time1\"=\"1",
        "first damage\r\n", // seen again: kept already
        "third damage\r\n",
    };
    const QStringList expected = {QStringLiteral(".bad"), QStringLiteral(".bad.1"), QStringLiteral(".bad.1"),
                                  QStringLiteral(".bad.2")};
    QVERIFY(putFile(m_path, damaged[0]));
    QVERIFY(QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner));
    for (qsizetype i = 0; i < damaged.size(); ++i) {
        // The player's copy of the file, private to the player.
        QVERIFY(putFile(m_path, damaged[i]));
        QCOMPARE(modeOf(m_path), mode_t(0600));
        RegIniFile store(kBase);
        store.WriteInteger(kSettings, QStringLiteral("LastDifficulty"), int(i));
        store.close();
        QCOMPARE(modeOf(m_path), mode_t(0600));
        QVERIFY2(QFileInfo::exists(m_path + expected[i]), qPrintable(expected[i]));
    }
    const QStringList names = {QStringLiteral(".bad"), QStringLiteral(".bad.1"), QStringLiteral(".bad.2")};
    const QList<QByteArray> contents = {damaged[0], damaged[1], damaged[3]};
    for (qsizetype i = 0; i < names.size(); ++i) {
        QCOMPARE(fileBytes(m_path + names[i]), contents[i]);
        QCOMPARE(modeOf(m_path + names[i]), mode_t(0600));
    }
    QVERIFY(!QFileInfo::exists(m_path + QStringLiteral(".bad.3")));
}

void tst_RegStoreFaults::unicodeExport()
{
    const QString text = QStringLiteral(
        "Windows Registry Editor Version 5.00\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame]\r\n"
        "\"Sound\"=\"0\"\r\n"
        "\"LastDifficulty\"=\"3\"\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame\\HighScore1]\r\n"
        "\"Name1\"=\"日本語の\\\"名前\\\"\"\r\n"
        "\"Name2\"=\"A\U0001F600B\"\r\n"
        "\"Name3\"=\"Zo\u00EB\\\\M\u00FCller\"\r\n"
        "\"Time1\"=hex(2):35,00,30,00,30,00,30,00,00,00\r\n"
        "\"Multi\"=hex(7):e5,65,2c,67,00,00,41,00,00,00,00,00\r\n"
        "\"Flag\"=dword:00000001\r\n"
        "\"Bin\"=hex:01,02,\\\r\n"
        "  03\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\設定]\r\n"
        "\"名\"=hex(1):41,00,42,00,\\\r\n"
        "  00,00\r\n"
        "\"J\"=hex(1):fc,00,72,00,00,00\r\n"
        "\r\n"
        "; mark 7\r\n");
    const QByteArray bytes = utf16Export(text);
    QVERIFY(putFile(m_path, bytes));
    const auto check = [](const RegIniFile &store) {
        QCOMPARE(store.ReadBool(kSettings, QStringLiteral("Sound"), true), false);
        QCOMPARE(store.ReadInteger(kSettings, QStringLiteral("LastDifficulty"), 0), 3);
        QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Name1"), "Rovuve"), sjis(QStringLiteral("日本語の\"名前\"")));
        QVERIFY(!store.ReadText(kLevel1, QStringLiteral("Name1"), {}).isUnicode());
        // Every letter, whatever the code page; the 8-bit view has "?" for
        // what code page 932 cannot hold.
        QCOMPARE(store.ReadText(kLevel1, QStringLiteral("Name2"), {}).text(), QStringLiteral("A\U0001F600B"));
        QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Name2"), "Rovuve"), QByteArray("A?B"));
        QCOMPARE(store.ReadText(kLevel1, QStringLiteral("Name3"), {}).text(), QStringLiteral("Zo\u00EB\\M\u00FCller"));
        QCOMPARE(store.ReadInteger(kLevel1, QStringLiteral("Time1"), 10000), 5000);
        QCOMPARE(store.ReadString(QStringLiteral("設定"), QStringLiteral("名"), ""), QByteArray("AB"));
        QCOMPARE(store.ReadText(QStringLiteral("設定"), QStringLiteral("J"), {}).text(), QStringLiteral("\u00FCr"));
    };
    {
        RegIniFile store(kBase);
        check(store);
        store.WriteInteger(kLevel1, QStringLiteral("Score1"), 77);
        store.close();
    }
    // Nothing was lost, so nothing is kept aside, and the file stays in the
    // form that holds every letter.
    QVERIFY(!QFileInfo::exists(m_path + QStringLiteral(".bad")));
    const QByteArray written = fileBytes(m_path);
    QVERIFY(written.startsWith("\xFF\xFE"));
    const QString unicode = QStringDecoder(QStringDecoder::Utf16LE)(written.mid(2));
    QVERIFY2(unicode.startsWith(QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                               "[HKEY_CURRENT_USER\\Software\\Ravenmoor]\r\n\r\n"
                                               "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame]\r\n"
                                               "\"Sound\"=\"0\"\r\n")),
             qPrintable(unicode));
    for (const QString &line : {QStringLiteral("\"Name1\"=\"日本語の\\\"名前\\\"\""),
                                QStringLiteral("\"Name2\"=\"A\U0001F600B\""),
                                QStringLiteral("\"Name3\"=\"Zo\u00EB\\\\M\u00FCller\""),
                                QStringLiteral("\"Time1\"=hex(2):35,00,30,00,30,00,30,00,00,00"),
                                QStringLiteral("\"Multi\"=hex(7):e5,65,2c,67,00,00,41,00,00,00,00,00"),
                                QStringLiteral("\"Flag\"=dword:00000001"), QStringLiteral("\"Bin\"=hex:01,02,\\\r\n  03"),
                                QStringLiteral("\"Score1\"=\"77\""),
                                QStringLiteral("[HKEY_CURRENT_USER\\Software\\Ravenmoor\\設定]"),
                                QStringLiteral("\"名\"=\"AB\""), QStringLiteral("\"J\"=\"\u00FCr\""),
                                QStringLiteral("; mark 7")}) {
        QVERIFY2(unicode.contains(line + QStringLiteral("\r\n")), qPrintable(line));
    }
    // The store's own marks follow, in the same form, and read whole.
    const storemarks::Split marked = storemarks::split(written);
    QVERIFY(marked.marks.whole);
    QVERIFY(marked.marks.generation > 0);
    QVERIFY(QString(QStringDecoder(QStringDecoder::Utf16LE)(marked.document.mid(2))).endsWith(QStringLiteral("\r\n; mark 7\r\n")));

    // Once no value needs it, the file is REGEDIT4 again, in code page 932.
    {
        RegIniFile store(kBase);
        check(store);
        store.WriteString(kLevel1, QStringLiteral("Name2"), "A B");
        store.WriteString(kLevel1, QStringLiteral("Name3"), "Zoe");
        store.WriteString(QStringLiteral("設定"), QStringLiteral("J"), "ur");
        store.close();
    }
    const QByteArray plain = fileBytes(m_path);
    QVERIFY2(plain.startsWith(kBaseOnly + kSettingsKey + "\"Sound\"=\"0\"\r\n"), plain.constData());
    for (const QByteArray &line : {"\"Name1\"=\"" + sjis(QStringLiteral("日本語の\\\"名前\\\"")) + "\"",
                                   QByteArray("\"Name2\"=\"A B\""),
                                   QByteArray("\"Time1\"=hex(2):35,30,30,30,00"),
                                   "\"Multi\"=hex(7):" + QByteArray("93,fa,96,7b,00,41,00,00"),
                                   QByteArray("\"Flag\"=dword:00000001"), QByteArray("\"Bin\"=hex:01,02,\\\r\n  03"),
                                   QByteArray("\"Score1\"=\"77\""),
                                   "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\" + sjis(QStringLiteral("設定")) + "]",
                                   QByteArray("; mark 7")}) {
        QVERIFY2(plain.contains(line + "\r\n"), line.constData());
    }
    QVERIFY(!QFileInfo::exists(m_path + QStringLiteral(".bad")));
}

// A UTF-16 file whose key names, value names or comments hold what code page
// 932 cannot is read with "?" for those, and the original is kept aside.
void tst_RegStoreFaults::unicodeExportLossyNames()
{
    const QString text = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                        "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame\\HighScore1]\r\n"
                                        "\"N\u00E4me\"=\"x\"\r\n"
                                        "\"Name1\"=\"J\u00FCrgen\"\r\n\r\n");
    const QByteArray bytes = utf16Export(text);
    QVERIFY(putFile(m_path, bytes));
    {
        RegIniFile store(kBase);
        QCOMPARE(store.ReadText(kLevel1, QStringLiteral("Name1"), {}).text(), QStringLiteral("J\u00FCrgen"));
        QCOMPARE(store.ReadString(kLevel1, QStringLiteral("N?me"), ""), QByteArray("x"));
        store.WriteInteger(kLevel1, QStringLiteral("Score1"), 1);
        store.close();
    }
    QCOMPARE(fileBytes(m_path + QStringLiteral(".bad")), bytes);
    RegIniFile store(kBase);
    QCOMPARE(store.ReadText(kLevel1, QStringLiteral("Name1"), {}).text(), QStringLiteral("J\u00FCrgen"));
    store.close();
}

// regedit's UTF-16 export of names a Japanese Windows wrote as the single
// bytes 0x80, 0xA0 and 0xFD-0xFF: code page 932 gives them characters of
// their own, and they come back as the same bytes.
void tst_RegStoreFaults::unicodeExportSingleBytes()
{
    const QString text = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                        "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame\\HighScore1]\r\n"
                                        "\"Name1\"=\"a\u0080b\uF8F0c\uF8F1\uF8F2\uF8F3\"\r\n"
                                        "\"Name2\"=\"x\u00A0y\"\r\n\r\n");
    const QByteArray bytes = utf16Export(text);
    QVERIFY(putFile(m_path, bytes));
    RegIniFile store(kBase);
    QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Name1"), "Rovuve"), QByteArray("a\x80" "b\xa0" "c\xfd\xfe\xff"));
    QVERIFY(!store.ReadText(kLevel1, QStringLiteral("Name1"), {}).isUnicode());
    // U+00A0 is not one of them: code page 932 has no form for it, so it is
    // kept as text.
    QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Name2"), "Rovuve"), QByteArray("x?y"));
    QCOMPARE(store.ReadText(kLevel1, QStringLiteral("Name2"), {}).text(), QStringLiteral("x\u00A0y"));
    store.close();
}

// Writing a name code page 932 cannot hold turns a REGEDIT4 file into the
// UTF-16 form and back, and everything else in it comes through the trip
// exactly: bytes that are no text, comments (the last one after every key),
// other value types, a value's spelling.
void tst_RegStoreFaults::unicodeRoundTrip_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("accented letters") << QStringLiteral("Zo\u00EB M\u00FCller");
    QTest::newRow("umlaut") << QStringLiteral("J\u00FCrgen");
    QTest::newRow("emoji") << QStringLiteral("\U0001F600!");
    QTest::newRow("Polish") << QStringLiteral("\u0141ukasz");
    QTest::newRow("Japanese and an accent") << QStringLiteral("山田 Ren\u00E9");
}

void tst_RegStoreFaults::unicodeRoundTrip()
{
    QFETCH(QString, name);
    const QByteArray key = "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame\\HighScore1]\r\n";
    const auto file = [&](const QByteArray &name1) {
        return kBaseOnly + "; above the key\r\n" + key + "\"Name1\"=" + name1 + "\r\n"
            + "\"Name2\"=hex(1):81,20,fc,fc,41,00\r\n"
            + "\"Name3\"=\"" + sjis(QStringLiteral("表示")) + "\"\r\n"
            + "; among the values\r\n"
            + "\"Multi\"=hex(7):93,fa,96,7b,00,41,00,00\r\n"
            + "\"Flag\"=dword:0000002a\r\n"
            + "\"time1\"=\"-5\"\r\n\r\n"
            + "; generation 12\r\n";
    };
    const QByteArray before = file("\"Al\"");
    QVERIFY(putFile(m_path, before));
    {
        RegIniFile store(kBase);
        store.WriteText(kLevel1, QStringLiteral("Name1"), StoredText::fromText(name));
        store.close();
    }
    QVERIFY(fileBytes(m_path).startsWith("\xFF\xFE"));
    QVERIFY(storemarks::split(fileBytes(m_path)).marks.whole);
    {
        RegIniFile store(kBase);
        const StoredText stored = store.ReadText(kLevel1, QStringLiteral("Name1"), {});
        QVERIFY(stored.isUnicode());
        QCOMPARE(stored.text(), name);
        QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Name2"), ""), QByteArray("\x81\x20\xfc\xfc" "A"));
        QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Name3"), ""), sjis(QStringLiteral("表示")));
        QCOMPARE(store.ReadInteger(kLevel1, QStringLiteral("Time1"), 0), -5);
        store.WriteString(kLevel1, QStringLiteral("Name1"), "Al");
        store.close();
    }
    const storemarks::Split after = storemarks::split(fileBytes(m_path));
    QCOMPARE(after.document, before);
    QVERIFY(after.marks.whole);
    QVERIFY(!QFileInfo::exists(m_path + QStringLiteral(".bad")));
}

void tst_RegStoreFaults::regeditForms_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("name1");
    QTest::addColumn<QByteArray>("name2");

    const QByteArray key = "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame\\HighScore1]";
    QTest::newRow("line feed escaped") << "REGEDIT4\r\n\r\n" + key + "\r\n\"Name1\"=\"two\\nlines\"\r\n"
                                       << QByteArray("two\nlines") << QByteArray("Rovuve");
    QTest::newRow("carriage return and line feed escaped")
        << "REGEDIT4\r\n\r\n" + key + "\r\n\"Name1\"=\"a\\r\\nb\"\r\n\"Name2\"=\"\\\\\\\"\"\r\n"
        << QByteArray("a\r\nb") << QByteArray("\\\"");
    QTest::newRow("escaped NUL ends the string")
        << "REGEDIT4\r\n\r\n" + key + "\r\n\"Name1\"=\"cut\\0here\"\r\n" << QByteArray("cut") << QByteArray("Rovuve");
    QTest::newRow("escaped line feed in a value's name")
        << "REGEDIT4\r\n\r\n" + key + "\r\n\"Na\\nme\"=\"x\"\r\n\"Name1\"=\"Al\"\r\n" << QByteArray("Al")
        << QByteArray("Rovuve");
    QTest::newRow("CR-only line ends") << "REGEDIT4\r\r" + key + "\r\"Name1\"=\"Al\"\r\"Name2\"=\"Bo\"\r\r"
                                       << QByteArray("Al") << QByteArray("Bo");
    QTest::newRow("LF-only line ends") << "REGEDIT4\n\n" + key + "\n\"Name1\"=\"Al\"\n\"Name2\"=\"Bo\"\n"
                                       << QByteArray("Al") << QByteArray("Bo");
    QTest::newRow("mixed line ends, no end at the end")
        << "REGEDIT4\r\n\r" + key + "\n\"Name1\"=\"Al\"\r\"Name2\"=\"Bo\"" << QByteArray("Al") << QByteArray("Bo");
}

// Files as regedit-format writers make them read whole: nothing kept aside
// as damaged, and the values come back after the game's own re-save.
void tst_RegStoreFaults::regeditForms()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, name1);
    QFETCH(QByteArray, name2);

    QVERIFY(putFile(m_path, bytes));
    for (int run = 0; run < 2; ++run) {
        RegIniFile store(kBase);
        QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Name1"), "Rovuve"), name1);
        QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Name2"), "Rovuve"), name2);
        store.WriteInteger(kLevel1, QStringLiteral("Score1"), 70 + run);
        store.close();
    }
    QVERIFY(!QFileInfo::exists(m_path + QStringLiteral(".bad")));
    QVERIFY(fileBytes(m_path).startsWith(kHeader));
}

void tst_RegStoreFaults::commentEndingAKeyStays()
{
    const QByteArray original = kBaseOnly + kLevel1Key + "\"Time1\"=\"1\"\r\n; ends level 1\r\n\r\n"
        + "; heads level 2\r\n" + kLevel2Key + "\"Time1\"=\"2\"\r\n; ends level 2\r\n\r\n; the end\r\n";
    QVERIFY(putFile(m_path, original));
    // Each run writes the file anew; the last puts the value back as it was.
    for (int run = 1; run <= 4; ++run) {
        RegIniFile store(kBase);
        store.WriteInteger(kLevel2, QStringLiteral("Time1"), run == 4 ? 2 : 2 + run);
        store.close();
    }
    QCOMPARE(withoutMarks(fileBytes(m_path)), original);
}

void tst_RegStoreFaults::oddLockFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("link to a file elsewhere") << QStringLiteral("link");
    QTest::newRow("link to /dev/zero") << QStringLiteral("devzero");
    QTest::newRow("dangling link") << QStringLiteral("dangling");
    QTest::newRow("a pipe") << QStringLiteral("fifo");
}

// Whatever stands at the lock's name that is no lock file of the game's own
// is left alone and keeps every save out, at once and with a message.
void tst_RegStoreFaults::oddLockFiles()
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

void tst_RegStoreFaults::oddStores_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a pipe") << QStringLiteral("fifo");
    QTest::newRow("a folder") << QStringLiteral("folder");
    QTest::newRow("a link to a pipe") << QStringLiteral("linked fifo");
}

// A store that is no regular file is refused with a message, without
// waiting on it and without holding the lock afterwards.
void tst_RegStoreFaults::oddStores()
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

// People keep their dotfiles as links: the file linked to is written, in
// its own folder, and the link stays.
void tst_RegStoreFaults::storeAsLinkWrittenThrough()
{
    const QString real = m_home->path() + QStringLiteral("/dotfiles/moxa.reg");
    QVERIFY(putFile(real, kBaseOnly));
    QVERIFY(chmod(QFile::encodeName(real).constData(), 0640) == 0);
    QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
    QVERIFY(QFile::link(QStringLiteral("../dotfiles/moxa.reg"), m_path));
    for (int level = 1; level <= 2; ++level) {
        RegIniFile store(kBase);
        store.WriteInteger(kSettings, QStringLiteral("LastDifficulty"), level);
        store.close();
    }
    QVERIFY(QFileInfo(m_path).isSymLink());
    QVERIFY(fileBytes(real).contains("\"LastDifficulty\"=\"2\"\r\n"));
    QCOMPARE(modeOf(real), mode_t(0640));
    QVERIFY(tempFilesBeside(real).isEmpty());
    QVERIFY(tempFilesBeside(m_path).isEmpty());
}

// A new file that may not be on the disk never takes the old one's place.
void tst_RegStoreFaults::failedSyncFailsTheSave()
{
    {
        RegIniFile store(kBase);
        store.WriteInteger(kSettings, QStringLiteral("LastDifficulty"), 1);
        store.close();
    }
    const QByteArray before = fileBytes(m_path);
    QProcess saver;
    saver.setProcessChannelMode(QProcess::SeparateChannels);
    saver.start(QStringLiteral("strace"),
                {QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                 QStringLiteral("-e"), QStringLiteral("inject=fdatasync:error=EIO"),
                 QCoreApplication::applicationFilePath(), QLatin1String(kSaveOnce), QStringLiteral("4")});
    QVERIFY(saver.waitForFinished(30000));
    const QString said = QString::fromLocal8Bit(saver.readAllStandardError());
    QCOMPARE(saver.exitCode(), 1);
    QVERIFY2(said.contains(m_path) && said.contains(QString::fromLocal8Bit(std::strerror(EIO))), qPrintable(said));
    QCOMPARE(fileBytes(m_path), before);
    QVERIFY(tempFilesBeside(m_path).isEmpty());

    // And without the fault the same save goes through.
    saver.start(QCoreApplication::applicationFilePath(), {QLatin1String(kSaveOnce), QStringLiteral("4")});
    QVERIFY(saver.waitForFinished(30000));
    QCOMPARE(saver.exitCode(), 0);
    QVERIFY(fileBytes(m_path).contains("\"LastDifficulty\"=\"4\"\r\n"));
}

// Saves left beside the store by a kill are told apart by their marks alone:
// one newer than the last erase is offered to the next save, and removed only
// once it has taken it in and written; one no newer than the erase is gone
// with it; one that is not whole is kept aside as .bad and told of.
void tst_RegStoreFaults::leftoverSaves()
{
    // A copy a player keeps beside the store, named like a word, stays.
    const QByteArray kept = kBaseOnly + kLevel1Key + "\"Name1\"=\"Kept\"\r\n\r\n";
    const QString keptWord = m_path + QStringLiteral(".backup");
    QVERIFY(putFile(keptWord, kept));
    // The store's time in the future, as a clock set back leaves it: times
    // tell nothing here.
    QVERIFY(putFile(m_path, marked(kBaseOnly + kLevel1Key + "\"Name1\"=\"Ours\"\r\n\r\n", 7, 4)));
    const timespec future[2] = {{time(nullptr) + 3600, 0}, {time(nullptr) + 3600, 0}};
    QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(m_path).constData(), future, 0), 0);
    const QString left = m_path + QStringLiteral(".Ab3xY9");
    const QString superseded = m_path + QStringLiteral(".Cd4eF5");
    const QString beforeErase = m_path + QStringLiteral(".Gh6iJ7");
    const QString cut = m_path + QStringLiteral(".Qq7Zz0");
    const QString unmarked = m_path + QStringLiteral(".Old024");
    const QString notOurs = m_path + QStringLiteral(".bad.12");
    QVERIFY(putFile(left, marked(kBaseOnly + kLevel1Key + "\"Name1\"=\"Left\"\r\n\r\n", 8, 4)));
    QVERIFY(putFile(superseded, marked(kBaseOnly + kLevel1Key + "\"Name1\"=\"Older\"\r\n\r\n", 6, 4)));
    QVERIFY(putFile(beforeErase, marked(kBaseOnly + kLevel1Key + "\"Name1\"=\"Erased\"\r\n\r\n", 4)));
    // Cut at a line's end: it reads as a store, but its end mark is missing.
    const QByteArray whole = marked(kBaseOnly + kLevel1Key + "\"Name1\"=\"Cut\"\r\n\"Time1\"=\"9000\"\r\n", 8, 4);
    const QByteArray cutBytes = whole.left(whole.indexOf("\"Time1\""));
    QVERIFY(putFile(cut, cutBytes));
    QVERIFY(putFile(unmarked, kBaseOnly + kLevel1Key + "\"Name1\"=\"Kept\"\r\n\r\n"));
    QVERIFY(putFile(notOurs, kBaseOnly));

    {
        // Read but not taken in: stays; what the erase made void goes.
        RegIniFile store(kBase);
        QCOMPARE(int(store.leftovers().size()), 2);
        QStringList names;
        for (const auto &leftover : store.leftovers())
            names << QString::fromLatin1(leftover->ReadString(kLevel1, QStringLiteral("Name1"), ""));
        names.sort();
        QCOMPARE(names, (QStringList{"Left", "Older"}));
        QCOMPARE(store.notices().size(), 2);
        QVERIFY2(store.notices().join(QLatin1Char('\n')).contains(cut), qPrintable(store.notices().join(QLatin1Char('\n'))));
        store.close();
    }
    QVERIFY(QFileInfo::exists(left));
    QVERIFY(QFileInfo::exists(superseded));
    QVERIFY(!QFileInfo::exists(beforeErase));
    QVERIFY(!QFileInfo::exists(cut));
    QVERIFY(!QFileInfo::exists(unmarked));
    QStringList keptAside;
    for (const QString &name : {QStringLiteral(".bad"), QStringLiteral(".bad.1")})
        keptAside << QString::fromLatin1(fileBytes(m_path + name));
    QVERIFY(keptAside.contains(QString::fromLatin1(cutBytes)));
    {
        RegIniFile store(kBase);
        QCOMPARE(int(store.leftovers().size()), 2);
        QVERIFY(store.notices().isEmpty());
        store.leftoversMerged();
        store.WriteString(kLevel1, QStringLiteral("Name2"), "Merged");
        store.close();
        QCOMPARE(store.generation(), quint64(9));
    }
    QVERIFY(!QFileInfo::exists(left));
    QVERIFY(!QFileInfo::exists(superseded));
    QVERIFY(QFileInfo::exists(notOurs));
    QCOMPARE(fileBytes(keptWord), kept);
    RegIniFile store(kBase);
    QVERIFY(store.leftovers().empty());
    QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Name1"), ""), QByteArray("Ours"));
    QCOMPARE(store.erasedAt(), quint64(4));
}

enum FailureCause { ImmutableFolder, NoInodesLeft, DiskFull, ForeignFileAtLock, AnotherCopyHolds };

void tst_RegStoreFaults::failureCauses_data()
{
    QTest::addColumn<int>("cause");
    QTest::addColumn<QString>("said");
    QTest::newRow("the folder made immutable (chattr +i)")
        << int(ImmutableFolder) << QStringLiteral("cannot be written (Operation not permitted)");
    QTest::newRow("no inodes left on the disk") << int(NoInodesLeft) << QStringLiteral("the disk is full");
    QTest::newRow("no space left on the disk") << int(DiskFull) << QStringLiteral("the disk is full");
    QTest::newRow("a folder at the lock's name") << int(ForeignFileAtLock)
                                                 << QStringLiteral(".lock\" is not a file of the game's own");
    QTest::newRow("another copy holds the lock") << int(AnotherCopyHolds)
                                                 << QStringLiteral("is in use by another copy of the game");
}

// Each way the store cannot be written is told as what it is: the player is
// never sent to remove a lock file that is not there.
void tst_RegStoreFaults::failureCauses()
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
        store.WriteInteger(kSettings, QStringLiteral("LastDifficulty"), 3);
        store.close();
    });
    QVERIFY2(message.contains(m_path), qPrintable(message));
    QVERIFY2(message.contains(said), qPrintable(message));
    if (cause != ForeignFileAtLock)
        QVERIFY2(!message.contains(QStringLiteral("not a file of the game's own")), qPrintable(message));
}

void tst_RegStoreFaults::configHome_data()
{
    QTest::addColumn<QByteArray>("xdgConfigHome");
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QByteArray>("accountHome");
    QTest::addColumn<QString>("expected");

    QTest::newRow("XDG_CONFIG_HOME") << QByteArray("/x/conf") << QByteArray("/home/p") << QByteArray("/acct")
                                     << QStringLiteral("/x/conf");
    QTest::newRow("XDG_CONFIG_HOME with a slash") << QByteArray("/x/conf/") << QByteArray() << QByteArray()
                                                  << QStringLiteral("/x/conf");
    QTest::newRow("relative XDG_CONFIG_HOME") << QByteArray("conf") << QByteArray("/home/p") << QByteArray("/acct")
                                              << QStringLiteral("/home/p/.config");
    QTest::newRow("dot XDG_CONFIG_HOME") << QByteArray("./conf") << QByteArray("/home/p") << QByteArray()
                                         << QStringLiteral("/home/p/.config");
    QTest::newRow("empty XDG_CONFIG_HOME") << QByteArray() << QByteArray("/home/p") << QByteArray("/acct")
                                           << QStringLiteral("/home/p/.config");
    QTest::newRow("HOME unset") << QByteArray() << QByteArray() << QByteArray("/acct")
                                << QStringLiteral("/acct/.config");
    QTest::newRow("relative both") << QByteArray("conf") << QByteArray("home") << QByteArray("/acct")
                                   << QStringLiteral("/acct/.config");
    QTest::newRow("HOME is the root") << QByteArray() << QByteArray("/") << QByteArray("/acct")
                                      << QStringLiteral("/.config");
    QTest::newRow("no home at all") << QByteArray() << QByteArray() << QByteArray() << QString();
}

void tst_RegStoreFaults::configHome()
{
    QFETCH(QByteArray, xdgConfigHome);
    QFETCH(QByteArray, home);
    QFETCH(QByteArray, accountHome);
    QFETCH(QString, expected);
    QCOMPARE(platform::configHome(xdgConfigHome, home, accountHome), expected);
}

void tst_RegStoreFaults::storePathWithoutHome()
{
    const passwd *account = getpwuid(getuid());
    QVERIFY(account && account->pw_dir);
    const QString expected = QDir::cleanPath(QFile::decodeName(account->pw_dir) + QStringLiteral("/.config"))
        + QStringLiteral("/Ravenmoor/registry.reg");

    const QByteArray home = qgetenv("HOME");
    const bool hadHome = qEnvironmentVariableIsSet("HOME");
    qputenv("XDG_CONFIG_HOME", "relative/conf");
    qunsetenv("HOME");
    const QString path = RegIniFile::storePath();
    if (hadHome)
        qputenv("HOME", home);
    QCOMPARE(path, expected);
    QVERIFY(!path.startsWith(QStringLiteral("//")));
}

int main(int argc, char **argv)
{
    if (argc == 2 && qstrcmp(argv[1], kHoldLock) == 0)
        return holdLock();
    if (argc == 3 && qstrcmp(argv[1], kSaveOnce) == 0)
        return saveOnce(QByteArray(argv[2]).toInt());
    QCoreApplication app(argc, argv);
    tst_RegStoreFaults test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_regstore_faults.moc"
