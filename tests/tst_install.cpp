// The game as a player installs it: `cmake --install` into a fresh prefix,
// the tree it leaves, the desktop's files checked by the desktop's own
// validators, and the installed program started through its link on the
// PATH on a real X server (the test runs under its own Xvfb).

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <filesystem>
#include <memory>

class tst_Install : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tree_data();
    void tree();
    void nothingElse();
    void linkIsRelative();
    void validators_data();
    void validators();
    void desktopEntry();
    void versionAgrees();
    void installedProgramShowsItsWindow();

private:
    QString installed(const QString &path) const { return prefix->filePath(path); }
    QStringList expectedFiles() const;

    std::unique_ptr<QTemporaryDir> prefix;
};

namespace {

const QString kAppId = QStringLiteral(MOXA_APP_ID);
const QString kBinDir = QStringLiteral(MOXA_BINDIR);
const QString kProgramDir = QStringLiteral(MOXA_PROGRAMDIR);
const QString kDocDir = QStringLiteral(MOXA_DOCDIR);
const QString kDataDir = QStringLiteral(MOXA_DATADIR);
const int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

struct Run {
    int exitCode = -1;
    QString out;
    QString error;
};

// Runs a program to its end, or gives up after the timeout.
Run run(const QString &program, const QStringList &arguments, int timeoutMs = 30000)
{
    QProcess process;
    process.start(program, arguments);
    Run result;
    if (!process.waitForStarted()) {
        result.error = program + " could not start: " + process.errorString();
        return result;
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.error = program + " did not finish";
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.error = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// The keys of a desktop file's [Desktop Entry] group (its values may hold
// ';', which ini readers take for a comment).
QHash<QString, QString> readDesktopEntry(const QString &path)
{
    QHash<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    bool inEntry = false;
    for (const QString &line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (line.startsWith('['))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.contains('='))
            keys.insert(line.section('=', 0, 0), line.section('=', 1));
    }
    return keys;
}

QString iconPath(int size)
{
    return QString("%1/icons/hicolor/%2x%2/apps/%3.png").arg(kDataDir).arg(size).arg(kAppId);
}

} // namespace

void tst_Install::initTestCase()
{
    for (const QString &dir : {kBinDir, kProgramDir, kDocDir, kDataDir})
        if (QDir::isAbsolutePath(dir))
            QSKIP("the build installs to absolute folders; this test follows a prefix");
    prefix = std::make_unique<QTemporaryDir>();
    QVERIFY(prefix->isValid());
    const Run install = run(QStringLiteral(MOXA_CMAKE), {"--install", MOXA_BUILD_DIR, "--prefix", prefix->path()}, 120000);
    QVERIFY2(install.exitCode == 0, qPrintable(install.out + install.error));
}

QStringList tst_Install::expectedFiles() const
{
    QStringList files{kProgramDir + "/moxabell",
                      kProgramDir + "/Moxa.txt",
                      kDocDir + "/Moxa.txt",
                      kBinDir + "/moxabell",
                      kDataDir + "/applications/" + kAppId + ".desktop",
                      kDataDir + "/metainfo/" + kAppId + ".metainfo.xml"};
    for (const int size : kIconSizes)
        files << iconPath(size);
    return files;
}

void tst_Install::tree_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("sameAs"); // a file of the build or the sources it must equal, if any
    QTest::addColumn<bool>("executable");

    const QString readme = QStringLiteral(MOXA_BUILD_DIR "/Moxa.txt");
    QTest::newRow("program") << kProgramDir + "/moxabell" << QStringLiteral(MOXA_PROGRAM) << true;
    QTest::newRow("readme beside it") << kProgramDir + "/Moxa.txt" << readme << false;
    QTest::newRow("readme as documentation") << kDocDir + "/Moxa.txt" << readme << false;
    QTest::newRow("program on the PATH") << kBinDir + "/moxabell" << QStringLiteral(MOXA_PROGRAM) << true;
    QTest::newRow("desktop entry") << kDataDir + "/applications/" + kAppId + ".desktop" << QString() << false;
    QTest::newRow("metainfo") << kDataDir + "/metainfo/" + kAppId + ".metainfo.xml" << QString() << false;
    for (const int size : kIconSizes)
        QTest::newRow(qPrintable(QString("icon %1").arg(size)))
            << iconPath(size) << QString("%1/hicolor/%2x%2/apps/moxabell.png").arg(MOXA_RES_DIR).arg(size) << false;
}

void tst_Install::tree()
{
    QFETCH(QString, path);
    QFETCH(QString, sameAs);
    QFETCH(bool, executable);

    const QFileInfo info(installed(path));
    QVERIFY2(info.exists(), qPrintable(path + " is missing"));
    QVERIFY(info.isFile());
    QCOMPARE(info.isExecutable(), executable);
    QVERIFY(info.permissions().testFlag(QFile::ReadOther));
    if (sameAs.isEmpty())
        return;
    QFile file(info.filePath());
    QFile original(sameAs);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(original.open(QIODevice::ReadOnly));
    // The program is installed as built (cmake --install does not strip it).
    QVERIFY2(file.readAll() == original.readAll(), qPrintable(path + " differs from " + sameAs));
}

void tst_Install::nothingElse()
{
    QStringList found;
    for (QDirIterator it(prefix->path(), QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();)
        found << QDir(prefix->path()).relativeFilePath(it.next());
    QStringList expected = expectedFiles();
    found.sort();
    expected.sort();
    QCOMPARE(found, expected);
}

// A relative link keeps working wherever the tree is put or moved, and the
// program, started through it, finds its readme beside its real self.
void tst_Install::linkIsRelative()
{
    const std::filesystem::path link = installed(kBinDir + "/moxabell").toStdString();
    QVERIFY(std::filesystem::is_symlink(link));
    const QString target = QString::fromStdString(std::filesystem::read_symlink(link).string());
    QVERIFY2(QDir::isRelativePath(target), qPrintable(target));
    QCOMPARE(QFileInfo(installed(kBinDir + "/moxabell")).canonicalFilePath(),
             QFileInfo(installed(kProgramDir + "/moxabell")).canonicalFilePath());
}

void tst_Install::validators_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("file");

    QTest::newRow("desktop entry") << "desktop-file-validate" << QStringList()
                                   << kDataDir + "/applications/" + kAppId + ".desktop";
    QTest::newRow("metainfo") << "appstreamcli" << QStringList{"validate", "--no-net"}
                              << kDataDir + "/metainfo/" + kAppId + ".metainfo.xml";
}

void tst_Install::validators()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    QFETCH(QString, file);

    const Run check = run(tool, arguments << installed(file));
    const QString said = check.out + check.error;
    QVERIFY2(check.exitCode == 0, qPrintable(tool + ": " + said));
    // Both pass warnings and hints with success: none may remain, only
    // appstreamcli's notes (I:) such as on the example.* id.
    static const QRegularExpression complaint(QStringLiteral("(^|\\n)[EWP]: |: (error|warning|hint): "));
    QVERIFY2(!said.contains(complaint), qPrintable(said));
}

void tst_Install::desktopEntry()
{
    const QHash<QString, QString> entry = readDesktopEntry(installed(kDataDir + "/applications/" + kAppId + ".desktop"));
    QCOMPARE(entry.value("Type"), QStringLiteral("Application"));
    // Started through the link on the PATH, as a player types it.
    QCOMPARE(entry.value("Exec"), QStringLiteral("moxabell"));
    QCOMPARE(entry.value("Icon"), kAppId);
    for (const int size : kIconSizes)
        QVERIFY(QFile::exists(installed(iconPath(size))));
    QCOMPARE(entry.value("Categories"), QStringLiteral("Game;ArcadeGame;"));
    for (const char *key : {"Name", "Name[ja]", "Comment", "Comment[ja]"})
        QVERIFY2(!entry.value(key).isEmpty(), key);
    // The window's WM_CLASS on X11, which the installed-program test checks.
    QCOMPARE(entry.value("StartupWMClass"), QStringLiteral("moxabell"));
}

// One version, everywhere: the release in the metainfo, the readme's first
// line and what the installed program says it is.
void tst_Install::versionAgrees()
{
    QFile metainfo(installed(kDataDir + "/metainfo/" + kAppId + ".metainfo.xml"));
    QVERIFY(metainfo.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&metainfo);
    QString id;
    QString launchable;
    QStringList releases;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("id"))
            id = xml.readElementText();
        else if (xml.name() == QLatin1String("launchable"))
            launchable = xml.readElementText();
        else if (xml.name() == QLatin1String("release"))
            releases << xml.attributes().value("version").toString();
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(id, kAppId);
    QCOMPARE(launchable, kAppId + ".desktop");
    QCOMPARE(releases, QStringList{QStringLiteral(MOXA_RELEASE)});

    // 4.0.1 is written "4.01" in the title.
    const QStringList numbers = releases.value(0).split('.');
    QCOMPARE(numbers.size(), 3);
    const QString title = "Moxabell 2025 Ver. " + numbers[0] + '.' + numbers[1] + numbers[2];
    QCOMPARE(title, QStringLiteral("Moxabell 2025 Ver. 4.01"));

    const Run version = run(installed(kBinDir + "/moxabell"), {"--version"});
    QCOMPARE(version.exitCode, 0);
    QCOMPARE(version.out, title + '\n');

    QFile readme(installed(kProgramDir + "/Moxa.txt"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    // The byte-order mark first, then the version over its rule.
    QCOMPARE(readme.readLine(), QByteArray("\xEF\xBB\xBFMoxabell 2025  Ver. ") + numbers[0].toLatin1() + '.'
                                    + numbers[1].toLatin1() + numbers[2].toLatin1() + '\n');
}

// Through the link, on the X server: the window comes up under its title and
// with the WM_CLASS the desktop entry names, Help > Readme (F1) opens the
// readme beside the real program, and Game > Exit (Ctrl+X) ends it cleanly.
void tst_Install::installedProgramShowsItsWindow()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server: ctest runs this test under tests/with-xvfb");
    if (QStandardPaths::findExecutable("xdotool").isEmpty())
        QFAIL("xdotool is not installed (Debian package xdotool)");

    QTemporaryDir home;
    QVERIFY(home.isValid());
    // Stands in for the desktop's opener: notes what it was asked to open,
    // and from which folder.
    const QString opened = home.filePath("opened");
    QVERIFY(QDir(home.path()).mkdir("bin"));
    QFile opener(home.filePath("bin/xdg-open"));
    QVERIFY(opener.open(QIODevice::WriteOnly));
    opener.write(QString("#!/bin/sh\nprintf '%s\\n%s\\n' \"$1\" \"$PWD\" > '%1.part' && mv '%1.part' '%1'\n")
                     .arg(opened).toUtf8());
    opener.close();
    QVERIFY(opener.setPermissions(opener.permissions() | QFile::ExeOwner));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QT_QPA_PLATFORM"); // as on a desktop: X11 from DISPLAY
    environment.remove("WAYLAND_DISPLAY");
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("PATH", home.filePath("bin") + ':' + environment.value("PATH"));
    QProcess game;
    game.setProcessEnvironment(environment);
    game.start(installed(kBinDir + "/moxabell"), {});
    QVERIFY(game.waitForStarted());
    const auto stopGame = qScopeGuard([&] {
        if (game.state() != QProcess::NotRunning) {
            game.kill();
            game.waitForFinished();
        }
    });

    const QString pid = QString::number(game.processId());
    const Run window = run("xdotool", {"search", "--sync", "--onlyvisible", "--pid", pid, "--name", "^Moxabell 2025$"});
    QVERIFY2(window.exitCode == 0, qPrintable("no window: " + window.error + game.readAllStandardError()));
    const QString id = window.out.trimmed().section('\n', 0, 0);
    const Run byClass = run("xdotool", {"search", "--pid", pid, "--classname", "^moxabell$"});
    QVERIFY2(byClass.out.split('\n').contains(id), qPrintable(byClass.out));

    QCOMPARE(run("xdotool", {"windowfocus", "--sync", id}).exitCode, 0);
    QCOMPARE(run("xdotool", {"key", "F1"}).exitCode, 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(opened), 20000);
    QFile request(opened);
    QVERIFY(request.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(request.readAll()).split('\n');
    const QString programDir = QFileInfo(installed(kProgramDir)).canonicalFilePath();
    QCOMPARE(lines.value(0), programDir + "/Moxa.txt");
    QCOMPARE(QFileInfo(lines.value(1)).canonicalFilePath(), programDir);

    QCOMPARE(run("xdotool", {"key", "ctrl+x"}).exitCode, 0);
    QVERIFY2(game.waitForFinished(20000), "Game > Exit did not end the program");
    QCOMPARE(game.exitStatus(), QProcess::NormalExit);
    QCOMPARE(game.exitCode(), 0);
    // A clean end saves the settings.
    QVERIFY(QFile::exists(home.filePath("config/Ravenmoor/registry.reg")));
}

QTEST_GUILESS_MAIN(tst_Install)
#include "tst_install.moc"
