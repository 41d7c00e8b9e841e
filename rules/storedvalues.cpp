/*
 * Reads, writes and compares the game's stored values by walking the tables in the header. Each
 * SettingValue or RecordValue holds a pointer to the member it fills, and std::visit on that
 * pointer's type picks the matching store call for a bool, an integer or a text. Record values are
 * named from the field and the 1-based rank, and their defaults come from the default high score
 * row at that rank. The hold checks compare what the store holds with what a write would put
 * there, so a caller can tell whether a save would change anything.
 */
#include "storedvalues.h"

#include "regstore.h"

#include <algorithm>

namespace {

// Joins several lambdas into one visitor, so each alternative of a field's variant gets its own
// store call; the guide below lets Overloaded{...} be built without naming the lambdas' types.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace

QString recordValueName(const RecordValue &value, int rank)
{
    // The rank is 0-based: rank 0 of "Time" gives "Time1", and rank 4 gives "Time5".
    return QLatin1String(value.field) + QString::number(rank + 1);
}

void readSetting(const RegIniFile &store, const QString &section, const SettingValue &value, StoredSettings &settings)
{
    const QString name = QLatin1String(value.name);
    // A default-built StoredSettings holds each field's initialiser, so a missing value reads as
    // that default, for example Sound as true.
    const StoredSettings defaults;
    std::visit(Overloaded{
                   [&](bool StoredSettings::*flag) { settings.*flag = store.ReadBool(section, name, defaults.*flag); },
                   [&](std::int32_t StoredSettings::*number) {
                       settings.*number = store.ReadInteger(section, name, defaults.*number);
                   },
               },
               value.field);
}

void writeSetting(RegIniFile &store, const QString &section, const SettingValue &value, const StoredSettings &settings)
{
    const QString name = QLatin1String(value.name);
    std::visit(Overloaded{
                   [&](bool StoredSettings::*flag) { store.WriteBool(section, name, settings.*flag); },
                   [&](std::int32_t StoredSettings::*number) { store.WriteInteger(section, name, settings.*number); },
               },
               value.field);
}

bool sameSetting(const SettingValue &value, const StoredSettings &a, const StoredSettings &b)
{
    // Both alternatives are member pointers, so one generic lambda compares the same field of a
    // and b, whatever its type.
    return std::visit([&](auto field) { return a.*field == b.*field; }, value.field);
}

bool sameSettings(const StoredSettings &a, const StoredSettings &b)
{
    // A field of StoredSettings with no row in kSettingValues is never compared.
    return std::all_of(kSettingValues.begin(), kSettingValues.end(),
                       [&](const SettingValue &value) { return sameSetting(value, a, b); });
}

void readRecordValue(const RegIniFile &store, const QString &section, const RecordValue &value, int rank,
                     shighScore &entry)
{
    const QString name = recordValueName(value, rank);
    // The rank must index the default row; each rank takes its own default.
    const shighScore defaults = defaultHighScoreRow()[rank];
    std::visit(Overloaded{
                   [&](std::int32_t shighScore::*number) {
                       entry.*number = store.ReadInteger(section, name, defaults.*number);
                   },
                   [&](StoredText shighScore::*text) { entry.*text = store.ReadText(section, name, defaults.*text); },
               },
               value.member);
}

void writeRecordValue(RegIniFile &store, const QString &section, const RecordValue &value, int rank,
                      const shighScore &entry)
{
    const QString name = recordValueName(value, rank);
    std::visit(Overloaded{
                   [&](std::int32_t shighScore::*number) { store.WriteInteger(section, name, entry.*number); },
                   [&](StoredText shighScore::*text) { store.WriteText(section, name, entry.*text); },
               },
               value.member);
}

bool holdsRecordValue(const RegIniFile &store, const QString &section, const RecordValue &value, int rank,
                      const shighScore &entry)
{
    const QString name = recordValueName(value, rank);
    // A missing name fails at once, since a read would give the default, which may equal the
    // entry.
    if (!store.holds(section, name))
        return false;
    return std::visit(Overloaded{
                          [&](std::int32_t shighScore::*number) {
                              // The stored string is compared with the decimal form of the number,
                              // so "07" for 7 reads the same but does not count as held.
                              return store.ReadString(section, name, {}) == QByteArray::number(entry.*number);
                          },
                          [&](StoredText shighScore::*text) { return store.ReadText(section, name, {}) == entry.*text; },
                      },
                      value.member);
}

bool holdsSetting(const RegIniFile &store, const QString &section, const SettingValue &value,
                  const StoredSettings &settings)
{
    // A setting stored in another form that reads the same ("2" for on)
    // counts as held: a save leaves it as it is.
    StoredSettings stored;
    // The read falls back to the default when the name is missing, so the name's presence is
    // checked separately.
    readSetting(store, section, value, stored);
    return store.holds(section, QLatin1String(value.name)) && sameSetting(value, stored, settings);
}
