#include "Fabout.h"
#include "Fmbmain.h"
#include "application.h"
#include "keystate.h"
#include "messagebox.h"
#include "signals.h"
#include "wavecue.h"

#include <QIcon>

#include <memory>

int main(int argc, char *argv[])
{
    platform::Application::preferX11OnWayland();
    platform::Application application(argc, argv);
    application.setApplicationVersion(QStringLiteral(MOXA_VERSION_STRING));
    application.setWindowIcon(QIcon(QStringLiteral(":/icons/rovuve.png")));
    try {
        platform::setApplicationTitle(QStringLiteral("Moxabell 2025"));
        platform::installKeyStateTracker(&application);
        platform::setSoundBackend(platform::makeWaveCuePlayer(&application));
        // A logout, a kill or Ctrl+C ends the run as closing the window does,
        // with the save at exit, even when it comes during start-up.
        bool terminated = false;
        platform::TerminationSignals terminationSignals;
        QObject::connect(&terminationSignals, &platform::TerminationSignals::received, &application,
                         [&terminated] {
                             terminated = true;
                             QCoreApplication::exit(0);
                         });
        auto mainWindow = std::make_unique<TfrmMBMain>();
        // The desktop asks for a save before it logs out.
        QObject::connect(&application, &QGuiApplication::commitDataRequest, mainWindow.get(),
                         &TfrmMBMain::keepRecords);
        auto about = std::make_unique<TfrmAbout>();
        frmAbout = about.get();
        if (!terminated)
            application.exec();
        frmAbout = nullptr;
        platform::setSoundBackend(nullptr);
    } catch (const std::exception &error) {
        platform::ShowException(error);
    }
    return 0;
}
