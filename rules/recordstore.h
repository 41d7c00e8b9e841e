#pragma once

#include "highscoretable.h"

#include <QString>

#include <array>
#include <cstdint>
#include <span>
#include <type_traits>
#include <variant>

class RegIniFile;

// Where the settings and the best games are kept, below the user's
// "Software\Ravenmoor" key.
inline constexpr char kStoreBaseKey[] = "Software\\Ravenmoor";
inline constexpr char kSettingsSection[] = "Moxagame";

// The settings the game keeps; each field's initialiser is its default.
struct StoredSettings {
    bool soundOn = true;
    std::int32_t level = 0;
};

// A setting, kept as a number ("1" for on). The load, the saves, a change
// kept aside and the tests all go by kSettingValues, so a new setting is a
// field above and a row below.
struct SettingValue {
    const char *name;
    std::variant<bool StoredSettings::*, std::int32_t StoredSettings::*> field;

    std::int32_t get(const StoredSettings &settings) const
    {
        return std::visit([&](auto member) { return std::int32_t(settings.*member); }, field);
    }
    void set(StoredSettings &settings, std::int32_t value) const
    {
        std::visit([&](auto member) { settings.*member = std::remove_cvref_t<decltype(settings.*member)>(value); },
                   field);
    }
};

// In the order a first save writes them.
inline constexpr std::array<SettingValue, 2> kSettingValues{{
    {"LastDifficulty", &StoredSettings::level},
    {"Sound", &StoredSettings::soundOn},
}};

// Each rank of a level's section holds these, named with the rank from 1
// ("Time1", "Name1", "Score1").
inline constexpr int kValuesPerRank = 3;
inline constexpr int kStoredValueCount = int(kSettingValues.size()) + kLevelCount * kRankCount * kValuesPerRank;

// "Moxagame\HighScore1" for level 0, and so on.
QString recordSection(int level);

// Every value falls back to its default on its own.
StoredSettings loadSettings(const RegIniFile &store);
void writeSetting(RegIniFile &store, const SettingValue &value, const StoredSettings &settings);
// Each entry takes the identity the store's marks give it, as long as it is
// still the entry the mark was made for.
void loadRecords(const RegIniFile &store, HighScoreTable &highScore);
// Every record value, with the identities.
void saveRecords(RegIniFile &store, const HighScoreTable &highScore);
// Whether the store holds every value a save writes, as it writes them: a
// missing value, or one that reads as the default for want of another
// type, does not count.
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
