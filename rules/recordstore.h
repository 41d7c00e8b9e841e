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

// A setting, kept as a number ("1" for on). Everything that reads or writes
// settings goes by kSettingValues: a new setting is a field and a row.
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

// Each rank of a level's section holds "Time1", "Name1" and "Score1", and so on.
inline constexpr int kValuesPerRank = 3;
inline constexpr int kStoredValueCount = int(kSettingValues.size()) + kLevelCount * kRankCount * kValuesPerRank;

// "Moxagame\HighScore1" for level 0, and so on.
QString recordSection(int level);

// Every value falls back to its default on its own.
StoredSettings loadSettings(const RegIniFile &store);
void writeSetting(RegIniFile &store, const SettingValue &value, const StoredSettings &settings);
// An entry takes the identity its mark gives, while it is still the entry
// the mark was made for.
void loadRecords(const RegIniFile &store, HighScoreTable &highScore);
void saveRecords(RegIniFile &store, const HighScoreTable &highScore);
// Whether a save would find every value already written as it writes it.
bool holdsAsSaved(const RegIniFile &store, const StoredSettings &settings, const HighScoreTable &tables);

// A game that took a place in its level's table, under the player's name.
struct PlacedGame {
    std::int32_t level = 0;
    std::int32_t time = 0;
    std::int32_t score = 0;
    StoredText name;
    std::uint64_t id = 0;
};

// Drawn at random, never 0.
std::uint64_t newGameId();

// Ranks the games into the tables in order; one that no longer makes its
// table, or that its table holds already, is left out.
void rankGames(HighScoreTable &tables, std::span<const PlacedGame> games);

// Puts other's games into tables as a union: by identity where a game has
// one; an entry without one goes in as often as other holds it more often.
void mergeTables(HighScoreTable &tables, const HighScoreTable &other);
