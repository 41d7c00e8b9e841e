// The floors the benchmark holds the game against: the plainest Qt program of
// the game's shape, built against the same Qt. With FLOOR_GAME it also keeps
// the game's timing rules: a key places a 32 x 32 picture at a random place and
// reads the clock right after; a press on the picture reads the clock first
// and prints the difference in milliseconds. With FLOOR_CONTENT it shows what
// the title screen shows, asked for in the plainest way (the installed faces by
// their own names): Japanese menu captions, the title in its face and colour on
// the pale client area, the four corner pictures and the Start button. It tells
// what showing that content costs plain Qt from what the game adds.

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPalette>
#include <QPushButton>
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
#ifdef FLOOR_CONTENT
        setFont(QFont(QStringLiteral("IPAPGothic"), 9));
        QMenu *game = menuBar()->addMenu(QStringLiteral("ゲーム(&G)"));
        QAction *exitItem = game->addAction(QStringLiteral("終了(&X)"));
        menuBar()->addMenu(QStringLiteral("キャラクタ(&C)"));
        menuBar()->addMenu(QStringLiteral("ヘルプ(&H)"));
#else
        QMenu *game = menuBar()->addMenu(QStringLiteral("&Game"));
        QAction *exitItem = game->addAction(QStringLiteral("E&xit"));
        menuBar()->addMenu(QStringLiteral("&Character"));
        menuBar()->addMenu(QStringLiteral("&Help"));
#endif
        exitItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
        connect(exitItem, &QAction::triggered, this, &QWidget::close);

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
#ifdef FLOOR_CONTENT
        QPalette pale = client->palette();
        pale.setColor(QPalette::Window, QColor(196, 255, 255));
        client->setPalette(pale);
        client->setAutoFillBackground(true);
        auto *title = new QLabel(QStringLiteral("Moxabell! 2025"), client);
        title->setFont(QFont(QStringLiteral("Comic Neue"), 24));
        QPalette ink = title->palette();
        ink.setColor(QPalette::WindowText, QColor(128, 128, 255));
        title->setPalette(ink);
        title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        title->setGeometry(-9, 101, 419, 97); // where the game puts it at 400 x 300
        auto *start = new QPushButton(QStringLiteral("スタート"), client);
        start->setFocusPolicy(Qt::NoFocus);
        start->setGeometry(162, 208, 75, 25);
        struct Corner {
            const char *picture;
            int left, top;
        };
        static constexpr Corner kCorners[] = {
            {":/floor/syowacolored.png", 16, 16}, {":/floor/moonyellow.png", 346, 16},
            {":/floor/rovuve.png", 16, 230},      {":/floor/syowa.png", 346, 230},
        };
        for (const Corner &corner : kCorners) {
            auto *picture = new QLabel(client);
            picture->setPixmap(QPixmap(QString::fromLatin1(corner.picture)));
            picture->setGeometry(corner.left, corner.top, 32, 32);
        }
#endif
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
