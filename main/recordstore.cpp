/*
 * Maps the settings and the high-score tables to and from a RegIniFile store. Settings sit in
 * kSettingsSection, each level's records in a numbered subsection of it, and each rank in Time,
 * Name and Score values. saveMerged reads the stored tables again before writing, so this run's
 * games are ranked into whatever the store holds now rather than overwriting it.
 */
#include "recordstore.h"

#include "regstore.h"

namespace {

QString valueName(const char *field, int rank)
{
    // Ranks count from one in the store: rank 0 of "Time" becomes Time1.
    return QLatin1String(field) + QString::number(rank + 1);
}

} // namespace

QString recordSection(int level)
{
    // Level 0 becomes the section ending in HighScore1.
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
            // A missing value falls back to that rank's default, so an empty store yields the
            // default tables.
            entry.time = store.ReadInteger(section, valueName("Time", rank), defaultHighScoreTime(rank));
            entry.name = store.ReadString(section, valueName("Name", rank), defaultHighScoreName());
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
            store.WriteString(section, valueName("Name", rank), entry.name);
            store.WriteInteger(section, valueName("Score", rank), entry.score);
        }
    }
}

void rankGames(HighScoreTable &tables, std::span<const PlacedGame> games)
{
    for (const PlacedGame &game : games) {
        // A level outside the tables is dropped rather than indexing past them.
        if (game.level < 0 || game.level >= kLevelCount)
            continue;
        HighScoreRow &row = tables[game.level];
        // insertHighScore gives a one-based place, or 0 when the game does not make the table;
        // only a placed game gets its name written.
        const int rank = insertHighScore(row, game.time, game.score);
        if (rank != 0)
            row[rank - 1].name = game.name;
    }
}

HighScoreTable saveMerged(RegIniFile &store, const StoredSettings &settings,
                          std::span<const PlacedGame> unsavedGames)
{
    HighScoreTable tables;
    loadRecords(store, tables);
    rankGames(tables, unsavedGames);
    saveSettings(store, settings);
    saveRecords(store, tables);
    return tables;
}
