// The application object: exceptions escaping handlers are shown and the
// program goes on; the layouts' Windows faces find a substitute; Wayland
// sessions are steered to X11.

#include "application.h"
#include "testsupport.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <stdexcept>

namespace {

// An event of type User throws; User + 1 is counted and accepted; any other event goes to QObject.
class Thrower : public QObject
{
public:
    int handled = 0;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::User)
            throw std::runtime_error("The beat went wrong.");
        if (event->type() == QEvent::Type(QEvent::User + 1)) {
            ++handled;
            return true;
        }
        return QObject::event(event);
    }
};

// Restores an environment variable when the test is done with it.
class ScopedEnv
{
public:
    // Records whether the variable was set and its value before any test changes it.
    explicit ScopedEnv(const char *name) : name(name), had(qEnvironmentVariableIsSet(name)), value(qgetenv(name)) {}
    ~ScopedEnv()
    {
        // An unset variable is unset again rather than left empty, so set and absent stay
        // distinct.
        if (had)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    // A null array unsets the variable; the data rows use QByteArray() to mean "not set".
    void set(const QByteArray &text)
    {
        if (text.isNull())
            qunsetenv(name);
        else
            qputenv(name, text);
    }

private:
    const char *name;
    bool had;
    QByteArray value;
};

} // namespace

class TestApplication : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void exceptionInHandlerIsShown();
    void exceptionInClickSkipsRestOfHandler();
    void japaneseFaceHasSubstitute();
    void windowsAskForTheStandInByName_data();
    void windowsAskForTheStandInByName();
    void preferX11OnWayland_data();
    void preferX11OnWayland();
};

void TestApplication::initTestCase()
{
    // Set once for the whole run; the message boxes are expected to carry this as their caption.
    platform::setApplicationTitle(QStringLiteral("Moxabell 2025"));
}

void TestApplication::exceptionInHandlerIsShown()
{
    // Takes the message box handler for this test only and gives it back when it goes out of
    // scope.
    MessageBoxAnswerer boxes;
    Thrower thrower;
    QEvent failing(QEvent::User);
    // The exception does not reach the test: sendEvent returns false and one box shows the
    // exception's text, with OK and error flags.
    QVERIFY(!QCoreApplication::sendEvent(&thrower, &failing));
    QCOMPARE(boxes.shown.size(), std::size_t(1));
    QCOMPARE(boxes.shown[0].text, QStringLiteral("The beat went wrong."));
    QCOMPARE(boxes.shown[0].caption, QStringLiteral("Moxabell 2025"));
    QCOMPARE(boxes.shown[0].flags, platform::MB_OK | platform::MB_ICONERROR);

    // The program goes on: the next event is handled as usual.
    QEvent next(QEvent::Type(QEvent::User + 1));
    // The same object handles the next event, so the throw left it usable.
    QVERIFY(QCoreApplication::sendEvent(&thrower, &next));
    QCOMPARE(thrower.handled, 1);
}

void TestApplication::exceptionInClickSkipsRestOfHandler()
{
    MessageBoxAnswerer boxes;
    QPushButton button;
    button.show();
    bool finished = false;
    // The throw comes before the assignment, so finished staying false shows that the rest of the
    // handler was skipped.
    QObject::connect(&button, &QPushButton::clicked, &button, [&finished] {
        throw std::runtime_error("No store.");
        finished = true;
    });
    QTest::mouseClick(&button, Qt::LeftButton);
    QVERIFY(!finished);
    QCOMPARE(boxes.shown.size(), std::size_t(1));
    QCOMPARE(boxes.shown[0].text, QStringLiteral("No store."));
    // The button still works afterwards.
    QTest::mouseClick(&button, Qt::LeftButton);
    // The second click throws again and shows a second box, so the button's clicks still reach the
    // handler.
    QCOMPARE(boxes.shown.size(), std::size_t(2));
}

void TestApplication::japaneseFaceHasSubstitute()
{
    // The failure message names the family that was actually chosen, so a missing glyph shows
    // which face lacked it.
    QFont font(QStringLiteral("ＭＳ Ｐゴシック"));
    font.setPixelSize(12);
    const QFontMetrics metrics(font);
    for (const QChar c : QStringLiteral("ゲーム初級終了"))
        QVERIFY2(metrics.inFont(c), qPrintable(QFontInfo(font).family()));
    QFont comic(QStringLiteral("Comic Sans MS"));
    QCOMPARE(QFontInfo(comic).family(), QStringLiteral("Comic Neue"));
    // The About window's face, with the same widths.
    QFont arial(QStringLiteral("Arial"));
    QCOMPARE(QFontInfo(arial).family(), QStringLiteral("Liberation Sans"));
}

void TestApplication::windowsAskForTheStandInByName_data()
{
    // asked: the families the window's font holds after setFont, in the same order as `families`.
    QTest::addColumn<QStringList>("families");
    QTest::addColumn<QStringList>("asked");
    const QString gothic = QStringLiteral("ＭＳ Ｐゴシック");
    QTest::newRow("Japanese face") << QStringList{gothic} << QStringList{QStringLiteral("IPAPGothic")};
    QTest::newRow("label's face") << QStringList{QStringLiteral("Comic Sans MS")} << QStringList{QStringLiteral("Comic Neue")};
    QTest::newRow("About's face, any case") << QStringList{QStringLiteral("arial")}
                                            << QStringList{QStringLiteral("Liberation Sans")};
    QTest::newRow("an installed face stays") << QStringList{QStringLiteral("DejaVu Sans")}
                                             << QStringList{QStringLiteral("DejaVu Sans")};
    // Each family in the list is mapped on its own, and the order is kept.
    QTest::newRow("each of a list") << QStringList{gothic, QStringLiteral("Arial")}
                                    << QStringList{QStringLiteral("IPAPGothic"), QStringLiteral("Liberation Sans")};
}

// A face the system lacks would first be looked for under its own name, at
// the cost of sorting every installed face; the window asks for the stand-in.
void TestApplication::windowsAskForTheStandInByName()
{
    QFETCH(QStringList, families);
    QFETCH(QStringList, asked);
    QWidget window;
    // A child label, to check that it inherits the replaced families.
    QLabel label(QStringLiteral("ゲーム"), &window);
    QFont font;
    font.setFamilies(families);
    font.setPointSize(9);
    window.setFont(font);
    QCOMPARE(window.font().families(), asked);
    QCOMPARE(window.font().pointSize(), 9);
    // Inherited as set, with the same face.
    QCOMPARE(label.font().families(), asked);
    QCOMPARE(QFontInfo(label.font()).family(), asked.front());
}

void TestApplication::preferX11OnWayland_data()
{
    // An empty array means the variable is unset; for chosen, it means QT_QPA_PLATFORM stays
    // unset.
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<QByteArray>("wayland");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QByteArray>("chosen");
    // Only a Wayland session that also has DISPLAY, and no platform named by the user, is switched
    // to xcb.
    QTest::newRow("Wayland with XWayland") << QByteArray() << QByteArray("wayland-0") << QByteArray(":0")
                                           << QByteArray("xcb");
    QTest::newRow("Wayland alone") << QByteArray() << QByteArray("wayland-0") << QByteArray() << QByteArray();
    QTest::newRow("X11") << QByteArray() << QByteArray() << QByteArray(":0") << QByteArray();
    QTest::newRow("the user's choice stands") << QByteArray("wayland") << QByteArray("wayland-0")
                                              << QByteArray(":0") << QByteArray("wayland");
}

void TestApplication::preferX11OnWayland()
{
    QFETCH(QByteArray, platform);
    QFETCH(QByteArray, wayland);
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, chosen);
    // Each variable is restored when its ScopedEnv goes out of scope, whatever the row set.
    ScopedEnv qpa("QT_QPA_PLATFORM");
    ScopedEnv waylandDisplay("WAYLAND_DISPLAY");
    ScopedEnv xDisplay("DISPLAY");
    qpa.set(platform);
    waylandDisplay.set(wayland);
    xDisplay.set(display);
    platform::Application::preferX11OnWayland();
    // An unset variable reads as empty, which compares equal to a null chosen.
    QCOMPARE(qgetenv("QT_QPA_PLATFORM"), chosen);
}

int main(int argc, char *argv[])
{
    // An Application object is built here so that every test runs under its exception handling and
    // font substitution.
    platform::Application app(argc, argv);
    TestApplication test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_application.moc"
