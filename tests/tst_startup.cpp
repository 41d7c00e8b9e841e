// What the program does before its window: the answer to its command line
// and the check for a display, first as functions, then through the built
// program itself.

#include "startup.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <string>
#include <vector>

class tst_Startup : public QObject
{
    Q_OBJECT

private slots:
    void arguments_data();
    void arguments();
    void display_data();
    void display();
    void program_data();
    void program();
    void x11Display_data();
    void x11Display();
    void unreachableDisplay_data();
    void unreachableDisplay();
};

namespace {

// The expected first line of --version output, shared by the function tests and the tests of the
// running program.
const QString kVersionText = QStringLiteral("Moxabell 2025 Ver. 4.01");

// An empty expectation asks for nothing at all on the stream.
bool startsAs(const QString &text, const QString &start)
{
    // Otherwise only the start is compared, so an expectation can give just the first line of a
    // longer message. For example, an empty expectation rejects the output "x".
    return start.isEmpty() ? text.isEmpty() : text.startsWith(start);
}

} // namespace

void tst_Startup::arguments_data()
{
    // The first element is the program name as invoked. The help row shows that only its last path
    // part, moxabell, appears in the usage line.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("startGame");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");   // what stdout starts with
    QTest::addColumn<QString>("error"); // what stderr starts with

    QTest::newRow("none") << QStringList{"moxabell"} << true << 0 << "" << "";
    QTest::newRow("version") << QStringList{"moxabell", "--version"} << false << 0 << kVersionText + '\n' << "";
    QTest::newRow("help, named as invoked") << QStringList{"/usr/bin/moxabell", "--help"} << false << 0
                                            << "Usage: moxabell [--help | --version]\n" << "";
    QTest::newRow("unknown option") << QStringList{"moxabell", "-v"} << false << 2 << ""
                                    << "moxabell: unexpected argument '-v': the game takes none\n";
    QTest::newRow("a file") << QStringList{"moxabell", "records.reg"} << false << 2 << ""
                            << "moxabell: unexpected argument 'records.reg'";
    QTest::newRow("Qt's own option") << QStringList{"moxabell", "-platform", "offscreen"} << false << 2 << ""
                                     << "moxabell: unexpected argument '-platform'";
    // Even the two recognised options together are rejected, and the message names the second one,
    // '--version'.
    QTest::newRow("help and more") << QStringList{"moxabell", "--help", "--version"} << false << 2 << ""
                                   << "moxabell: unexpected argument '--version'";
    QTest::newRow("empty argument") << QStringList{"moxabell", ""} << false << 2 << ""
                                    << "moxabell: unexpected argument ''";
}

void tst_Startup::arguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, startGame);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, error);

    std::vector<std::string> texts;
    for (const QString &argument : arguments)
        texts.push_back(argument.toStdString());
    // The views point into texts, so texts must outlive the call.
    const startup::Answer answer = startup::answerArguments(std::vector<std::string_view>(texts.begin(), texts.end()));
    QCOMPARE(answer.startGame, startGame);
    // When the game is to start, exit code and output are not part of the answer being checked.
    if (startGame)
        return;
    QCOMPARE(answer.exitCode, exitCode);
    const QString stdOut = QString::fromStdString(answer.standardOutput);
    const QString stdErr = QString::fromStdString(answer.standardError);
    QVERIFY2(startsAs(stdOut, out), qPrintable(stdOut));
    QVERIFY2(startsAs(stdErr, error), qPrintable(stdErr));
    // An error always points to the help.
    QCOMPARE(stdErr.contains("Try 'moxabell --help'."), exitCode == 2);
}

void tst_Startup::display_data()
{
    // Empty strings stand for unset variables.
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("waylandDisplay");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("available");

    QTest::newRow("nothing") << "" << "" << "" << false;
    QTest::newRow("X11") << ":0" << "" << "" << true;
    QTest::newRow("Wayland") << "" << "wayland-0" << "" << true;
    QTest::newRow("xcb with X server") << ":1" << "" << "xcb" << true;
    QTest::newRow("xcb asked, only Wayland") << "" << "wayland-0" << "xcb" << false;
    QTest::newRow("wayland asked, only X11") << ":0" << "" << "wayland" << false;
    QTest::newRow("xcb without any display") << "" << "" << "xcb" << false;
    QTest::newRow("xcb with options") << "" << "" << "xcb:nograb" << false;
    // Anything after a colon in the platform name is ignored, so xcb:nograb is judged like xcb.
    QTest::newRow("wayland-egl without any display") << "" << "" << "wayland-egl" << false;
    QTest::newRow("offscreen") << "" << "" << "offscreen" << true;
    QTest::newRow("vnc") << "" << "" << "vnc:size=800x600" << true;
    // In a semicolon-separated list, one usable entry is enough to make a display available.
    QTest::newRow("list falls back to offscreen") << "" << "" << "wayland;xcb;offscreen" << true;
    QTest::newRow("list of display servers only") << "" << "" << "wayland;xcb" << false;
    QTest::newRow("list, second one starts") << ":0" << "" << "wayland;xcb" << true;
    // Empty entries alone are not a platform request, so DISPLAY alone decides, as the next row
    // shows.
    QTest::newRow("empty list entries") << "" << "" << ";;" << false;
    QTest::newRow("empty list entries, X11") << ":0" << "" << ";;" << true;
}

void tst_Startup::display()
{
    QFETCH(QString, display);
    QFETCH(QString, waylandDisplay);
    QFETCH(QString, platform);
    QFETCH(bool, available);

    QCOMPARE(startup::displayAvailable(display.toStdString(), waylandDisplay.toStdString(), platform.toStdString()),
             available);
}

// The real program, as a shell runs it: it answers and exits before Qt
// starts, so none of these needs a display.
void tst_Startup::program_data()
{
    // The arguments exclude the program name, which QProcess supplies.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM, or unset when empty
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("error");

    QTest::newRow("version") << QStringList{"--version"} << "" << 0 << kVersionText + '\n' << "";
    QTest::newRow("help") << QStringList{"--help"} << "" << 0 << "Usage: moxabell [--help | --version]" << "";
    QTest::newRow("an argument") << QStringList{"--fullscreen"} << "" << 2 << ""
                                 << "moxabell: unexpected argument '--fullscreen'";
    QTest::newRow("no display") << QStringList{} << "" << 1 << ""
                                << "moxabell: no display: the game opens a window";
    QTest::newRow("xcb without X server") << QStringList{} << "xcb" << 1 << ""
                                          << "moxabell: no display: the game opens a window";
}

void tst_Startup::program()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, error);

    // The host's display variables are removed, so the only display information the program sees
    // is what a row gives it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    if (!platform.isEmpty())
        environment.insert("QT_QPA_PLATFORM", platform);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(QStringLiteral(MOXA_PROGRAM_DIR));
    // The program runs from its build directory under the name a shell user would type.
    program.start(QStringLiteral("./moxabell"), arguments);
    QVERIFY(program.waitForFinished(30000));
    const QString stdOut = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString stdErr = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    // The program's standard error becomes the failure message, so a wrong status shows what the
    // program said.
    QVERIFY2(program.exitCode() == exitCode, qPrintable(stdErr));
    QVERIFY2(startsAs(stdOut, out), qPrintable(stdOut));
    QVERIFY2(startsAs(stdErr, error), qPrintable(stdErr));
    if (exitCode == 1) // and the way to get one, as the README gives it
        QVERIFY2(stdErr.contains("xvfb-run -a ./moxabell\n"), qPrintable(stdErr));
}

void tst_Startup::x11Display_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("opened");

    // An X display is opened only when DISPLAY is set and the platform is empty or names xcb, with
    // or without options.
    QTest::newRow("X11") << ":0" << "" << true;
    QTest::newRow("no DISPLAY") << "" << "" << false;
    QTest::newRow("xcb") << ":0" << "xcb" << true;
    QTest::newRow("xcb with options") << ":0" << "xcb:nograb" << true;
    // A leading empty list entry does not stop xcb from counting as the first choice.
    QTest::newRow("xcb first in a list") << ":0" << ";xcb;offscreen" << true;
    QTest::newRow("Wayland asked") << ":0" << "wayland" << false;
    // Offscreen and Wayland choices never open the X display, even with DISPLAY set.
    QTest::newRow("offscreen") << ":0" << "offscreen" << false;
}

void tst_Startup::x11Display()
{
    QFETCH(QString, display);
    QFETCH(QString, platform);
    QFETCH(bool, opened);
    QCOMPARE(startup::opensX11Display(display.toStdString(), platform.toStdString()), opened);
}

// DISPLAY set, but nobody serves that display (an X server that has ended,
// an ssh forwarding gone stale): a message naming it, status 1, no abort.
void tst_Startup::unreachableDisplay_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("waylandDisplay");
    QTest::newRow("X11") << "" << "";
    QTest::newRow("xcb asked") << "xcb" << "";
    // Even with WAYLAND_DISPLAY set, the program picks X11 and reports the X display it cannot
    // reach.
    QTest::newRow("X11 preferred over Wayland") << "" << "wayland-unserved";
}

void tst_Startup::unreachableDisplay()
{
    QFETCH(QString, platform);
    QFETCH(QString, waylandDisplay);
    // A display number with no socket and no lock: no server has it.
    int number = 4700;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))
           || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
        ++number;
    const QString display = QStringLiteral(":%1").arg(number);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    if (!platform.isEmpty())
        environment.insert("QT_QPA_PLATFORM", platform);
    if (!waylandDisplay.isEmpty())
        environment.insert("WAYLAND_DISPLAY", waylandDisplay);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(QStringLiteral(MOXA_PROGRAM_DIR));
    program.start(QStringLiteral("./moxabell"), {});
    QVERIFY(program.waitForFinished(30000));
    const QString stdErr = QString::fromLocal8Bit(program.readAllStandardError());
    // An abnormal exit here would be a crash or abort, not the status-1 answer the program must
    // give.
    QVERIFY2(program.exitStatus() == QProcess::NormalExit, "the program aborted");
    QVERIFY2(program.exitCode() == 1, qPrintable(stdErr));
    // The message must begin by naming the very display that was set, followed by a colon.
    QVERIFY2(stdErr.startsWith(QStringLiteral("moxabell: cannot open display %1:").arg(display)), qPrintable(stdErr));
    // That word belongs to Qt's own platform-plugin failure text, so its absence shows the program
    // reported the failure itself.
    QVERIFY2(!stdErr.contains(QStringLiteral("Reinstalling")), qPrintable(stdErr));
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
}

// No GUI application object is created, so these tests run without any display.
QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
