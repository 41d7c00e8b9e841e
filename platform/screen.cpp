#include "screen.h"

#include "xcbsupport.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace platform {

bool x11DisplayAnswers()
{
    const xcb::Connection connection(xcb_connect(nullptr, nullptr), &xcb_disconnect);
    return !xcb_connection_has_error(connection.get());
}

QSize screenSize()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize();
}

void centreOnScreen(QWidget *window, const QMargins &frame)
{
    const QScreen *screen = window->screen();
    if (!screen)
        return;
    const QRect inner = window->geometry();
    const QSize outer = inner.marginsAdded(frame).size();
    const QRect screenArea = screen->geometry();
    const QPoint topLeft(screenArea.left() + (screenArea.width() - outer.width()) / 2,
                         screenArea.top() + (screenArea.height() - outer.height()) / 2);
    const QRect placed(topLeft + QPoint(frame.left(), frame.top()), inner.size());
    if (placed != inner)
        window->setGeometry(placed);
}

} // namespace platform
