#include "keyboardhandover.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace platform {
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

} // namespace

void giveKeyboardTo(QWidget *shown)
{
    const Qt::WindowType type = shown->windowType();
    if (shown->isWindow() && (type == Qt::Window || type == Qt::Dialog)
        && !shown->testAttribute(Qt::WA_ShowWithoutActivating))
        shown->activateWindow();
}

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

} // namespace platform
