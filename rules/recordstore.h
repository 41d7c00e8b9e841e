#pragma once

#include "highscoretable.h"
#include "storedvalues.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <span>

class RegIniFile;

// Where the settings and the best games are kept, below the user's
// "Software\Ravenmoor" key.
inline constexpr char kStoreBaseKey[] = "Software\\Ravenmoor";
inline constexpr char kSettingsSection[] = "Moxagame";

// "Moxagame\HighScore1" for level 0, and so on.
QString recordSection(int level);

StoredSettings loadSettings(const RegIniFile &store);
// Every value falls back to its default on its own. Each entry takes the
// identity the store's marks give it, as long as it is still the entry the
// mark was made for.
void loadRecords(const RegIniFile &store, HighScoreTable &highScore);

void saveSettings(RegIniFile &store, const StoredSettings &settings);
void saveRecords(RegIniFile &store, const HighScoreTable &highScore);

// A game of this run that took a place in its level's table, and the name
// the player gave it.
struct PlacedGame {
    std::int32_t level = 0;
    std::int32_t time = 0;
    std::int32_t score = 0;
    StoredText name;
    std::uint64_t id = 0;
};

// A new game's identity: drawn at random, never 0.
std::uint64_t newGameId();

// Ranks the games into the tables in the order they were played, each under
// its own name; a game that no longer makes its table, or that its table
// holds already, is left out.
void rankGames(HighScoreTable &tables, std::span<const PlacedGame> games);

// Puts the best games of other into tables, as a union: a game whose
// identity tables holds is there already; of games without one, an entry
// other holds more often than tables does goes in as a game of its own.
// A table that gained nothing stays as it was.
void mergeTables(HighScoreTable &tables, const HighScoreTable &other);

// Takes the games of saves that a killed copy left beside the store into
// tables; the store removes those files once it has written. Returns whether
// there were any.
bool takeInLeftovers(RegIniFile &store, HighScoreTable &tables);

// What a run last had in common with the store: the settings it read or
// wrote there (the defaults when it could read none), and the generation.
struct StoreBasis {
    StoredSettings settings;
    quint64 generation = 0;
};

// Another copy of the program may have saved since this one read the store,
// so the tables are read again here and the games this run has not saved yet
// are ranked into them. Without a basis every setting is this run's. With
// one, a setting is written only where this run changed it since, or where
// the store holds none; an erase since the basis leaves the store as it is
// but for this run's games and changed settings. When nobody else wrote,
// that is exactly the tables this run holds. Returns the tables written.
HighScoreTable saveMerged(RegIniFile &store, const StoredSettings &settings,
                          std::span<const PlacedGame> unsavedGames, const std::optional<StoreBasis> &basis = {});
