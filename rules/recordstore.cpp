/*
 * Maps the settings and best-time tables to and from the store's sections, values and per-entry
 * notes, and merges tables that come from different copies. An entry's identity is written as a
 * note: the id in hex, a dot, and a fingerprint of the entry's time, name and score. loadRecords()
 * accepts the id back only while the fingerprint still matches, so an entry whose values were
 * changed by hand loses its identity. holdsAsSaved() compares the store with exactly what
 * saveRecords() and writeSetting() would write. rankGames() and mergeTables() both go through
 * place() and use identities so that the same game is not added twice.
 */
#include "recordstore.h"

#include "regstore.h"

#include <QRandomGenerator>

#include <algorithm>

namespace {

QByteArray noteName(int level, int rank)
{
    // The note name counts level and rank from 1, so level 0, rank 0 is "game.1.1".
    return "game." + QByteArray::number(level + 1) + '.' + QByteArray::number(rank + 1);
}

// An entry's values by name, as a save writes them.
std::array<std::pair<QString, StoredText>, kValuesPerRank> entryValues(int rank, const shighScore &entry)
{
    // The value names count ranks from 1: rank 0 gives "Time1", "Name1" and "Score1".
    const QString n = QString::number(rank + 1);
    return {{{QLatin1String("Time") + n, StoredText::fromBytes(QByteArray::number(entry.time))},
             {QLatin1String("Name") + n, entry.name},
             {QLatin1String("Score") + n, StoredText::fromBytes(QByteArray::number(entry.score))}}};
}

// What an identity was given to: a program that rewrites the values but
// keeps comments must not lend one entry's mark to another.
QByteArray fingerprint(const shighScore &entry)
{
    // This is the 32-bit FNV-1a hash, with its standard offset basis and prime.
    std::uint32_t hash = 2166136261u;
    // A name code page 932 cannot hold by all its letters, not its "?"s.
    const QByteArray name = entry.name.isUnicode() ? entry.name.text().toUtf8() : entry.name.bytes();
    // The NUL separators keep field boundaries apart. Without them, time 12 with name "3x" would
    // hash the same bytes as time 1 with name "23x".
    for (const char c : QByteArray::number(entry.time) + '\0' + name + '\0' + QByteArray::number(entry.score)) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    // The hex result is padded to eight digits, so a hash of 0x1a2b becomes "00001a2b".
    return QByteArray::number(hash, 16).rightJustified(8, '0');
}

QByteArray idNote(const shighScore &entry)
{
    if (entry.id == 0)
        return {};
    // The id is written as 16 hex digits, then a dot, then the fingerprint. An id of 255 starts
    // "00000000000000ff.".
    return QByteArray::number(quint64(entry.id), 16).rightJustified(16, '0') + '.' + fingerprint(entry);
}

std::uint64_t idFromNote(const QByteArray &note, const shighScore &entry)
{
    const QList<QByteArray> parts = note.split('.');
    // Not a number reads as 0, no identity.
    return parts.size() == 2 && parts[1] == fingerprint(entry) ? parts[0].toULongLong(nullptr, 16) : 0;
}

bool holdsGame(const HighScoreRow &row, std::uint64_t id)
{
    // Id 0 never counts as held, so a game without an identity is never taken as already present.
    return id != 0 && std::any_of(row.cbegin(), row.cend(), [id](const shighScore &e) { return e.id == id; });
}

// The game goes into the row, if it makes it, under its own name and identity.
void place(HighScoreRow &row, const shighScore &game)
{
    // insertHighScore returns 0 when the game does not make the row. Otherwise it returns the rank
    // counted from 1, and that slot takes the game's name and id.
    if (const int rank = insertHighScore(row, game.time, game.score); rank != 0) {
        row[rank - 1].name = game.name;
        row[rank - 1].id = game.id;
    }
}

} // namespace

std::uint64_t newGameId()
{
    std::uint64_t id = 0;
    // The loop draws again on 0, because 0 means "no identity" everywhere else.
    while (id == 0)
        id = QRandomGenerator::system()->generate64();
    return id;
}

QString recordSection(int level)
{
    // Level 2 gives "Moxagame\HighScore3".
    return QLatin1String(kSettingsSection) + QLatin1String("\\HighScore") + QString::number(level + 1);
}

StoredSettings loadSettings(const RegIniFile &store)
{
    StoredSettings settings;
    for (const SettingValue &value : kSettingValues)
        value.set(settings, store.ReadInteger(QLatin1String(kSettingsSection), QLatin1String(value.name),
                                              value.get(StoredSettings{})));
    return settings;
}

void writeSetting(RegIniFile &store, const SettingValue &value, const StoredSettings &settings)
{
    store.WriteInteger(QLatin1String(kSettingsSection), QLatin1String(value.name), value.get(settings));
}

void loadRecords(const RegIniFile &store, HighScoreTable &highScore)
{
    for (int level = 0; level < kLevelCount; ++level) {
        for (int rank = 0; rank < kRankCount; ++rank) {
            const shighScore defaults = defaultHighScoreRow()[rank];
            shighScore &entry = highScore[level][rank];
            // Only the value names are taken from this array. The default row supplies the
            // fallback for each read.
            const auto names = entryValues(rank, defaults);
            entry.time = store.ReadInteger(recordSection(level), names[0].first, defaults.time);
            entry.name = store.ReadText(recordSection(level), names[1].first, defaults.name);
            entry.score = store.ReadInteger(recordSection(level), names[2].first, defaults.score);
            // The note is read last because its fingerprint is checked against the time, name and
            // score just loaded.
            entry.id = idFromNote(store.note(noteName(level, rank)), entry);
        }
    }
}

void saveRecords(RegIniFile &store, const HighScoreTable &highScore)
{
    for (int level = 0; level < kLevelCount; ++level) {
        for (int rank = 0; rank < kRankCount; ++rank) {
            // Every value is written, default or not, so afterwards the store holds each value
            // that holdsAsSaved() looks for.
            for (const auto &[name, text] : entryValues(rank, highScore[level][rank]))
                store.WriteText(recordSection(level), name, text);
            // An entry without an identity gets an empty note.
            store.setNote(noteName(level, rank), idNote(highScore[level][rank]));
        }
    }
}

bool holdsAsSaved(const RegIniFile &store, const StoredSettings &settings, const HighScoreTable &tables)
{
    // A setting stored in another form that reads the same ("2" for on)
    // counts as held: a save leaves it as it is.
    const StoredSettings stored = loadSettings(store);
    for (const SettingValue &value : kSettingValues)
        if (!store.holds(QLatin1String(kSettingsSection), QLatin1String(value.name))
            || value.get(stored) != value.get(settings))
            return false;
    for (int level = 0; level < kLevelCount; ++level) {
        for (int rank = 0; rank < kRankCount; ++rank) {
            for (const auto &[name, text] : entryValues(rank, tables[level][rank]))
                if (!store.holds(recordSection(level), name) || store.ReadText(recordSection(level), name, {}) != text)
                    return false;
            // The note must match too, so a missing or outdated identity note also calls for a
            // save.
            if (store.note(noteName(level, rank)) != idNote(tables[level][rank]))
                return false;
        }
    }
    return true;
}

void rankGames(HighScoreTable &tables, std::span<const PlacedGame> games)
{
    for (const PlacedGame &game : games) {
        // A level outside the table is skipped. A hand-edited change with a bad level therefore
        // cannot index past the tables.
        if (game.level >= 0 && game.level < kLevelCount && !holdsGame(tables[game.level], game.id))
            place(tables[game.level], {game.time, game.name, game.score, game.id});
    }
}

void mergeTables(HighScoreTable &tables, const HighScoreTable &other)
{
    for (int level = 0; level < kLevelCount; ++level) {
        HighScoreRow &row = tables[level];
        const HighScoreRow theirs = other[level];
        for (int rank = 0; rank < kRankCount; ++rank) {
            const shighScore &entry = theirs[rank];
            const auto count = [&entry](const HighScoreRow &r, int upTo) {
                return std::count_if(r.cbegin(), r.cbegin() + upTo, [&entry](const shighScore &e) {
                    return e.time == entry.time && e.score == entry.score && e.name == entry.name;
                });
            };
            // The n-th time other holds the entry, tables must hold it n times.
            if (!holdsGame(row, entry.id) && (entry.id != 0 || count(row, kRankCount) < count(theirs, rank + 1)))
                place(row, entry);
        }
    }
}
