// The built program under the window managers players run (see
// desktopfixture.h), on the screens that are more than one plain monitor:
// the pictures at a desktop's whole scale, and monitors taken away, added and
// made primary while the game runs.

#include "desktopfixture.h"

#include <QTest>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace {

// A picture as the program must draw it at a whole scale: each source pixel
// a square of device pixels. The sources' pixels are wholly opaque or wholly
// transparent, and stay so here: where a picture is transparent, the window
// shows what lies beneath it.
QImage pictureAt(const QString &file, int scale)
{
    const QImage source = QImage(file).convertToFormat(QImage::Format_ARGB32);
    return source.scaled(source.size() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

bool opaque(QRgb pixel)
{
    return qAlpha(pixel) == 255;
}

bool samePixel(QRgb a, QRgb b)
{
    return (a & 0xffffff) == (b & 0xffffff);
}

// The colour a window must show at a place through a picture's transparent
// parts; none where it is not looked at.
using Beneath = std::function<std::optional<QRgb>(const QPoint &)>;

std::optional<QRgb> notLookedAt(const QPoint &)
{
    return std::nullopt;
}

std::optional<QRgb> clientColour(const QPoint &)
{
    return kClientColour;
}

// Whether `image` shows `picture` with its top left at `at`: its opaque
// pixels one for one, its transparent ones as `beneath` has them.
bool drawnAt(const QImage &image, const QImage &picture, const QPoint &at, const Beneath &beneath)
{
    if (!QRect(QPoint(0, 0), image.size()).contains(QRect(at, picture.size())))
        return false;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QPoint p = at + QPoint(x, y);
            const QRgb own = picture.pixel(x, y);
            const std::optional<QRgb> expected = opaque(own) ? own : beneath(p);
            if (expected && !samePixel(image.pixel(p), *expected))
                return false;
        }
    return true;
}

// Where `picture` is in `image` (see drawnAt); none if nowhere.
std::optional<QPoint> findPicture(const QImage &image, const QImage &picture, const Beneath &beneath)
{
    // Looked for first by one pixel of the picture's own.
    QPoint anchor(-1, -1);
    for (int y = 0; y < picture.height() && anchor.x() < 0; ++y)
        for (int x = 0; x < picture.width() && anchor.x() < 0; ++x)
            if (opaque(picture.pixel(x, y)))
                anchor = QPoint(x, y);
    if (anchor.x() < 0)
        return std::nullopt;
    const QRgb key = picture.pixel(anchor);
    for (int top = 0; top + picture.height() <= image.height(); ++top)
        for (int left = 0; left + picture.width() <= image.width(); ++left)
            if (samePixel(image.pixel(left + anchor.x(), top + anchor.y()), key)
                && drawnAt(image, picture, QPoint(left, top), beneath))
                return QPoint(left, top);
    return std::nullopt;
}

// How many colours an image holds, for a failure's message.
int colourCount(const QImage &image)
{
    std::vector<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.push_back(image.pixel(x, y) & 0xffffff);
    std::sort(colours.begin(), colours.end());
    return int(std::unique(colours.begin(), colours.end()) - colours.begin());
}

} // namespace

class TestDesktopScreens : public QObject, private DesktopFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { setUp(); }
    void cleanupTestCase() { tearDown(); }
    void cleanup() { endProgram(); }
    void picturesKeepTheirPixels();
    void monitorsChangeWhileRunning();

private:
    QString checkOnSomeMonitor(xcb_window_t placed);
    QString removeMonitor(const Monitor &monitor);
    QString addMonitor(const Monitor &monitor);
};

// At a whole scale the pictures are pixel art made larger: every source
// pixel a square of device pixels, with no colour the source does not hold.
// The title pictures are looked for on the title screen, where they lie on
// the client area's colour; the target once a game has put it up. The target
// lies wherever the game put it, over the countdown's text too, which then
// shows through its transparent parts: what lies beneath it is seen once it
// is pressed, when it goes and nothing else there changes until the next
// count, a second later.
void TestDesktopScreens::picturesKeepTheirPixels()
{
    if (!layout.wholeScale() || layout.scale == 1)
        QSKIP("only at a whole scale above 1");
    const int scale = int(layout.scale);
    const QDir icons(QStringLiteral(MOXA_RES_DIR "/icons"));
    attempt([&]() -> QString {
        CHECK(startProgram(std::nullopt));
        CHECK(checkPlaced(0));
        QImage window = display->grab(this->window);
        for (const char *title : {"rovuve", "syowa", "syowacolored", "moonyellow"}) {
            const QImage picture = pictureAt(icons.filePath(QLatin1String(title) + QStringLiteral(".png")), scale);
            if (!findPicture(window, picture, clientColour))
                return QStringLiteral("the title picture %1 is not drawn square by square at %2x (the window holds "
                                      "%3 colours)")
                    .arg(QLatin1String(title)).arg(scale).arg(colourCount(window));
        }
        CHECK(key(QStringLiteral("F2")));
        std::vector<QImage> pictures;
        for (const QString &file : icons.entryList({QStringLiteral("*.png")}))
            pictures.push_back(pictureAt(icons.filePath(file), scale));
        const QImage *target = nullptr;
        std::optional<QPoint> at;
        const bool shown = display->waitUntil([&] {
            window = display->grab(this->window);
            for (const QImage &picture : pictures)
                if ((at = findPicture(window, picture, notLookedAt))) {
                    target = &picture;
                    return true;
                }
            return false;
        });
        if (!shown)
            return QStringLiteral("the target is not drawn square by square at %1x (the window holds %2 colours)")
                .arg(scale).arg(colourCount(window));
        const QPoint centre = display->geometry(this->window).topLeft() + *at
                              + QPoint(target->width() / 2, target->height() / 2);
        CHECK(run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(centre.x()),
                                               QString::number(centre.y()), QStringLiteral("click"),
                                               QStringLiteral("1")}));
        QImage pressed;
        if (!display->waitUntil([&] {
                pressed = display->grab(this->window);
                return !drawnAt(pressed, *target, *at, notLookedAt);
            }))
            return QStringLiteral("the target did not go when pressed");
        const auto beneath = [&](const QPoint &p) -> std::optional<QRgb> { return pressed.pixel(p); };
        if (!drawnAt(window, *target, *at, beneath))
            return QStringLiteral("the target at %1,%2 does not show what lies beneath it through its transparent "
                                  "parts")
                .arg(at->x()).arg(at->y());
        return finishProgram();
    });
}

QString TestDesktopScreens::removeMonitor(const Monitor &monitor)
{
    CHECK(run(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), QString::fromLatin1(monitor.name)}));
    std::erase_if(layout.monitors, [&](const Monitor &m) { return QString::fromLatin1(m.name) == QString::fromLatin1(monitor.name); });
    return {};
}

// Added, or set again as primary (RandR keeps one primary at most).
QString TestDesktopScreens::addMonitor(const Monitor &monitor)
{
    CHECK(setMonitor(monitor));
    for (Monitor &m : layout.monitors)
        if (monitor.primary)
            m.primary = false;
    std::erase_if(layout.monitors, [&](const Monitor &m) { return QString::fromLatin1(m.name) == QString::fromLatin1(monitor.name); });
    layout.monitors.push_back(monitor);
    return {};
}

// A window, once the manager is done, lies at least in part on one of the
// monitors there are.
QString TestDesktopScreens::checkOnSomeMonitor(xcb_window_t placed)
{
    QRect outer;
    const bool settled = waitSettled([&]() -> std::optional<QRect> {
        outer = display->outer(placed);
        for (const Monitor &m : layout.monitors)
            if (m.rect.intersects(outer))
                return outer;
        return std::nullopt;
    });
    if (!settled)
        return QStringLiteral("%1 at %2 was left on no monitor").arg(display->name(placed), describe(outer));
    return {};
}

// Monitors taken away, added and made primary while the game runs: the next
// level change is placed on the primary monitor as it is then, and a window
// whose monitor went away is not left on none.
void TestDesktopScreens::monitorsChangeWhileRunning()
{
    if (layout.monitors.size() != 2 || desktop.wayland)
        QSKIP("needs two monitors set with xrandr");
    if (desktop.quirks & kOutputMonitorsOnly)
        QSKIP("the manager keeps windows on the one monitor it knows");
    const Layout original = layout;
    // The monitor with the X server's output stays; the other comes and goes.
    const auto output = std::find_if(original.monitors.begin(), original.monitors.end(),
                                     [](const Monitor &m) { return m.output; });
    QVERIFY(output != original.monitors.end());
    const Monitor fixed = *output;
    const Monitor spare = original.monitors.at(output == original.monitors.begin() ? 1 : 0);
    attempt([&]() -> QString {
        layout = original;
        CHECK(addMonitor(fixed));
        CHECK(addMonitor(spare));
        CHECK(startProgram(std::nullopt));
        CHECK(checkPlaced(0));
        if (spare.primary) {
            // The window's monitor goes; the other is the primary one then.
            CHECK(removeMonitor(spare));
            CHECK(checkOnSomeMonitor(window));
            CHECK(chooseLevel(1));
            CHECK(checkPlaced(1));
            CHECK(addMonitor(spare));
            CHECK(chooseLevel(4));
            CHECK(checkPlaced(4));
        } else {
            Monitor other = spare;
            other.primary = true;
            Monitor madePrimary = fixed;
            madePrimary.primary = true;
            CHECK(addMonitor(other));
            CHECK(chooseLevel(1));
            CHECK(checkPlaced(1));
            // With About open over the window.
            CHECK(key(QStringLiteral("alt+h")));
            if (!display->waitUntil([&] { return display->popups().size() == 1; }))
                return QStringLiteral("the Help menu did not open");
            CHECK(key(QStringLiteral("a")));
            const xcb_window_t about = display->waitForWindow(kAboutTitle);
            if (about == XCB_WINDOW_NONE)
                return QStringLiteral("the About window did not open");
            CHECK(removeMonitor(other));
            CHECK(checkOnSomeMonitor(window));
            CHECK(checkOnSomeMonitor(about));
            CHECK(key(QStringLiteral("Return")));
            if (!display->waitUntil([&] { return display->findWindow(kAboutTitle) == XCB_WINDOW_NONE; }))
                return QStringLiteral("the About window did not close");
            CHECK(chooseLevel(0));
            CHECK(checkPlaced(0));
            CHECK(addMonitor(spare));
            CHECK(addMonitor(madePrimary));
        }
        return finishProgram();
    });
    layout = original;
}

QTEST_GUILESS_MAIN(TestDesktopScreens)
#include "tst_desktop_screens.moc"
