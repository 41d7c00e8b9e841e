// A copy of the game for the tests that need a second process or a real
// signal: the real main window, its store and the same signal hook as the
// program, driven through standard input one command a line. It answers each
// command with one line once it has been carried out:
//   level N          choose level N (0-4)                      -> ok
//   sound            the Sound item, turning sound off or on    -> ok
//   play MS NAME     a one-challenge game of MS ms, NAME typed  -> played
//   name MS TEXT     the same, but TEXT stays in the open box   -> naming
//   questions held   the question at exit stays up until a signal ends the
//                    run, as a player away from the screen leaves it -> ok
//   quit             the Exit command                          (exits 0)
//   erase            the Exit command with Z held, the erase confirmed
//                                                              (exits 0)
// It prints "ready" when its event loop runs, "error" or "question" for each
// error box or exit question (the store could not be written), and "info"
// for each other box (the records were kept aside, the erase was done). Message boxes are
// answered OK, so the question at exit leaves without saving. SIGTERM,
// SIGHUP and SIGINT end it as they end the program; it exits 1 when the
// player left with records unsaved.

#include "gamefixture.h"
#include "keystate.h"
#include "levels.h"
#include "signals.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <array>
#include <cstdio>
#include <memory>

#include <unistd.h>

namespace {

void reply(const char *text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// QTest types only what a US keyboard has; a letter beyond it comes as a
// key of no code with the letter as its text, as an input method gives it.
void typeName(QLineEdit *box, const QString &name)
{
    for (const QChar letter : name) {
        if (letter.unicode() < 0x80)
            QTest::keyClick(box, letter.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(letter), Qt::NoModifier);
    }
}

void run(TfrmMBMain &w, FakeClock &clock, const QByteArray &line, bool &questionsHeld)
{
    const QList<QByteArray> words = line.trimmed().split(' ');
    const QByteArray &command = words.value(0);
    if (command == "level") {
        part<QAction>(w, kLevels.at(words.value(1).toInt()).menuItem.target)->trigger();
        reply("ok");
    } else if (command == "sound") {
        part<QAction>(w, "mnuOptionSound")->trigger();
        reply("ok");
    } else if (command == "play" || command == "name") {
        const bool finish = command == "play";
        const QString name = QString::fromUtf8(words.value(2));
        playOneChallenge(w, clock, words.value(1).toInt(), [name, finish](QLineEdit *box) {
            typeName(box, name);
            if (finish)
                QTest::keyClick(box, Qt::Key_Return);
            else
                reply("naming");
        });
        if (finish)
            reply("played");
    } else if (command == "questions") {
        questionsHeld = true;
        reply("ok");
    } else if (command == "quit") {
        part<QAction>(w, "mnuExit")->trigger();
        QCoreApplication::exit(0);
    } else if (command == "erase") {
        QTest::keyPress(&w, Qt::Key_Z);
        part<QAction>(w, "mnuExit")->trigger();
        QTest::keyRelease(&w, Qt::Key_Z);
        QCoreApplication::exit(0);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    platform::installKeyStateTracker(&application);
    bool questionsHeld = false;
    const auto previous = platform::setMessageBoxHandler([&questionsHeld](const platform::MessageBoxRequest &request) {
        const bool question = (request.flags & 0x0F) == platform::MB_RETRYCANCEL;
        if (request.flags & platform::MB_ICONERROR)
            reply(question ? "question" : "error");
        else
            reply(("info " + request.text.simplified()).toUtf8().constData());
        if ((request.flags & 0x0F) == platform::MB_YESNO)
            return platform::IDYES;
        if (question && questionsHeld) {
            // Up until the run is ended from outside.
            QEventLoop up;
            up.exec();
            return platform::IDCANCEL;
        }
        return platform::IDOK;
    });
    FakeClock clock;
    int status = 0;
    auto w = std::make_unique<TfrmMBMain>();
    QObject::connect(w.get(), &TfrmMBMain::storeLeftUnsaved, &application, [&status] { status = 1; });

    platform::TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &platform::TerminationSignals::received, &application,
                     [] { QCoreApplication::exit(0); });
    QObject::connect(&terminationSignals, &platform::TerminationSignals::received, w.get(),
                     &TfrmMBMain::terminationSignalled);

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            // The test has gone: so does the copy.
            input.setEnabled(false);
            QCoreApplication::exit(0);
            return;
        }
        pending.append(buffer, n);
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            run(*w, clock, line, questionsHeld);
        }
    });
    QTimer::singleShot(0, &application, [] { reply("ready"); });
    application.exec();
    w.reset();
    platform::setMessageBoxHandler(previous);
    return status;
}
