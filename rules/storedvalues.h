#pragma once

#include "highscoretable.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <variant>

class RegIniFile;

// The settings the game keeps; each field's initialiser is its default.
struct StoredSettings {
    bool soundOn = true;
    std::int32_t level = 0;
};

// Every value the game keeps, described once: the load, the saves, the
// check whether a save would change anything and the tests all go by these
// tables, so a new setting is a field above and a row below. The kind of a
// value is the type of the field it is kept in; all are regedit strings in
// the file.

// A value of the settings section.
struct SettingValue {
    const char *name;
    std::variant<bool StoredSettings::*, std::int32_t StoredSettings::*> field;
};

// In the order a first save writes them.
inline constexpr std::array<SettingValue, 2> kSettingValues{{
    {"LastDifficulty", &StoredSettings::level},
    {"Sound", &StoredSettings::soundOn},
}};

// A value of each rank of a level's section, named with the rank from 1
// ("Time1" ... "Time5"); its default is the default row's.
struct RecordValue {
    const char *field;
    std::variant<std::int32_t shighScore::*, StoredText shighScore::*> member;
};

inline constexpr std::array<RecordValue, 3> kRecordValues{{
    {"Time", &shighScore::time},
    {"Name", &shighScore::name},
    {"Score", &shighScore::score},
}};

inline constexpr int kStoredValueCount = int(kSettingValues.size()) + kLevelCount * kRankCount * int(kRecordValues.size());

QString recordValueName(const RecordValue &value, int rank);

// Each falls back to its default on its own.
void readSetting(const RegIniFile &store, const QString &section, const SettingValue &value, StoredSettings &settings);
void writeSetting(RegIniFile &store, const QString &section, const SettingValue &value, const StoredSettings &settings);
bool sameSetting(const SettingValue &value, const StoredSettings &a, const StoredSettings &b);
bool sameSettings(const StoredSettings &a, const StoredSettings &b);

void readRecordValue(const RegIniFile &store, const QString &section, const RecordValue &value, int rank,
                     shighScore &entry);
void writeRecordValue(RegIniFile &store, const QString &section, const RecordValue &value, int rank,
                      const shighScore &entry);
// Whether the store holds it exactly as a save writes it: a missing value,
// or one of another type, which reads as the default, does not count.
bool holdsRecordValue(const RegIniFile &store, const QString &section, const RecordValue &value, int rank,
                      const shighScore &entry);
bool holdsSetting(const RegIniFile &store, const QString &section, const SettingValue &value,
                  const StoredSettings &settings);
