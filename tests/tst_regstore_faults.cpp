// The store's file against what it meets outside a clean run: damaged
// files, a store kept as a link, a sync that fails, saves left beside it by a
// kill, odd environments.
#include "regstore.h"

#include "confighome.h"
#include "recordbook.h"
#include "storechange.h"
#include "storefixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kSaveOnce[] = "--save-once";

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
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

// Files beside the store named after it, but for its lock and the copies
// of damaged files: what a save may leave of its new file.
QStringList tempFilesBeside(const QString &store)
{
    const QFileInfo info(store);
    QStringList found;
    for (const QString &name : QDir(info.absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (name.startsWith(info.fileName() + QLatin1Char('.')) && name != info.fileName() + QLatin1String(".lock")
            && !name.contains(QLatin1String(".bad")))
            found << name;
    }
    return found;
}

// regedit's UTF-16 form of text, with its mark.
QByteArray utf16(const QString &text)
{
    QByteArray bytes("\xff\xfe");
    for (const QChar c : text)
        bytes += QByteArray(1, char(c.unicode() & 0xFF)) + char(c.unicode() >> 8);
    return bytes;
}

// A store holding one game at the easy level's first rank.
QByteArray easyLevelFirst(const QByteArray &name, int time)
{
    return kBaseOnly + kLevel1Key + "\"Name1\"=\"" + name + "\"\r\n\"Time1\"=\"" + QByteArray::number(time) + "\"\r\n\r\n";
}

QByteArrayList easyLevelNames(const RegIniFile &store)
{
    QByteArrayList names;
    for (int rank = 1; rank <= kRankCount; ++rank)
        names << store.ReadString(kLevel1, QStringLiteral("Name%1").arg(rank), "Rovuve");
    return names;
}

} // namespace

class tst_RegStoreFaults : public QObject, private StoreFixture {
    Q_OBJECT

private slots:
    void init();
    void damagedStores_data();
    void damagedStores();
    void eachDamagedFileKept();
    void storeAsLinkWrittenThrough_data();
    void storeAsLinkWrittenThrough();
    void failedSyncFailsTheSave();
    void leftoverSaves();
    void leftoverAgainstTheStoresMarks_data();
    void leftoverAgainstTheStoresMarks();
    void leftoverInUnicodeForm();
    void keptAsideNotTakenIn_data();
    void keptAsideNotTakenIn();
    void configHome_data();
    void configHome();
    void storePathWithoutHome();
};

void tst_RegStoreFaults::init()
{
    freshHome();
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

// People keep their dotfiles as links: the file linked to is written, in
// its own folder, and the link stays. What a copy keeps aside goes beside
// the file linked to, whatever it is named, and is found there.
void tst_RegStoreFaults::storeAsLinkWrittenThrough_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("a plain name") << QStringLiteral("moxa.reg");
    QTest::newRow("a hidden file") << QStringLiteral(".moxa.reg");
    QTest::newRow("a name with wildcard characters") << QStringLiteral("moxa[1]*.reg");
}

void tst_RegStoreFaults::storeAsLinkWrittenThrough()
{
    QFETCH(QString, name);
    const QString real = m_home->path() + QStringLiteral("/dotfiles/") + name;
    QVERIFY(putFile(real, kBaseOnly));
    QVERIFY(chmod(QFile::encodeName(real).constData(), 0640) == 0);
    QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
    QVERIFY(QFile::link(QStringLiteral("../dotfiles/") + name, m_path));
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

    StoreChange change;
    change.settings.level = 3;
    change.changedSettings = 1; // LastDifficulty
    RegIniFile::keepAside(change.toText());
    {
        RegIniFile store(kBase);
        QCOMPARE(store.keptAside().size(), std::size_t(1));
        applyKeptAside(store);
        store.close();
    }
    QVERIFY(fileBytes(real).contains("\"LastDifficulty\"=\"3\"\r\n"));
    QVERIFY(tempFilesBeside(real).isEmpty());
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
                 QStringLiteral("-e"), QStringLiteral("inject=fsync:error=EIO"),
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

// Saves the game's earlier versions left beside the store by a kill are
// told apart by their names and marks alone: a whole one newer than the
// store's last erase is taken in, and removed once the store holding its
// games is written; one no newer than the erase is removed; one that is not
// whole, one without a digit in its name (a backup's word) and one of
// another name are left alone.
void tst_RegStoreFaults::leftoverSaves()
{
    QVERIFY(putFile(m_path, marked(easyLevelFirst("Ours", 5000), 7, 4)));
    // The store's time in the future, as a clock set back leaves it: times
    // tell nothing here.
    const timespec future[2] = {{time(nullptr) + 3600, 0}, {time(nullptr) + 3600, 0}};
    QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(m_path).constData(), future, 0), 0);
    const QString left = m_path + QStringLiteral(".Ab3xY9");
    const QString older = m_path + QStringLiteral(".Cd4eF5");
    const QString beforeErase = m_path + QStringLiteral(".Gh6iJ7");
    QVERIFY(putFile(left, marked(easyLevelFirst("Left", 6000), 8, 4)));
    QVERIFY(putFile(older, marked(easyLevelFirst("Older", 7000), 6, 4)));
    QVERIFY(putFile(beforeErase, marked(easyLevelFirst("Erased", 1000), 4)));
    // Cut at a line's end: it reads as a store, but its end mark is missing.
    const QByteArray whole = marked(easyLevelFirst("Cut", 900), 8, 4);
    const QMap<QString, QByteArray> untouched{
        {m_path + QStringLiteral(".Qq7Zz0"), whole.left(whole.indexOf(";moxabell end"))},
        {m_path + QStringLiteral(".Old024"), easyLevelFirst("Unmarked", 900)},
        {m_path + QStringLiteral(".BACKUP"), marked(easyLevelFirst("Backup", 900), 9, 4)},
        {m_path + QStringLiteral(".bad.12"), marked(easyLevelFirst("Bad", 900), 9, 4)},
    };
    for (auto file = untouched.cbegin(); file != untouched.cend(); ++file)
        QVERIFY(putFile(file.key(), file.value()));

    {
        RegIniFile store(kBase);
        QStringList found;
        for (const safefile::Aside &aside : store.keptAside()) {
            QVERIFY(aside.earlier);
            found << aside.path;
        }
        found.sort();
        QCOMPARE(found, (QStringList{left, older}));
        QVERIFY(!QFileInfo::exists(beforeErase));
        QVERIFY(store.notices().isEmpty());
        applyKeptAside(store);
        // Taken in, but not yet on the disk: still there.
        QVERIFY(QFileInfo::exists(left) && QFileInfo::exists(older));
        store.close();
    }
    QVERIFY(!QFileInfo::exists(left));
    QVERIFY(!QFileInfo::exists(older));
    for (auto file = untouched.cbegin(); file != untouched.cend(); ++file)
        QCOMPARE(fileBytes(file.key()), file.value());
    const QByteArray written = fileBytes(m_path);
    QVERIFY2(!holdsEarlierMarks(written), written.constData());
    RegIniFile store(kBase);
    QVERIFY(store.keptAside().empty());
    QCOMPARE(easyLevelNames(store), (QByteArrayList{"Ours", "Left", "Older", "Rovuve", "Rovuve"}));
    store.close();
}

void tst_RegStoreFaults::leftoverAgainstTheStoresMarks_data()
{
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<quint64>("generation"); // the leftover's
    QTest::addColumn<bool>("taken");

    const QByteArray ours = easyLevelFirst("Ours", 5000);
    constexpr quint64 top = ~quint64(0);
    QTest::newRow("newer than the store's erase") << marked(ours, 7, 4) << quint64(5) << true;
    QTest::newRow("as old as the store's erase") << marked(ours, 7, 4) << quint64(4) << false;
    QTest::newRow("older than the store's erase") << marked(ours, 7, 4) << quint64(3) << false;
    // Nothing wraps round near the counter's top.
    QTest::newRow("2^64-2 after an erase at 2^64-3") << marked(ours, top - 2, top - 2) << top - 1 << true;
    QTest::newRow("2^64-1 after an erase at 2^64-3") << marked(ours, top - 2, top - 2) << top << true;
    QTest::newRow("2^64-3 at an erase at 2^64-3") << marked(ours, top - 2, top - 2) << top - 2 << false;
    // A mark added by hand breaks the checksum: the marks are not trusted,
    // and nothing is thrown away on their word.
    QByteArray handEdited = marked(ours, 7);
    handEdited.insert(handEdited.indexOf(";moxabell end"), ";moxabell erased 1000 Moxagame\r\n");
    QTest::newRow("an erase mark added by hand") << handEdited << quint64(5) << true;
    QTest::newRow("a store of this version's, with no marks") << ours << quint64(1) << true;
}

// Whether an earlier version's leftover is taken in goes by the store's own
// marks, when they are whole; either way the next save writes none of the
// earlier marks again.
void tst_RegStoreFaults::leftoverAgainstTheStoresMarks()
{
    QFETCH(QByteArray, store);
    QFETCH(quint64, generation);
    QFETCH(bool, taken);

    QVERIFY(putFile(m_path, store));
    const QString left = m_path + QStringLiteral(".Ab3xY9");
    QVERIFY(putFile(left, marked(easyLevelFirst("Left", 6000), generation)));
    {
        RegIniFile opened(kBase);
        QCOMPARE(opened.keptAside().size(), std::size_t(taken ? 1 : 0));
        applyKeptAside(opened);
        opened.WriteBool(kSettings, QStringLiteral("Sound"), false);
        opened.close();
    }
    QVERIFY(!QFileInfo::exists(left));
    const QByteArray written = fileBytes(m_path);
    QVERIFY2(!written.contains(";moxabell"), written.constData());
    const RegIniFile reread(kBase);
    QCOMPARE(easyLevelNames(reread).mid(0, 2),
             (QByteArrayList{"Ours", taken ? QByteArray("Left") : QByteArray("Rovuve")}));
}

// An earlier version's leftover in regedit's UTF-16 form, its marks UTF-16
// lines, is taken in with every letter.
void tst_RegStoreFaults::leftoverInUnicodeForm()
{
    QVERIFY(putFile(m_path, marked(easyLevelFirst("Ours", 5000), 7)));
    const QString name = QStringLiteral("J\u00FCrgen \U0001F600");
    const QString left = m_path + QStringLiteral(".Ab3xY9");
    QVERIFY(putFile(left, marked(utf16(QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                                      "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame\\HighScore1]\r\n"
                                                      "\"Name1\"=\"%1\"\r\n\"Time1\"=\"6000\"\r\n\r\n")
                                                .arg(name)),
                                 8)));
    {
        RegIniFile store(kBase);
        QVERIFY(store.notices().isEmpty());
        QCOMPARE(store.keptAside().size(), std::size_t(1));
        applyKeptAside(store);
        store.close();
    }
    QVERIFY(!QFileInfo::exists(left));
    RegIniFile store(kBase);
    QCOMPARE(store.ReadText(kLevel1, QStringLiteral("Name2"), {}).text(), name);
    QCOMPARE(store.ReadInteger(kLevel1, QStringLiteral("Time2"), 0), 6000);
    QCOMPARE(store.ReadString(kLevel1, QStringLiteral("Name1"), ""), QByteArray("Ours"));
    store.close();
}

void tst_RegStoreFaults::keptAsideNotTakenIn_data()
{
    QTest::addColumn<bool>("earlier"); // an earlier version's leftover, else a change kept aside
    QTest::addColumn<bool>("hardLink"); // else immutable

    QTest::newRow("a change kept aside, immutable") << false << false;
    QTest::newRow("a change kept aside, a hard link") << false << true;
    QTest::newRow("an earlier version's save, immutable") << true << false;
    QTest::newRow("an earlier version's save, a hard link") << true << true;
}

// A file at a kept-aside name that the game could not remove once taken in
// (immutable), or that is another file's name as well (a hard link), is
// neither taken in nor written: the player hears of it, and loads and
// saves go on.
void tst_RegStoreFaults::keptAsideNotTakenIn()
{
    QFETCH(bool, earlier);
    QFETCH(bool, hardLink);

    freshHome(OnDisk);
    QVERIFY(putFile(m_path, easyLevelFirst("Ours", 5000)));
    const QString aside = m_path + (earlier ? QStringLiteral(".Ab3xY9") : QStringLiteral(".moxabell-aside.1.abc"));
    StoreChange change;
    change.games.push_back({0, 900, 100, StoredText::fromBytes("Kept"), 0x1234});
    const QByteArray bytes = earlier ? marked(easyLevelFirst("Kept", 900), 8) : change.toText();
    const QString other = m_home->filePath(QStringLiteral("other.txt"));
    std::unique_ptr<Immutable> fixed;
    if (hardLink) {
        QVERIFY(putFile(other, bytes));
        QCOMPARE(::link(QFile::encodeName(other).constData(), QFile::encodeName(aside).constData()), 0);
    } else {
        QVERIFY(putFile(aside, bytes));
        fixed = std::make_unique<Immutable>(aside);
        QVERIFY2(fixed->isSet(), "chattr +i failed: the test needs root on a file system with immutable files");
    }

    RecordBook book;
    StoredSettings settings;
    HighScoreTable tables;
    book.load(settings, tables);
    QStringList notices = book.takeNotices();
    QVERIFY2(notices.size() == 1 && notices.front().contains(aside), qPrintable(notices.join(u'\n')));
    QCOMPARE(tables[0][0].name.bytes(), QByteArray("Ours"));
    QCOMPARE(tables[0][1].name.bytes(), QByteArray("Rovuve"));

    settings.level = 2;
    QVERIFY(book.save(settings));
    notices = book.takeNotices();
    QVERIFY2(notices.size() == 1 && notices.front().contains(aside), qPrintable(notices.join(u'\n')));
    const QByteArray written = fileBytes(m_path);
    QVERIFY(written.contains("\"LastDifficulty\"=\"2\"\r\n"));
    QVERIFY(!written.contains("Kept"));
    QCOMPARE(fileBytes(aside), bytes);
    if (hardLink) {
        QCOMPARE(fileBytes(other), bytes);
        struct stat st {};
        QCOMPARE(stat(QFile::encodeName(other).constData(), &st), 0);
        QCOMPARE(st.st_nlink, nlink_t(2));
    }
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
    QCOMPARE(store::configHome(xdgConfigHome, home, accountHome), expected);
}

void tst_RegStoreFaults::storePathWithoutHome()
{
    const passwd *account = getpwuid(getuid());
    QVERIFY(account && account->pw_dir);
    const QString expected = QDir::cleanPath(QFile::decodeName(account->pw_dir) + QStringLiteral("/.config"))
        + QStringLiteral("/Ravenmoor/registry.reg");

    const QByteArray home = qgetenv("HOME");
    const bool hadHome = qEnvironmentVariableIsSet("HOME");
    QString path;
    {
        const ConfigHomeSetting relative(QStringLiteral("relative/conf"));
        qunsetenv("HOME");
        path = RegIniFile::storePath();
        if (hadHome)
            qputenv("HOME", home);
    }
    QCOMPARE(RegIniFile::storePath(), m_path);
    QCOMPARE(path, expected);
    QVERIFY(!path.startsWith(QStringLiteral("//")));
}

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], kSaveOnce) == 0)
        return saveOnce(QByteArray(argv[2]).toInt());
    QCoreApplication app(argc, argv);
    tst_RegStoreFaults test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_regstore_faults.moc"
