#pragma once

#include "Fmbmain.h"
#include "imagebox.h"
#include "keystate.h"
#include "storefixture.h"
#include "testsupport.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

// What a test does in the name entry that a placed game opens: it is given
// the entry's name box.
using NameEntry = std::function<void(QLineEdit *box)>;

// Plays the challenge under way, or else a game of one challenge: the
// countdown runs to the target, `ms` pass on the clock and the target is
// pressed. A game that places opens the name entry inside the press, and
// `nameEntry` answers it; a test that expects no entry passes none.
inline void playOneChallenge(TfrmMBMain &w, FakeClock &clock, std::int32_t ms, const NameEntry &nameEntry = {})
{
    if (!w.state().gameOn) {
        part<QAction>(w, "mnuTry1")->trigger();
        w.mnuStartClick();
    }
    while (w.state().countDown != GameState::kTargetShown)
        w.tmrMainTimer();
    clock.now += std::uint32_t(ms);
    if (nameEntry)
        whenModalOpens([nameEntry](QWidget *entry) { nameEntry(part<QLineEdit>(*entry, "Edit1")); });
    QTest::mousePress(part<ImageBox>(w, "imgClickable"), Qt::LeftButton);
}

// The same, with `name` typed into the name entry and Enter pressed.
inline void playOneChallenge(TfrmMBMain &w, FakeClock &clock, std::int32_t ms, const QString &name)
{
    playOneChallenge(w, clock, ms, [name](QLineEdit *box) {
        QTest::keyClicks(box, name);
        QTest::keyClick(box, Qt::Key_Return);
    });
}

// The main window with its services stood in for: a store of its own, message
// boxes answered at once, a clock set by hand and a seeded random generator,
// so that the targets land in the same places on every run.
struct GameFixture {
    explicit GameFixture(EventLog *log = nullptr)
        : clock(1000, log)
        , w(std::make_unique<TfrmMBMain>())
    {
    }

    // Every table full of games nobody can beat, so that no game opens the
    // name entry unless a test wants it to.
    void keepGamesOutOfTables() { restartOnStore(unbeatableTables({0, 1, 2, 3, 4})); }

    // The window made again on a store that holds `sections` (as
    // ConfigHome::seedStore takes them), as the player's next start finds it.
    void restartOnStore(const QByteArray &sections)
    {
        w.reset();
        QVERIFY(home.seedStore(sections));
        w = std::make_unique<TfrmMBMain>();
    }

    // The store's tables of `levels` with a time of 0 at every rank: a game
    // nobody can beat. The other levels keep their defaults.
    static QByteArray unbeatableTables(std::initializer_list<int> levels)
    {
        QByteArray sections;
        for (const int level : levels) {
            sections += "[HKEY_CURRENT_USER\\Software\\Ravenmoor\\Moxagame\\HighScore" + QByteArray::number(level + 1)
                        + "]\r\n";
            for (int rank = 1; rank <= kRankCount; ++rank)
                sections += "\"Time" + QByteArray::number(rank) + "\"=\"0\"\r\n";
            sections += "\r\n";
        }
        return sections;
    }

    void playOneChallenge(std::int32_t ms, const NameEntry &nameEntry = {})
    {
        ::playOneChallenge(*w, clock, ms, nameEntry);
    }
    void playOneChallenge(std::int32_t ms, const QString &name) { ::playOneChallenge(*w, clock, ms, name); }

    ScopedConfigHome home;
    MessageBoxAnswerer boxes;
    FakeClock clock;
    ScriptedRandom random;
    std::unique_ptr<TfrmMBMain> w;
};

// The main window's records on a store of each test function's own, with
// message boxes answered as the test asks and Z held at the keyboard when it
// wants: call these from the test's initTestCase(), init() and cleanup().
class RecordsFixture : protected StoreFixture
{
protected:
    static void setUpApplication()
    {
        platform::installKeyStateTracker(qApp);
        platform::setApplicationTitle(QStringLiteral("Moxabell 2025"));
    }

    void freshHome()
    {
        StoreFixture::freshHome();
        boxes = std::make_unique<MessageBoxAnswerer>();
    }

    void leaveHome()
    {
        holdZ(false);
        boxes.reset();
        m_home.reset();
    }

    static void holdZ(bool down)
    {
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
        if (!target && !QApplication::topLevelWidgets().isEmpty())
            target = QApplication::topLevelWidgets().first();
        if (!target)
            return;
        if (down)
            QTest::keyPress(target, Qt::Key_Z);
        else
            QTest::keyRelease(target, Qt::Key_Z);
    }

    std::unique_ptr<MessageBoxAnswerer> boxes;
};
