// The floors the benchmark holds the game against: the plainest Qt program of
// the game's shape, built against the same Qt. With FLOOR_GAME it also keeps
// the game's timing rules: a key places a 32 x 32 picture at a random place and
// reads the clock right after; a press on the picture reads the clock first
// and prints the difference in milliseconds.

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QStatusBar>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

// The benchmark reads the clock readings from outside with a probe on this
// function, so it must stay a real call.
extern "C" __attribute__((noinline)) std::uint32_t floor_tick()
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

namespace {

#ifdef FLOOR_GAME
class Target : public QLabel
{
public:
    explicit Target(QWidget *parent) : QLabel(parent) {}
    std::uint32_t startTick = 0;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        const std::uint32_t now = floor_tick();
        event->accept();
        setVisible(false);
        std::printf("%d\n", static_cast<std::int32_t>(now - startTick));
        std::fflush(stdout);
    }
};
#endif

class FloorWindow : public QMainWindow
{
public:
    FloorWindow()
    {
        setWindowTitle(QStringLiteral("Floor"));
        QMenu *game = menuBar()->addMenu(QStringLiteral("&Game"));
        QAction *exitItem = game->addAction(QStringLiteral("E&xit"));
        exitItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
        connect(exitItem, &QAction::triggered, this, &QWidget::close);
        menuBar()->addMenu(QStringLiteral("&Character"));
        menuBar()->addMenu(QStringLiteral("&Help"));

        auto *panels = new QWidget(statusBar());
        auto *layout = new QHBoxLayout(panels);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        for (int i = 0; i < 3; ++i) {
            auto *panel = new QLabel(panels);
            panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            if (i < 2)
                panel->setFixedWidth(120);
            layout->addWidget(panel, i < 2 ? 0 : 1);
        }
        statusBar()->addWidget(panels, 1);

        auto *client = new QWidget(this);
        setCentralWidget(client);
#ifdef FLOOR_GAME
        QImage picture(32, 32, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        for (int y = 4; y < 28; ++y)
            for (int x = 4; x < 28; ++x)
                picture.setPixel(x, y, ((x / 4 + y / 4) % 2) ? 0xff2060c0u : 0xffffd040u);
        target = new Target(client);
        target->setPixmap(QPixmap::fromImage(picture));
        target->resize(32, 32);
        target->setVisible(false);
#endif
        setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                       | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
        setFixedSize(400, 300 + menuBar()->heightForWidth(400));
        const QSize screen = QGuiApplication::primaryScreen()->size();
        const QRect outer = frameGeometry();
        move((screen.width() - outer.width()) / 2, (screen.height() - outer.height()) / 2);
    }

#ifdef FLOOR_GAME
protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() != Qt::Key_F2) {
            QMainWindow::keyPressEvent(event);
            return;
        }
        const int clientHeight = centralWidget()->height() + statusBar()->height();
        target->setVisible(true);
        const int left = std::rand() % (width() - 32);
        const int top = std::rand() % (clientHeight - statusBar()->height() - 32);
        target->move(left, top);
        target->startTick = floor_tick();
    }

private:
    Target *target = nullptr;
#endif
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    FloorWindow window;
    window.show();
    return application.exec();
}
