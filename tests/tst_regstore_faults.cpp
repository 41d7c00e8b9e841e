// The store's file against what it meets outside a clean run: damaged
// files, a store kept as a link, a sync that fails, saves left beside it by a
// kill, odd environments.
#include "regstore.h"

#include "confighome.h"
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

} // namespace

class tst_RegStoreFaults : public QObject, private StoreFixture {
    Q_OBJECT

private slots:
    void init();
    void damagedStores_data();
    void damagedStores();
    void eachDamagedFileKept();
    void storeAsLinkWrittenThrough();
    void failedSyncFailsTheSave();
    void leftoverSaves();
    void leftoverInUnicodeForm();
    void partFilesOfTheGoneRemoved();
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

// Where the folder cannot make unnamed files, a copy keeping its games
// aside writes them to a part file first, locked while it lives: another
// copy leaves a locked one alone and removes one whose writer is gone.
void tst_RegStoreFaults::partFilesOfTheGoneRemoved()
{
    const QString part = m_path + QStringLiteral(".Ab3xY9.part");
    QVERIFY(putFile(part, kBaseOnly));
    const int fd = ::open(QFile::encodeName(part).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    QCOMPARE(flock(fd, LOCK_EX), 0);
    {
        RegIniFile store(kBase);
        store.close();
    }
    QVERIFY(QFileInfo::exists(part));
    ::close(fd);
    {
        RegIniFile store(kBase);
        QVERIFY(store.notices().isEmpty());
        store.close();
    }
    QVERIFY(!QFileInfo::exists(part));
}

// A save kept aside whose names need regedit's UTF-16 form is written in
// it, whole and marked, and the next copy reads every letter back.
void tst_RegStoreFaults::leftoverInUnicodeForm()
{
    QVERIFY(putFile(m_path, marked(kBaseOnly + kLevel1Key + "\"Name1\"=\"Ours\"\r\n\r\n", 7)));
    const StoredText name = StoredText::fromText(QStringLiteral("J\u00FCrgen \U0001F600"));
    QVERIFY(name.isUnicode());
    {
        const auto kept = RegIniFile::detached(kBase, 7);
        kept->WriteText(kLevel1, QStringLiteral("Name1"), name);
        kept->WriteInteger(kLevel1, QStringLiteral("Time1"), 9000);
        kept->keepAside();
    }
    const QStringList beside = QDir(QFileInfo(m_path).absolutePath())
                                   .entryList({QStringLiteral("registry.reg.*")}, QDir::Files | QDir::Hidden);
    QCOMPARE(beside.size(), 1);
    QVERIFY(fileBytes(QFileInfo(m_path).absolutePath() + QLatin1Char('/') + beside.front()).startsWith("\xff\xfe"));

    RegIniFile store(kBase);
    QVERIFY(store.notices().isEmpty());
    QCOMPARE(int(store.leftovers().size()), 1);
    const RegIniFile &leftover = *store.leftovers().front();
    QCOMPARE(leftover.ReadText(kLevel1, QStringLiteral("Name1"), {}), name);
    QCOMPARE(leftover.ReadInteger(kLevel1, QStringLiteral("Time1"), 0), 9000);
    QCOMPARE(leftover.generation(), quint64(8));
    store.close();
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
    if (argc == 3 && qstrcmp(argv[1], kSaveOnce) == 0)
        return saveOnce(QByteArray(argv[2]).toInt());
    QCoreApplication app(argc, argv);
    tst_RegStoreFaults test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_regstore_faults.moc"
