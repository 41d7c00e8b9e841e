#pragma once

// What the tests of the records kept by the main window share: a private
// configuration folder and message boxes answered for each test function,
// Z held at the keyboard, another copy's lock, and the store read back.

#include "gamefixture.h"
#include "keystate.h"
#include "recordstore.h"
#include "regstore.h"
#include "storechange.h"
#include "storefixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTest>

#include <cstdint>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// Puts a game and the settings into the store as another copy's save does.
inline void storeAsAnotherCopy(const StoredSettings &settings, PlacedGame game)
{
    RegIniFile store{QLatin1String(kStoreBaseKey)};
    StoreChange change;
    change.settings = settings;
    change.changedSettings = (1u << kSettingValues.size()) - 1;
    game.id = newGameId();
    change.games.push_back(game);
    applyChange(store, change);
    store.close();
}

// Level 0's table as the store holds it, "time name" a rank.
inline QStringList storedEasyTable(std::int32_t &lastLevel)
{
    RegIniFile store{QLatin1String(kStoreBaseKey)};
    HighScoreTable tables;
    loadRecords(store, tables);
    lastLevel = loadSettings(store).level;
    store.close();
    QStringList rows;
    for (const shighScore &entry : tables[0])
        rows << QString::number(entry.time) + QLatin1Char(' ') + entry.name.text();
    return rows;
}

// The store holds `table` as level 0's and `lastLevel` as the last level.
inline void checkStored(const QStringList &table, int lastLevel)
{
    std::int32_t stored = -1;
    QCOMPARE(storedEasyTable(stored), table);
    QCOMPARE(stored, lastLevel);
}

// Each test function starts with a configuration folder of its own and
// message boxes answered as it asks: call these from the test's
// initTestCase(), init() and cleanup().
class RecordsFixture
{
protected:
    static void setUpApplication()
    {
        platform::installKeyStateTracker(qApp);
        platform::setApplicationTitle(QStringLiteral("Moxabell 2025"));
    }

    void freshHome()
    {
        home.reset();
        home = std::make_unique<ScopedConfigHome>();
        boxes = std::make_unique<MessageBoxAnswerer>();
    }

    void leaveHome()
    {
        holdZ(false);
        boxes.reset();
        home.reset();
    }

    QByteArray storeBytes() const
    {
        QFile file(home->storeFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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

    std::unique_ptr<ScopedConfigHome> home;
    std::unique_ptr<MessageBoxAnswerer> boxes;
};
