#pragma once

#include "highscoretable.h"
#include "storedvalues.h"

#include <QString>

#include <cstdint>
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
// Every record value, with the identities.
void saveRecords(RegIniFile &store, const HighScoreTable &highScore);
// Whether the store holds every value a save writes, as it writes them.
bool holdsAsSaved(const RegIniFile &store, const StoredSettings &settings, const HighScoreTable &tables);

// A game that took a place in its level's table, and the name the player
// gave it.
struct PlacedGame {
    std::int32_t level = 0;
    std::int32_t time = 0;
    std::int32_t score = 0;
    StoredText name;
    std::uint64_t id = 0;
};

// A new game's identity: drawn at random, never 0.
std::uint64_t newGameId();

// Ranks the games into the tables in the order given, each under its own
// name; a game that no longer makes its table, or that its table holds
// already, is left out.
void rankGames(HighScoreTable &tables, std::span<const PlacedGame> games);

// Puts the best games of other into tables, as a union: a game whose
// identity tables holds is there already; of games without one, an entry
// other holds more often than tables does goes in as a game of its own.
void mergeTables(HighScoreTable &tables, const HighScoreTable &other);
