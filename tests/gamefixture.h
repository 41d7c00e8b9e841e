#pragma once

#include "Fmbmain.h"
#include "imagebox.h"
#include "testsupport.h"

#include <QAction>
#include <QActionGroup>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <cstdint>
#include <functional>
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
    void keepGamesOutOfTables()
    {
        HighScoreTable table = w->highScoreTable();
        for (HighScoreRow &row : table)
            for (shighScore &entry : row)
                entry.time = 0;
        w->setHighScoreTable(table);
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
