#include "application.h"

#include "keyboardhandover.h"
#include "messagebox.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QWidget>

#include <memory>
#include <stdexcept>

namespace platform {

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
{
    installQtTranslations(this, QLocale::system());
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    if (event->type() == QEvent::FontChange && receiver->isWidgetType())
        m_faces.apply(static_cast<QWidget *>(receiver));
    else if (event->type() == QEvent::Hide && receiver->isWidgetType())
        giveKeyboardBack(static_cast<QWidget *>(receiver));
    else if (event->type() == QEvent::Show && receiver->isWidgetType() && !event->spontaneous())
        giveKeyboardTo(static_cast<QWidget *>(receiver));
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        ShowException(error);
    } catch (...) {
        ShowException(std::runtime_error("An unknown error occurred."));
    }
    // Once an exception has been shown, the event counts as not handled and the event loop carries
    // on.
    return false;
}

void Application::preferX11OnWayland()
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
    // Both a Wayland and an X display must be named and non-empty; with either missing, Qt's own
    // choice stands.
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    qputenv("QT_QPA_PLATFORM", "xcb");
}

QTranslator *installQtTranslations(QCoreApplication *application, const QLocale &locale)
{
    auto translator = std::make_unique<QTranslator>(application);
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return nullptr;
    QCoreApplication::installTranslator(translator.get());
    return translator.release();
}

} // namespace platform
