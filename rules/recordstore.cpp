#include "recordstore.h"

#include "regstore.h"

#include <QRandomGenerator>

#include <algorithm>

namespace {

QByteArray noteName(int level, int rank)
{
    return "game." + QByteArray::number(level + 1) + '.' + QByteArray::number(rank + 1);
}

// What an identity was given to: a mark whose entry has since been written
// over by a program that keeps comments but knows nothing of marks is not
// taken for the new entry's.
QByteArray fingerprint(const shighScore &entry)
{
    std::uint32_t hash = 2166136261u;
    // A name code page 932 cannot hold by all its letters, so that two such
    // names are not taken for one.
    const QByteArray name = entry.name.isUnicode() ? entry.name.text().toUtf8() : entry.name.bytes();
    const QByteArray text = QByteArray::number(entry.time) + '\0' + name + '\0' + QByteArray::number(entry.score);
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return QByteArray::number(hash, 16).rightJustified(8, '0');
}

QByteArray idNote(const shighScore &entry)
{
    return QByteArray::number(quint64(entry.id), 16).rightJustified(16, '0') + '.' + fingerprint(entry);
}

std::uint64_t idFromNote(const QByteArray &note, const shighScore &entry)
{
    const QList<QByteArray> parts = note.split('.');
    if (parts.size() != 2 || parts[1] != fingerprint(entry))
        return 0;
    bool ok = false;
    const quint64 id = parts[0].toULongLong(&ok, 16);
    return ok ? id : 0;
}

bool holdsGame(const HighScoreRow &row, std::uint64_t id)
{
    return id != 0 && std::any_of(row.cbegin(), row.cend(), [id](const shighScore &e) { return e.id == id; });
}

} // namespace

std::uint64_t newGameId()
{
    std::uint64_t id = 0;
    while (id == 0)
        id = QRandomGenerator::system()->generate64();
    return id;
}

QString recordSection(int level)
{
    return QLatin1String(kSettingsSection) + QLatin1String("\\HighScore") + QString::number(level + 1);
}

StoredSettings loadSettings(const RegIniFile &store)
{
    const QString section = QLatin1String(kSettingsSection);
    StoredSettings settings;
    for (const SettingValue &value : kSettingValues)
        readSetting(store, section, value, settings);
    return settings;
}

void loadRecords(const RegIniFile &store, HighScoreTable &highScore)
{
    for (int level = 0; level < kLevelCount; ++level) {
        const QString section = recordSection(level);
        for (int rank = 0; rank < kRankCount; ++rank) {
            shighScore &entry = highScore[level][rank];
            for (const RecordValue &value : kRecordValues)
                readRecordValue(store, section, value, rank, entry);
            entry.id = idFromNote(store.note(noteName(level, rank)), entry);
        }
    }
}

void saveRecords(RegIniFile &store, const HighScoreTable &highScore)
{
    for (int level = 0; level < kLevelCount; ++level) {
        const QString section = recordSection(level);
        for (int rank = 0; rank < kRankCount; ++rank) {
            const shighScore &entry = highScore[level][rank];
            for (const RecordValue &value : kRecordValues)
                writeRecordValue(store, section, value, rank, entry);
            store.setNote(noteName(level, rank), entry.id != 0 ? idNote(entry) : QByteArray());
        }
    }
}

void rankGames(HighScoreTable &tables, std::span<const PlacedGame> games)
{
    for (const PlacedGame &game : games) {
        if (game.level < 0 || game.level >= kLevelCount)
            continue;
        HighScoreRow &row = tables[game.level];
        if (holdsGame(row, game.id))
            continue;
        const int rank = insertHighScore(row, game.time, game.score);
        if (rank != 0) {
            row[rank - 1].name = game.name;
            row[rank - 1].id = game.id;
        }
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
            if (holdsGame(row, entry.id))
                continue;
            const auto count = [&](const HighScoreRow &r, int upTo) {
                return std::count_if(r.cbegin(), r.cbegin() + upTo,
                                     [&](const shighScore &e) { return sameEntry(e, entry); });
            };
            // The n-th time other holds the entry, tables must hold it n times.
            if (entry.id == 0 && count(row, kRankCount) >= count(theirs, rank + 1))
                continue;
            const int placed = insertHighScore(row, entry.time, entry.score);
            if (placed != 0) {
                row[placed - 1].name = entry.name;
                row[placed - 1].id = entry.id;
            }
        }
    }
}

bool holdsAsSaved(const RegIniFile &store, const StoredSettings &settings, const HighScoreTable &tables)
{
    const QString section = QLatin1String(kSettingsSection);
    for (const SettingValue &value : kSettingValues)
        if (!holdsSetting(store, section, value, settings))
            return false;
    for (int level = 0; level < kLevelCount; ++level) {
        for (int rank = 0; rank < kRankCount; ++rank) {
            const shighScore &entry = tables[level][rank];
            for (const RecordValue &value : kRecordValues)
                if (!holdsRecordValue(store, recordSection(level), value, rank, entry))
                    return false;
            if (store.note(noteName(level, rank)) != (entry.id != 0 ? idNote(entry) : QByteArray()))
                return false;
        }
    }
    return true;
}
