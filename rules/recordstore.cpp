#include "recordstore.h"

#include "regstore.h"

#include <algorithm>

namespace {

QString valueName(const char *field, int rank)
{
    return QLatin1String(field) + QString::number(rank + 1);
}

} // namespace

QString recordSection(int level)
{
    return QLatin1String(kSettingsSection) + QLatin1String("\\HighScore") + QString::number(level + 1);
}

StoredSettings loadSettings(const RegIniFile &store)
{
    const QString section = QLatin1String(kSettingsSection);
    StoredSettings settings;
    settings.soundOn = store.ReadBool(section, QStringLiteral("Sound"), true);
    settings.level = store.ReadInteger(section, QStringLiteral("LastDifficulty"), 0);
    return settings;
}

void loadRecords(const RegIniFile &store, HighScoreTable &highScore)
{
    for (int level = 0; level < kLevelCount; ++level) {
        const QString section = recordSection(level);
        for (int rank = 0; rank < kRankCount; ++rank) {
            shighScore &entry = highScore[level][rank];
            entry.time = store.ReadInteger(section, valueName("Time", rank), defaultHighScoreTime(rank));
            entry.name = store.ReadText(section, valueName("Name", rank), defaultHighScoreName());
            entry.score = store.ReadInteger(section, valueName("Score", rank), defaultHighScoreScore(rank));
        }
    }
}

void saveSettings(RegIniFile &store, const StoredSettings &settings)
{
    const QString section = QLatin1String(kSettingsSection);
    store.WriteInteger(section, QStringLiteral("LastDifficulty"), settings.level);
    store.WriteBool(section, QStringLiteral("Sound"), settings.soundOn);
}

void saveRecords(RegIniFile &store, const HighScoreTable &highScore)
{
    for (int level = 0; level < kLevelCount; ++level) {
        const QString section = recordSection(level);
        for (int rank = 0; rank < kRankCount; ++rank) {
            const shighScore &entry = highScore[level][rank];
            store.WriteInteger(section, valueName("Time", rank), entry.time);
            store.WriteText(section, valueName("Name", rank), entry.name);
            store.WriteInteger(section, valueName("Score", rank), entry.score);
        }
    }
}

void rankGames(HighScoreTable &tables, std::span<const PlacedGame> games)
{
    for (const PlacedGame &game : games) {
        if (game.level < 0 || game.level >= kLevelCount)
            continue;
        HighScoreRow &row = tables[game.level];
        const int rank = insertHighScore(row, game.time, game.score);
        if (rank != 0)
            row[rank - 1].name = game.name;
    }
}

void mergeTables(HighScoreTable &tables, const HighScoreTable &other)
{
    const auto sameEntry = [](const shighScore &a, const shighScore &b) {
        return a.time == b.time && a.score == b.score && a.name == b.name;
    };
    for (int level = 0; level < kLevelCount; ++level) {
        HighScoreRow &row = tables[level];
        const HighScoreRow theirs = other[level];
        for (int rank = 0; rank < kRankCount; ++rank) {
            const shighScore &entry = theirs[rank];
            const auto count = [&](const HighScoreRow &r, int upTo) {
                return std::count_if(r.cbegin(), r.cbegin() + upTo,
                                     [&](const shighScore &e) { return sameEntry(e, entry); });
            };
            // The n-th time other holds the entry, tables must hold it n times.
            if (count(row, kRankCount) >= count(theirs, rank + 1))
                continue;
            const int placed = insertHighScore(row, entry.time, entry.score);
            if (placed != 0)
                row[placed - 1].name = entry.name;
        }
    }
}

bool takeInLeftovers(RegIniFile &store, HighScoreTable &tables)
{
    if (store.leftovers().empty())
        return false;
    for (const auto &leftover : store.leftovers()) {
        HighScoreTable theirs;
        loadRecords(*leftover, theirs);
        mergeTables(tables, theirs);
    }
    store.leftoversMerged();
    return true;
}

HighScoreTable saveMerged(RegIniFile &store, const StoredSettings &settings,
                          std::span<const PlacedGame> unsavedGames, bool keepStoredSettings)
{
    HighScoreTable tables;
    loadRecords(store, tables);
    takeInLeftovers(store, tables);
    rankGames(tables, unsavedGames);
    saveSettings(store, keepStoredSettings ? loadSettings(store) : settings);
    saveRecords(store, tables);
    return tables;
}
