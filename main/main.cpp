#include "Fabout.h"
#include "Fmbmain.h"
#include "application.h"
#include "keystate.h"
#include "messagebox.h"
#include "screen.h"
#include "signals.h"
#include "fileiconengine.h"
#include "firstpaint.h"
#include "pulsecueplayer.h"
#include "startup.h"
#include "version.h"

#include <QDirIterator>
#include <QIcon>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace {

// The penguin at every size the program carries; the windows take it as
// their icon. The folder holds nothing else: a name filter would compile a
// regular expression, and bring in the code for it, for no choice at all.
QIcon penguinIcon()
{
    QStringList files;
    for (QDirIterator it(QStringLiteral(":/hicolor"), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files.append(it.next());
    return platform::FileIconEngine::icon(files);
}

} // namespace

int main(int argc, char *argv[])
{
    // Settled before Qt starts: Qt would take arguments of its own and abort
    // without a display, advising a reinstall.
    const startup::Answer answer = startup::answerArguments(std::vector<std::string_view>(argv, argv + argc));
    if (!answer.startGame) {
        std::fputs(answer.standardOutput.c_str(), stdout);
        std::fputs(answer.standardError.c_str(), stderr);
        return answer.exitCode;
    }
    const auto environment = [](const char *name) {
        const char *value = std::getenv(name);
        return std::string_view(value ? value : "");
    };
    if (!startup::displayAvailable(environment("DISPLAY"), environment("WAYLAND_DISPLAY"), environment("QT_QPA_PLATFORM"))) {
        std::fputs(startup::noDisplayMessage(argc > 0 ? argv[0] : "").c_str(), stderr);
        return 1;
    }

    if (startup::opensX11Display(environment("DISPLAY"), environment("QT_QPA_PLATFORM"))
        && !platform::x11DisplayAnswers()) {
        std::fputs(startup::unreachableDisplayMessage(argc > 0 ? argv[0] : "", environment("DISPLAY")).c_str(), stderr);
        return 1;
    }

    platform::Application::preferX11OnWayland();
    platform::Application application(argc, argv);
    // Lets the desktop tie the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(MOXA_APP_ID));
    application.setApplicationVersion(QStringLiteral(MOXA_VERSION_STRING));
    // One size until the window is on the screen: every size, decoded and
    // sent to the X server (some 360 kB), would hold the first picture back.
    application.setWindowIcon(QIcon(QStringLiteral(":/hicolor/32x32/apps/moxabell.png")));
    // Leaving with the records unsaved, when the player chose to, is no
    // success.
    int status = 0;
    try {
        platform::setApplicationTitle(QStringLiteral("Moxabell 2025"));
        platform::installKeyStateTracker(&application);
        // The cues the main window plays.
        platform::setSoundBackend(platform::makeWaveCuePlayer(
            {QStringLiteral("ID_WAVECLICK"), QStringLiteral("ID_WAVEREADY"), QStringLiteral("ID_WAVESET")}));
        // A logout, a kill or Ctrl+C ends the run as closing the window does,
        // with the save at exit, even when it comes during start-up.
        bool terminated = false;
        platform::TerminationSignals terminationSignals;
        QObject::connect(&terminationSignals, &platform::TerminationSignals::received, &application,
                         [&terminated] {
                             terminated = true;
                             QCoreApplication::exit(0);
                         });
        // The window makes itself the program's one main window, frmMBMain,
        // through which the rest of the program reaches it.
        const auto mainWindow = std::make_unique<TfrmMBMain>();
        QObject::connect(frmMBMain, &TfrmMBMain::storeLeftUnsaved, &application, [&status] { status = 1; });
        QObject::connect(&terminationSignals, &platform::TerminationSignals::received, frmMBMain,
                         &TfrmMBMain::terminationSignalled);
        platform::prepareSoundAfterFirstPaint(frmMBMain);
        platform::afterFirstPaint(frmMBMain, [&application] {
            application.setWindowIcon(penguinIcon());
            // The sizes' copies, made and let go while they were sent, leave
            // free pages that the C library would otherwise keep to the end.
#ifdef __GLIBC__
            malloc_trim(0);
#endif
        });
        // The desktop asks for a save before it logs out.
        QObject::connect(&application, &QGuiApplication::commitDataRequest, frmMBMain, &TfrmMBMain::keepRecords);
        auto about = std::make_unique<TfrmAbout>();
        frmAbout = about.get();
        if (!terminated)
            application.exec();
        frmAbout = nullptr;
        platform::setSoundBackend(nullptr);
    } catch (const std::exception &error) {
        platform::ShowException(error);
    }
    return status;
}
