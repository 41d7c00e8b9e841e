#pragma once

#include "standinfaces.h"

#include <QApplication>
#include <QString>

class QLocale;
class QTranslator;

namespace platform {

// The application object: an exception escaping any event handler is shown
// with the standard exception display and the program goes on. Qt's own
// texts follow the desktop's language, installed faces stand in for the
// Windows faces the windows name, and windows get the keyboard even where no
// window manager gives it.
class Application : public QApplication
{
    Q_OBJECT
public:
    Application(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // Window placement needs X11: on a Wayland session the compositor places
    // windows itself. Call before the application object exists.
    static void preferX11OnWayland();

private:
    StandInFaces m_faces;
};

// Qt's own texts (message box buttons, edit box menus) in the given
// language, from the translations installed with Qt. Returns the installed
// translator, owned by the application, or null when there is none.
QTranslator *installQtTranslations(QCoreApplication *application, const QLocale &locale);

} // namespace platform
