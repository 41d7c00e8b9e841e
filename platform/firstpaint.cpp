#include "firstpaint.h"

#include "playsound.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {

// Watches a window until it has painted once, then runs its task and goes.
class FirstPaintWatch : public QObject
{
public:
    FirstPaintWatch(QWidget *window, std::function<void()> then) : QObject(window), m_then(std::move(then))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            // Queued: the paint finishes and reaches the screen first.
            QTimer::singleShot(0, this, [this] {
                m_then();
                deleteLater();
            });
        }
        return false;
    }

private:
    std::function<void()> m_then;
    bool m_seen = false;
};

} // namespace

namespace platform {

void afterFirstPaint(QWidget *window, std::function<void()> then)
{
    new FirstPaintWatch(window, std::move(then));
}

void prepareSoundAfterFirstPaint(QWidget *window)
{
    afterFirstPaint(window, [] { prepareSound(); });
}

} // namespace platform
