// The Debian package as a packager makes it: dpkg-buildpackage on a copy of
// the sources, in an environment that holds nothing of the developer's (no
// home, no variables but the path), checked by lintian, Debian's own
// checker, and by what it holds.

#include "Fabout.h"
#include "installsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <memory>

class tst_Package : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lintianFindsNothing();
    void holdsWhatTheInstallHolds();
    void gamesLayout();
    void desktopEntryNamesTheCommand();
    void dependsOnEachPackageOnce();
    void versionAgrees();
    void manualPageCoversTheOptions();
    void copyrightCarriesAboutsNotice();

private:
    QString unpacked(const QString &path) const { return work->filePath("root/" + path); }
    QString field(const QString &name) const;
    QString uncompressed(const QString &path) const;

    std::unique_ptr<QTemporaryDir> work;
    QString deb;
    QString changes;
};

namespace {

const QString kProgramDir = QStringLiteral("usr/lib/games/moxabell");
const QString kCommand = QStringLiteral("usr/games/moxabell");
const QString kDocDir = QStringLiteral("usr/share/doc/moxabell");

} // namespace

// The sources as git knows them, the changes not yet committed and the new
// files not ignored among them, copied to `to`: what a packager's checkout
// would hold, and none of a developer's build folders.
static QString copySources(const QString &to)
{
    const Run listed = run("git", {"-C", MOXA_SOURCE_DIR, "ls-files", "-z", "--cached", "--others", "--exclude-standard"});
    if (listed.exitCode != 0)
        return "git could not list the sources: " + listed.error;
    const QDir source(QStringLiteral(MOXA_SOURCE_DIR));
    for (const QString &file : listed.out.split(QChar(0), Qt::SkipEmptyParts)) {
        const QFileInfo info(source.filePath(file));
        if (!info.exists())
            continue; // deleted, not yet committed
        const QString copy = QDir(to).filePath(file);
        QDir().mkpath(QFileInfo(copy).path());
        if (!QFile::copy(info.filePath(), copy))
            return "could not copy " + file;
    }
    return {};
}

void tst_Package::initTestCase()
{
    work = std::make_unique<QTemporaryDir>();
    QVERIFY(work->isValid());
    const QString tree = work->filePath(QStringLiteral("moxabell-" MOXA_RELEASE));
    const QString copied = copySources(tree);
    QVERIFY2(copied.isEmpty(), qPrintable(copied));

    // As a build daemon builds it: only the path, a home that is not there.
    QProcessEnvironment clean;
    clean.insert("PATH", "/usr/sbin:/usr/bin:/sbin:/bin");
    clean.insert("HOME", "/nonexistent");
    clean.insert("LC_ALL", "C.UTF-8");
    QProcess build;
    build.setProcessEnvironment(clean);
    build.setWorkingDirectory(tree);
    build.setProcessChannelMode(QProcess::MergedChannels);
    build.setStandardOutputFile(work->filePath("build.log"));
    build.start("dpkg-buildpackage", {"-us", "-uc", "-J"});
    QVERIFY2(build.waitForStarted(), qPrintable(build.errorString()));
    QVERIFY2(build.waitForFinished(3000 * 1000), "dpkg-buildpackage did not finish within 50 minutes");
    QFile log(work->filePath("build.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY2(build.exitStatus() == QProcess::NormalExit && build.exitCode() == 0,
             qPrintable("dpkg-buildpackage failed:\n" + QString::fromUtf8(log.readAll().right(6000))));

    const QStringList debs = QDir(work->path()).entryList({"moxabell_" MOXA_RELEASE "_*.deb"}, QDir::Files);
    QCOMPARE(debs.size(), 1);
    deb = work->filePath(debs.first());
    const QStringList changesFiles = QDir(work->path()).entryList({"moxabell_" MOXA_RELEASE "_*.changes"}, QDir::Files);
    QCOMPARE(changesFiles.size(), 1);
    changes = work->filePath(changesFiles.first());
    const Run extract = run("dpkg-deb", {"-x", deb, work->filePath("root")});
    QVERIFY2(extract.exitCode == 0, qPrintable(extract.error));
}

QString tst_Package::field(const QString &name) const
{
    return run("dpkg-deb", {"-f", deb, name}).out.trimmed();
}

QString tst_Package::uncompressed(const QString &path) const
{
    const Run gunzip = run("gzip", {"-dc", unpacked(path)});
    return gunzip.exitCode == 0 ? gunzip.out : QString();
}

// Every tag lintian shows on the source and the binary package fails the
// test, whatever its level: the few it must not apply to are overridden in
// the package, each with its reason.
void tst_Package::lintianFindsNothing()
{
    const Run lintian = run("lintian", {"-EvIL", "+pedantic", "--show-overrides", changes}, 600000);
    QVERIFY2(lintian.exitCode == 0, qPrintable(lintian.out + lintian.error));
    QStringList tags;
    QStringList overridden;
    const QStringList lines = lintian.out.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        static const QRegularExpression tag(QStringLiteral("^[EWIPXC]: "));
        if (lines[i].contains(tag))
            tags << lines[i];
        if (lines[i].startsWith(QLatin1String("O: "))) {
            overridden << lines[i];
            // lintian shows an override's comment just above it.
            QVERIFY2(i > 0 && lines[i - 1].startsWith(QLatin1String("N: ")),
                     qPrintable("an override without its reason: " + lines[i]));
        }
    }
    QVERIFY2(tags.isEmpty(), qPrintable(tags.join('\n')));
    // The overrides are seen, so lintian did look into the package.
    QVERIFY2(!overridden.isEmpty(), qPrintable(lintian.out));
}

// The files the game's own install makes, and what debhelper adds: the
// copyright, the changelog and lintian's overrides, and the readme in the
// documentation compressed, as Debian compresses a document of its size;
// nothing else.
void tst_Package::holdsWhatTheInstallHolds()
{
    const InstallFolders folders{"usr/games", kProgramDir, kDocDir, "usr/share", "usr/share/man"};
    QStringList expected = installedFiles(folders, QStringLiteral(MOXA_APP_ID));
    QVERIFY(expected.removeOne(kDocDir + "/Moxa.txt"));
    expected << kDocDir + "/Moxa.txt.gz" << kDocDir + "/copyright" << kDocDir + "/changelog.gz"
             << "usr/share/lintian/overrides/moxabell";
    expected.sort();
    QStringList found;
    const QString root = work->filePath("root");
    for (QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        found << QDir(root).relativeFilePath(it.next());
    found.sort();
    QCOMPARE(found, expected);
}

// Where Debian puts games: the command in /usr/games, a relative link to the
// program, which has its readme beside it; nothing in /usr/bin.
void tst_Package::gamesLayout()
{
    const std::filesystem::path link = unpacked(kCommand).toStdString();
    QVERIFY(std::filesystem::is_symlink(link));
    QCOMPARE(QString::fromStdString(std::filesystem::read_symlink(link).string()),
             QStringLiteral("../lib/games/moxabell/moxabell"));
    const QFileInfo program(unpacked(kProgramDir + "/moxabell"));
    QVERIFY(program.isFile() && program.isExecutable());
    QVERIFY(QFileInfo(unpacked(kProgramDir + "/Moxa.txt")).isFile());
    QVERIFY(!QFileInfo::exists(unpacked("usr/bin")));
    for (const char *document : {"copyright", "changelog.gz"})
        QVERIFY2(QFileInfo(unpacked(kDocDir + "/" + document)).isFile(), document);
    QVERIFY(QFileInfo(unpacked("usr/share/man/man6/moxabell.6.gz")).isFile());
}

void tst_Package::desktopEntryNamesTheCommand()
{
    const QHash<QString, QString> entry =
        readDesktopEntry(unpacked("usr/share/applications/" MOXA_APP_ID ".desktop"));
    QCOMPARE(entry.value("Exec"), '/' + kCommand);
    QCOMPARE(entry.value("TryExec"), '/' + kCommand);
}

// The hand-written dependencies and those dpkg-shlibdeps finds name no
// package twice.
void tst_Package::dependsOnEachPackageOnce()
{
    const QString depends = field("Depends");
    QStringList names;
    for (const QString &relation : depends.split(',')) {
        for (const QString &alternative : relation.split('|'))
            names << alternative.trimmed().section(' ', 0, 0).section(':', 0, 0);
    }
    QStringList repeated;
    QSet<QString> seen;
    for (const QString &name : names) {
        if (seen.contains(name))
            repeated << name;
        seen.insert(name);
    }
    QVERIFY2(repeated.isEmpty(), qPrintable(depends));
    // The sound server's libraries, loaded once the window is up, and the
    // faces, named by hand; Qt's found by dpkg-shlibdeps (its X11 platform
    // plugin comes with libqt6gui6).
    for (const char *package : {"libpulse0", "libpulse-mainloop-glib0", "libqt6widgets6", "libqt6gui6",
                                "fonts-ipafont-gothic", "fonts-comic-neue", "fonts-liberation2", "qt6-translations-l10n"})
        QVERIFY2(seen.contains(package), qPrintable(package + (" is not in " + depends)));
    QVERIFY2(!seen.contains("qt6-qpa-plugins"), qPrintable(depends));
}

// The package's version, its changelog's newest entry, the manual page and
// what the packaged program says all agree.
void tst_Package::versionAgrees()
{
    QCOMPARE(field("Version"), QStringLiteral(MOXA_RELEASE));
    const QString changelog = uncompressed(kDocDir + "/changelog.gz");
    QVERIFY2(changelog.startsWith(QStringLiteral("moxabell (" MOXA_RELEASE ") ")), qPrintable(changelog));

    const Run version = run(unpacked(kCommand), {"--version"});
    QCOMPARE(version.exitCode, 0);
    const QString title = version.out.trimmed();
    QCOMPARE(title, QStringLiteral("Moxabell 2025 Ver. 4.01"));
    const QString manualPage = uncompressed("usr/share/man/man6/moxabell.6.gz");
    QVERIFY2(manualPage.section('\n', 0, 0).contains('"' + title + '"'), qPrintable(manualPage.section('\n', 0, 0)));
}

// The manual page, as man shows it, names each option the program's own
// help lists, and the store the game keeps its records in.
void tst_Package::manualPageCoversTheOptions()
{
    const Run help = run(unpacked(kCommand), {"--help"});
    QCOMPARE(help.exitCode, 0);
    QStringList options;
    static const QRegularExpression option(QStringLiteral("(?<![\\w-])--[a-z][a-z-]*"));
    for (auto it = option.globalMatch(help.out); it.hasNext();)
        options << it.next().captured();
    options.removeDuplicates();
    QCOMPARE(options, (QStringList{"--help", "--version"}));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("MANWIDTH", "80");
    environment.insert("LC_ALL", "C.UTF-8");
    const Run man = run("man", {"--warnings", "-l", unpacked("usr/share/man/man6/moxabell.6.gz")}, 30000, environment);
    QVERIFY2(man.exitCode == 0 && man.error.isEmpty(), qPrintable(man.error));
    const QString page = man.out;
    QVERIFY2(page.contains(QRegularExpression(QStringLiteral("\\nNAME\\n\\s+moxabell\\s+-\\s"))), qPrintable(page));
    const QString synopsis = page.section(QStringLiteral("\nSYNOPSIS\n"), 1).section(QStringLiteral("\nDESCRIPTION\n"), 0, 0);
    for (const QString &name : options)
        QVERIFY2(synopsis.contains("moxabell " + name), qPrintable(name + " is not in the synopsis:" + synopsis));
    for (const char *section : {"\nOPTIONS\n", "\nFILES\n", "\nSIGNALS\n", "\nEXIT STATUS\n"})
        QVERIFY2(page.contains(section), section);
    QVERIFY(page.contains("~/.config/Ravenmoor/registry.reg"));
    QVERIFY(page.contains('/' + kProgramDir + "/Moxa.txt"));
}

// The copyright file is machine-readable and carries the notice the About
// window shows, and, as no licence has been given, names none.
void tst_Package::copyrightCarriesAboutsNotice()
{
    TfrmAbout about;
    const auto *rights = about.findChild<QLabel *>("Label5");
    QVERIFY(rights);
    const QString notice = rights->text();
    QVERIFY(notice.startsWith(QLatin1String("Copyright (C) ")));

    QFile file(unpacked(kDocDir + "/copyright"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString copyright = QString::fromUtf8(file.readAll());
    QVERIFY(copyright.startsWith(
        QLatin1String("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")));
    QVERIFY2(copyright.contains("\nCopyright: " + notice + '\n'), qPrintable(copyright));
    const QRegularExpressionMatch license =
        QRegularExpression(QStringLiteral("\\nLicense: (\\S+)\\n")).match(copyright);
    QVERIFY2(license.hasMatch(), qPrintable(copyright));
    QVERIFY2(!QFileInfo::exists("/usr/share/common-licenses/" + license.captured(1)), qPrintable(license.captured(1)));
    QVERIFY(copyright.contains("No licence has been given for this program."));
}

QTEST_MAIN(tst_Package)
#include "tst_package.moc"
