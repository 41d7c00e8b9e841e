// The game as a player installs it: `cmake --install` into a fresh prefix
// whose bin/ is not on the PATH (and whose name has a space in it), the tree
// it leaves, the desktop's files checked by the desktop's own validators, the
// installed program started through its link and through its menu entry on a
// real X server (the test runs under its own Xvfb), a stripped install, and
// the uninstall.

#include "installsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <filesystem>
#include <memory>

#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>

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
    void installedProgramShowsItsWindow_data();
    void installedProgramShowsItsWindow();
    void strippedInstall();
    void uninstallLeavesOnlyWhatWasThere();

private:
    QString installed(const QString &path) const { return prefix->filePath(path); }
    QStringList expectedFiles() const;
    void putStandIns(const QTemporaryDir &home, const QString &opened, const QString &decoyRan);
    void startInstalled(const QString &launcher, const QStringList &arguments, const QProcessEnvironment &environment,
                        qint64 &started);
    void findInstalledWindow(const QString &decoyRan, qint64 started, QString &id, pid_t &game);
    void checkF1OpensTheReadme(const QString &id, const QString &opened);
    void checkExitEnds(pid_t &game);

    std::unique_ptr<QTemporaryDir> prefix;
};

namespace {

const QString kAppId = QStringLiteral(MOXA_APP_ID);
const QString kBinDir = QStringLiteral(MOXA_BINDIR);
const QString kProgramDir = QStringLiteral(MOXA_PROGRAMDIR);
const QString kDocDir = QStringLiteral(MOXA_DOCDIR);
const QString kDataDir = QStringLiteral(MOXA_DATADIR);
const QString kManDir = QStringLiteral(MOXA_MANDIR);
const InstallFolders kFolders{kBinDir, kProgramDir, kDocDir, kDataDir, kManDir};

// Installs the build into a prefix, with more arguments if given.
Run install(const QString &prefix, const QStringList &more = {})
{
    return run(QStringLiteral(MOXA_CMAKE), QStringList{"--install", MOXA_BUILD_DIR, "--prefix", prefix} + more, 120000);
}

// Files and folders under a folder, relative to it.
QStringList listTree(const QString &root)
{
    QStringList found;
    for (QDirIterator it(root, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        found << QDir(root).relativeFilePath(it.next());
    found.sort();
    return found;
}

QString iconPath(int size)
{
    return ::iconPath(kFolders, kAppId, size);
}

} // namespace

void tst_Install::initTestCase()
{
    for (const QString &dir : {kBinDir, kProgramDir, kDocDir, kDataDir, kManDir})
        if (QDir::isAbsolutePath(dir))
            QSKIP("the build installs to absolute folders; this test follows a prefix");
    // The game started through its menu entry ends up a child of this test
    // when the launcher that started it exits, so that its end can be seen.
    QCOMPARE(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    prefix = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/moxa prefix-XXXXXX");
    QVERIFY(prefix->isValid());
    const QStringList path = qEnvironmentVariable("PATH").split(':');
    QVERIFY(!path.contains(installed(kBinDir)));
    const Run installation = install(prefix->path());
    QVERIFY2(installation.exitCode == 0, qPrintable(installation.out + installation.error));
}

QStringList tst_Install::expectedFiles() const
{
    return installedFiles(kFolders, kAppId);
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
    QTest::newRow("manual page") << kManDir + "/man6/moxabell.6.gz" << QStringLiteral(MOXA_BUILD_DIR "/res/moxabell.6.gz")
                                 << false;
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
    // All of it listed for the uninstall, the menu entry written at install
    // time too.
    QFile manifest(QStringLiteral(MOXA_BUILD_DIR "/install_manifest.txt"));
    QVERIFY(manifest.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList listed = QString::fromUtf8(manifest.readAll()).split('\n', Qt::SkipEmptyParts);
    for (QString &file : listed)
        file = QDir(prefix->path()).relativeFilePath(file);
    listed.sort();
    QCOMPARE(listed, expected);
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
    // The installed command by its full path: the prefix's bin/ need not be
    // on the PATH.
    QCOMPARE(entry.value("TryExec"), installed(kBinDir + "/moxabell"));
    // In double quotes, for the space in the prefix's name.
    QCOMPARE(entry.value("Exec"), '"' + installed(kBinDir + "/moxabell") + '"');
    QCOMPARE(entry.value("Icon"), kAppId);
    for (const int size : kIconSizes)
        QVERIFY(QFile::exists(installed(iconPath(size))));
    QCOMPARE(entry.value("Categories"), QStringLiteral("Game;ArcadeGame;"));
    for (const char *key : {"Name", "Name[ja]", "Comment", "Comment[ja]"})
        QVERIFY2(!entry.value(key).isEmpty(), key);
    // The game ends a launcher's start-up notice when its window shows
    // (tst_launch).
    QCOMPARE(entry.value("StartupNotify"), QStringLiteral("true"));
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

void tst_Install::installedProgramShowsItsWindow_data()
{
    QTest::addColumn<QString>("launcher"); // none: the link in bin/, by its path
    QTest::addColumn<QStringList>("arguments");

    const QString entry = installed(kDataDir + "/applications/" + kAppId + ".desktop");
    QTest::newRow("link") << QString() << QStringList();
    QTest::newRow("menu entry, gio launch") << "gio" << QStringList{"launch", entry};
    QTest::newRow("menu entry, dex") << "dex" << QStringList{entry};
}

// On the X server, started through the link or through the menu entry by the
// desktop's launchers, with the prefix's bin/ off the PATH and a stand-in
// named moxabell on it: the installed program's window comes up under its
// title and with the WM_CLASS the desktop entry names, Help > Readme (F1)
// opens the readme beside the real program, and Game > Exit (Ctrl+X) ends it
// cleanly.
void tst_Install::installedProgramShowsItsWindow()
{
    QFETCH(QString, launcher);
    QFETCH(QStringList, arguments);
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server: ctest runs this test under tests/with-xvfb");
    for (const QString &tool : {QStringLiteral("xdotool"), launcher})
        if (!tool.isEmpty() && QStandardPaths::findExecutable(tool).isEmpty())
            QFAIL(qPrintable(tool + " is not installed (tools/install-deps installs it)"));

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString opened = home.filePath("opened");
    const QString decoyRan = home.filePath("decoy ran");
    putStandIns(home, opened, decoyRan);
    if (QTest::currentTestFailed())
        return;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QT_QPA_PLATFORM"); // as on a desktop: X11 from DISPLAY
    environment.remove("WAYLAND_DISPLAY");
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("PATH", home.filePath("bin") + ':' + environment.value("PATH"));
    QVERIFY(!environment.value("PATH").split(':').contains(installed(kBinDir)));

    qint64 started = 0;
    startInstalled(launcher, arguments, environment, started);
    if (QTest::currentTestFailed())
        return;
    pid_t game = 0;
    const auto stopGame = qScopeGuard([&game] {
        if (game > 0 && ::kill(game, SIGKILL) == 0)
            ::waitpid(game, nullptr, 0);
    });

    QString id;
    findInstalledWindow(decoyRan, started, id, game);
    if (QTest::currentTestFailed())
        return;
    checkF1OpensTheReadme(id, opened);
    if (QTest::currentTestFailed())
        return;
    checkExitEnds(game);
    if (QTest::currentTestFailed())
        return;
    // A clean end saves the settings.
    QVERIFY(QFile::exists(home.filePath("config/Ravenmoor/registry.reg")));
    QVERIFY(!QFile::exists(decoyRan));
}

// In the player's bin/, first on the PATH: a stand-in for the desktop's
// opener, and a moxabell that the menu entry must not start.
void tst_Install::putStandIns(const QTemporaryDir &home, const QString &opened, const QString &decoyRan)
{
    QVERIFY(QDir(home.path()).mkdir("bin"));
    const auto writeScript = [&home](const QString &name, const QString &text) {
        QFile script(home.filePath("bin/" + name));
        return script.open(QIODevice::WriteOnly) && script.write(text.toUtf8()) == text.toUtf8().size()
               && script.setPermissions(script.permissions() | QFile::ExeOwner);
    };
    // Stands in for the desktop's opener: notes what it was asked to open,
    // and from which folder.
    QVERIFY(writeScript("xdg-open",
                        QString("#!/bin/sh\nprintf '%s\\n%s\\n' \"$1\" \"$PWD\" > '%1.part' && mv '%1.part' '%1'\n")
                            .arg(opened)));
    // A moxabell the PATH finds first, which the menu entry must not start.
    QVERIFY(writeScript("moxabell", QString("#!/bin/sh\ntouch '%1'\nexit 3\n").arg(decoyRan)));
}

// Through its link, or through the launcher given; started is the game's
// process where this test starts it itself.
void tst_Install::startInstalled(const QString &launcher, const QStringList &arguments,
                                 const QProcessEnvironment &environment, qint64 &started)
{
    if (launcher.isEmpty()) {
        QProcess link;
        link.setProgram(installed(kBinDir + "/moxabell"));
        link.setProcessEnvironment(environment);
        QVERIFY(link.startDetached(&started));
    } else {
        // The launchers start the game and exit; the game is then this
        // test's child. It keeps the launcher's output, which goes to the
        // test's own, not to a pipe that closes when the launcher ends.
        QProcess launch;
        launch.setProcessChannelMode(QProcess::ForwardedChannels);
        launch.setProcessEnvironment(environment);
        launch.start(launcher, arguments);
        QVERIFY2(launch.waitForFinished(30000), qPrintable(launcher + " did not finish"));
        QCOMPARE(launch.exitStatus(), QProcess::NormalExit);
        QCOMPARE(launch.exitCode(), 0);
    }
}

// The window shown, its id, and the game that shows it: the installed one.
void tst_Install::findInstalledWindow(const QString &decoyRan, qint64 started, QString &id, pid_t &game)
{
    const Run window = run("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Moxabell 2025$"});
    QVERIFY2(window.exitCode == 0,
             qPrintable("no window: " + window.error
                        + (QFile::exists(decoyRan) ? ", the moxabell on the PATH ran instead" : "")));
    id = window.out.trimmed().section('\n', 0, 0);
    game = run("xdotool", {"getwindowpid", id}).out.trimmed().toInt();
    QVERIFY(game > 0);
    if (started)
        QCOMPARE(game, pid_t(started));
    // The installed program, not the one on the PATH or another build's.
    QCOMPARE(QFileInfo(QString("/proc/%1/exe").arg(game)).canonicalFilePath(),
             QFileInfo(installed(kProgramDir + "/moxabell")).canonicalFilePath());
    const Run byClass = run("xdotool", {"search", "--pid", QString::number(game), "--classname", "^moxabell$"});
    QVERIFY2(byClass.out.split('\n').contains(id), qPrintable(byClass.out));
}

void tst_Install::checkF1OpensTheReadme(const QString &id, const QString &opened)
{
    QCOMPARE(run("xdotool", {"windowfocus", "--sync", id}).exitCode, 0);
    QCOMPARE(run("xdotool", {"key", "F1"}).exitCode, 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(opened), 20000);
    QFile request(opened);
    QVERIFY(request.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(request.readAll()).split('\n');
    const QString programDir = QFileInfo(installed(kProgramDir)).canonicalFilePath();
    QCOMPARE(lines.value(0), programDir + "/Moxa.txt");
    QCOMPARE(QFileInfo(lines.value(1)).canonicalFilePath(), programDir);
}

// Game > Exit ends the game, cleanly; game is 0 once it has been reaped.
void tst_Install::checkExitEnds(pid_t &game)
{
    QCOMPARE(run("xdotool", {"key", "ctrl+x"}).exitCode, 0);
    int status = 0;
    bool ended = false;
    const auto reap = [&] {
        ended = ended || ::waitpid(game, &status, WNOHANG) == game;
        return ended;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(reap(), "Game > Exit did not end the program", 20000);
    game = 0;
    QVERIFY2(WIFEXITED(status), qPrintable(QString("ended by signal %1").arg(WTERMSIG(status))));
    QCOMPARE(WEXITSTATUS(status), 0);
}

// `cmake --install --strip`: the program without its symbols, debug
// information and compilers' notes, and still the game.
void tst_Install::strippedInstall()
{
    QTemporaryDir stripped;
    QVERIFY(stripped.isValid());
    const Run installation = install(stripped.path(), {"--strip"});
    QVERIFY2(installation.exitCode == 0, qPrintable(installation.out + installation.error));
    const QString program = stripped.filePath(kProgramDir + "/moxabell");
    const Run sections = run("readelf", {"--section-headers", "--wide", program});
    QCOMPARE(sections.exitCode, 0);
    QVERIFY2(sections.out.contains(" .text "), qPrintable(sections.out));
    for (const char *section : {" .comment ", " .symtab ", " .debug_info "})
        QVERIFY2(!sections.out.contains(section), section);
    QVERIFY(QFileInfo(program).size() < QFileInfo(QStringLiteral(MOXA_PROGRAM)).size());
    const Run version = run(stripped.filePath(kBinDir + "/moxabell"), {"--version"});
    QCOMPARE(version.exitCode, 0);
    QCOMPARE(version.out, QStringLiteral("Moxabell 2025 Ver. 4.01\n"));
}

// The README's uninstall, into a prefix another program also uses: the
// game's files and the folders they leave empty go; the other program's
// entry, its folder and the prefix's own folders stay.
void tst_Install::uninstallLeavesOnlyWhatWasThere()
{
    QTemporaryDir shared(QDir::tempPath() + "/moxa shared-XXXXXX");
    QVERIFY(shared.isValid());
    const QString other = kDataDir + "/applications/other.desktop";
    QVERIFY(QDir(shared.path()).mkpath(QFileInfo(other).path()));
    QFile otherEntry(shared.filePath(other));
    QVERIFY(otherEntry.open(QIODevice::WriteOnly));
    otherEntry.close();
    const Run installation = install(shared.path());
    QVERIFY2(installation.exitCode == 0, qPrintable(installation.out + installation.error));
    QVERIFY(QFileInfo::exists(shared.filePath(kProgramDir + "/moxabell")));

    const Run uninstall = run(QStringLiteral(MOXA_CMAKE), {"-P", MOXA_BUILD_DIR "/uninstall.cmake"});
    QVERIFY2(uninstall.exitCode == 0, qPrintable(uninstall.out + uninstall.error));

    QSet<QString> kept{other, QFileInfo(other).path(), kDataDir};
    for (const QString &file : expectedFiles())
        kept.insert(file.section('/', 0, 0)); // bin, lib, share
    QStringList expected(kept.begin(), kept.end());
    expected.sort();
    QCOMPARE(listTree(shared.path()), expected);
}

QTEST_GUILESS_MAIN(tst_Install)
#include "tst_install.moc"
