// The two lists of Debian packages tools/install-deps installs: the game's
// (make run) and the tests' (make test). A player who only builds and plays
// gets no X server of the tests, no window manager, no sound server and no
// package checker.

#include <QFile>
#include <QSet>
#include <QTest>

namespace {

// The packages a list names, in order, comments and blank lines left out.
QStringList readList(const QString &name)
{
    QFile file(QStringLiteral(MOXA_SOURCE_DIR "/tools/deps/") + name + QStringLiteral(".list"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList packages;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QString package = QString::fromUtf8(line).section(QLatin1Char('#'), 0, 0).trimmed();
        if (!package.isEmpty())
            packages << package;
    }
    return packages;
}

} // namespace

class tst_Deps : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void gameListLeavesOutTestTools_data();
    void gameListLeavesOutTestTools();
    void eachPackageOnce();
    void gameListBuildsTheGame();

private:
    QStringList game;
    QStringList tests;
};

void tst_Deps::initTestCase()
{
    game = readList(QStringLiteral("game"));
    tests = readList(QStringLiteral("tests"));
    QVERIFY2(!game.isEmpty(), "tools/deps/game.list is missing or empty");
    QVERIFY2(!tests.isEmpty(), "tools/deps/tests.list is missing or empty");
}

void tst_Deps::gameListLeavesOutTestTools_data()
{
    QTest::addColumn<QString>("package");
    for (const char *package : {"kwin-x11", "mutter", "xfwm4", "metacity", "icewm", "openbox", "xwayland", "pipewire",
                                "lintian", "bindfs", "faketime", "xvfb"})
        QTest::newRow(package) << QString::fromLatin1(package);
}

// What only the tests use is on the tests' list, not the game's.
void tst_Deps::gameListLeavesOutTestTools()
{
    QFETCH(QString, package);
    QVERIFY2(!game.contains(package), qPrintable(package + " is on the game's list"));
    QVERIFY2(tests.contains(package), qPrintable(package + " is on neither list"));
}

// A package is on one list, once; and qt6-qpa-plugins on none (on Debian 12
// it holds only VNC and TUIO plugins: the X11 one comes with libqt6gui6).
void tst_Deps::eachPackageOnce()
{
    QStringList repeated;
    QSet<QString> seen;
    for (const QString &package : game + tests) {
        if (seen.contains(package))
            repeated << package;
        seen.insert(package);
    }
    QVERIFY2(repeated.isEmpty(), qPrintable(repeated.join(' ')));
    QVERIFY(!seen.contains(QStringLiteral("qt6-qpa-plugins")));
}

// The game's own build needs its compiler, Qt, the X and sound headers and
// the faces its windows name, all from the game's list.
void tst_Deps::gameListBuildsTheGame()
{
    for (const char *package : {"g++", "cmake", "pkg-config", "qt6-base-dev", "libxcb-randr0-dev", "libpulse-dev",
                                "fonts-ipafont-gothic", "fonts-comic-neue", "fonts-liberation2"})
        QVERIFY2(game.contains(QLatin1String(package)), package);
}

QTEST_APPLESS_MAIN(tst_Deps)
#include "tst_deps.moc"
