#include "application.h"

#include "messagebox.h"

#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <stdexcept>

namespace platform {

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
{
    substituteMissingFonts();
    installQtTranslations(this, QLocale::system());
}

namespace {

// The window that had the keyboard before a modal window: its owner, or for
// a window without one the program's other visible window.
QWidget *windowUnder(const QWidget *modal)
{
    if (const QWidget *owner = modal->parentWidget())
        return owner->window();
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window != modal && window->isVisible() && window->windowType() == Qt::Window)
            return window;
    return nullptr;
}

// Without a window manager nobody hands the keyboard back when a modal
// window closes, and the game would not hear its shortcut keys until clicked.
void giveKeyboardBack(const QWidget *closing)
{
    if (!closing->isWindow() || !closing->isModal())
        return;
    QPointer<QWidget> under = windowUnder(closing);
    if (!under)
        return;
    // Once the closing window is gone; a modal window that follows at once
    // (the name entry after the result message) keeps the keyboard.
    QTimer::singleShot(0, under, [under] {
        const QWidget *modal = QApplication::activeModalWidget();
        if (under && under->isVisible() && (!modal || modal == under))
            under->activateWindow();
    });
}

// Without a window manager a window shown is not given the keyboard either.
void giveKeyboardTo(QWidget *shown)
{
    const Qt::WindowType type = shown->windowType();
    if (shown->isWindow() && (type == Qt::Window || type == Qt::Dialog)
        && !shown->testAttribute(Qt::WA_ShowWithoutActivating))
        shown->activateWindow();
}

} // namespace

bool Application::notify(QObject *receiver, QEvent *event)
{
    if (event->type() == QEvent::FontChange && receiver->isWidgetType())
        useInstalledFace(static_cast<QWidget *>(receiver));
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
    return false;
}

void Application::preferX11OnWayland()
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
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

void Application::substituteMissingFonts()
{
    // The windows name Windows faces; without a substitute the Japanese
    // captions could fall back to a face that shows them as empty boxes.
    struct Substitute {
        const char *face;
        const char *replacement;
    };
    static constexpr Substitute kSubstitutes[] = {
        {"ＭＳ Ｐゴシック", "IPAPGothic"},
        {"Comic Sans MS", "Comic Neue"},
        {"Arial", "Liberation Sans"},
    };
    const QStringList families = QFontDatabase::families();
    for (const Substitute &s : kSubstitutes) {
        const QString face = QString::fromUtf8(s.face);
        if (families.contains(face, Qt::CaseInsensitive))
            continue;
        const QString replacement = QString::fromUtf8(s.replacement);
        QFont::insertSubstitution(face, replacement);
        if (families.contains(replacement, Qt::CaseInsensitive))
            m_installedFaces.insert(face.toLower(), replacement);
    }
}

QString Application::installedFaceFor(const QString &face) const
{
    return m_installedFaces.value(face.toLower());
}

// A face the system lacks is looked for first under its own name, and not
// finding it costs a sort of every installed face for each size and script
// before the substitute is tried: a window that names such a face is given
// the stand-in by its own name instead, as soon as the face is set.
void Application::useInstalledFace(QWidget *widget) const
{
    if (m_installedFaces.isEmpty() || !widget->testAttribute(Qt::WA_SetFont))
        return;
    QFont font = widget->font();
    if (!(font.resolveMask() & (QFont::FamilyResolved | QFont::FamiliesResolved)))
        return;
    QStringList families = font.families();
    bool replaced = false;
    for (QString &family : families) {
        const QString installed = installedFaceFor(family);
        if (!installed.isEmpty()) {
            family = installed;
            replaced = true;
        }
    }
    if (!replaced)
        return;
    font.setFamilies(families);
    widget->setFont(font); // sends a FontChange of its own, which finds nothing more to replace
}

} // namespace platform
