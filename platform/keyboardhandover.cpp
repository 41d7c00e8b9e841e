#include "keyboardhandover.h"

#include <QApplication>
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
    QWidget *under = windowUnder(closing);
    // At once, while the closing window is just unmapped: whatever the caller
    // does next (a save that waits for another copy's lock) may take seconds,
    // and a key pressed meanwhile would go to the root window and be lost. A
    // modal window that follows at once (the name entry after the result
    // message) takes the keyboard after this, as it shows. Another modal
    // window still open keeps it.
    const QWidget *modal = QApplication::activeModalWidget();
    if (under && under->isVisible() && (!modal || modal == under))
        under->activateWindow();
}

} // namespace platform
