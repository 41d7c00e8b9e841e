/*
 * Encodes a StoreChange as line-based text for keeping aside, parses that text back, and applies
 * changes to an open store. applyChange() reloads the store's tables and settings, ranks the
 * change's games in, and writes the settings it names or the store lacks. An erase instead wipes
 * the section and restores only the identified games missing from its seen list. applyKeptAside()
 * applies additions and earlier-version stores in file order, then every erase, and finally
 * reports the files as taken.
 */
#include "storechange.h"

#include "regstore.h"

#include <QList>

#include <algorithm>

namespace {

// fromText() rejects any text whose first line is not exactly this.
constexpr char kFirstLine[] = "moxabell change 1";

QByteArray hexId(std::uint64_t id)
{
    return QByteArray::number(quint64(id), 16);
}

// A name is one word: "b" and its code page 932 bytes in hex, or "u" and the
// UTF-8 of a text code page 932 cannot hold.
QByteArray nameWord(const StoredText &name)
{
    // Hex keeps a name containing spaces or newlines within one word; for example, the bytes "AB"
    // become "b4142".
    return name.isUnicode() ? 'u' + name.text().toUtf8().toHex() : 'b' + name.bytes().toHex();
}

StoredText nameFromWord(const QByteArray &word)
{
    const QByteArray bytes = QByteArray::fromHex(word.mid(1));
    return word.startsWith('u') ? StoredText::fromText(QString::fromUtf8(bytes)) : StoredText::fromBytes(bytes);
}

void applyErase(RegIniFile &store, const StoreChange &change)
{
    HighScoreTable tables;
    loadRecords(store, tables);
    std::vector<PlacedGame> spared;
    // The identified games the eraser never saw are collected before the section is wiped. Entries
    // with id 0 are never spared.
    for (int level = 0; level < kLevelCount; ++level)
        for (const shighScore &entry : tables[level])
            if (entry.id != 0 && std::find(change.seen.begin(), change.seen.end(), entry.id) == change.seen.end())
                spared.push_back({level, entry.time, entry.score, entry.name, entry.id});
    store.EraseSection(QLatin1String(kSettingsSection));
    if (spared.empty())
        return;
    // Spared games are ranked into fresh default rows. Records are written back only when
    // something was spared; otherwise the section stays erased.
    tables.fill(defaultHighScoreRow());
    rankGames(tables, spared);
    saveRecords(store, tables);
}

} // namespace

QByteArray StoreChange::toText() const
{
    QByteArray text = QByteArray(kFirstLine) + '\n';
    for (std::size_t i = 0; i < kSettingValues.size(); ++i)
        if (changes(i))
            text += "setting " + QByteArray(kSettingValues[i].name) + ' '
                + QByteArray::number(kSettingValues[i].get(settings)) + '\n';
    for (const PlacedGame &game : games)
        text += "game " + QByteArray::number(game.level) + ' ' + hexId(game.id) + ' ' + QByteArray::number(game.time)
            + ' ' + QByteArray::number(game.score) + ' ' + nameWord(game.name) + '\n';
    if (erase)
        text += "erase\n";
    for (const std::uint64_t id : seen)
        text += "seen " + hexId(id) + '\n';
    return text;
}

std::optional<StoreChange> StoreChange::fromText(const QByteArray &text)
{
    const QList<QByteArray> lines = text.split('\n');
    // value(0) is safe even on a list with no lines. Text without the exact first line yields no
    // change.
    if (lines.value(0) != kFirstLine)
        return std::nullopt;
    StoreChange change;
    bool ok = true;
    const auto number = [&ok](const QByteArray &word) {
        bool fits = false;
        // A word that is not an int clears ok, and that discards the whole change.
        const int value = word.toInt(&fits);
        ok = ok && fits;
        return value;
    };
    for (const QByteArray &line : lines.mid(1)) {
        const QList<QByteArray> words = line.split(' ');
        // words[0] always exists, because split returns at least one element even for an empty
        // line.
        if (words[0] == "setting" && words.size() == 3) {
            const auto setting = std::find_if(kSettingValues.begin(), kSettingValues.end(),
                                              [&](const SettingValue &value) { return words[1] == value.name; });
            // A setting name not in kSettingValues is skipped, not treated as an error.
            if (setting != kSettingValues.end()) {
                setting->set(change.settings, number(words[2]));
                change.changedSettings |= 1u << (setting - kSettingValues.begin());
            }
        } else if (words[0] == "game" && words.size() == 6) {
            // An identity that is no number reads as 0, none.
            change.games.push_back({number(words[1]), number(words[3]), number(words[4]), nameFromWord(words[5]),
                                    words[2].toULongLong(nullptr, 16)});
        } else if (words[0] == "erase") {
            change.erase = true;
        } else if (words[0] == "seen" && words.size() == 2) {
            change.seen.push_back(words[1].toULongLong(nullptr, 16));
        } else if (!line.isEmpty()) {
            ok = false;
        }
    }
    // Any unknown line or bad number rejects the entire change rather than applying part of it.
    return ok ? std::optional(change) : std::nullopt;
}

void applyChange(RegIniFile &store, const StoreChange &change)
{
    if (change.erase) {
        applyErase(store, change);
        return;
    }
    HighScoreTable tables;
    loadRecords(store, tables);
    rankGames(tables, change.games);
    // Settings are reloaded from the store, so the ones this change does not name keep what
    // another copy wrote.
    StoredSettings settings = loadSettings(store);
    for (std::size_t i = 0; i < kSettingValues.size(); ++i) {
        if (change.changes(i))
            kSettingValues[i].set(settings, kSettingValues[i].get(change.settings));
        // A setting the store lacks is written with the value just loaded, which is its default,
        // so the store becomes complete.
        if (change.changes(i) || !store.holds(QLatin1String(kSettingsSection), QLatin1String(kSettingValues[i].name)))
            writeSetting(store, kSettingValues[i], settings);
    }
    saveRecords(store, tables);
}

void applyKeptAside(RegIniFile &store)
{
    if (store.keptAside().empty())
        return;
    std::vector<StoreChange> erases;
    for (const safefile::Aside &aside : store.keptAside()) {
        // A store of an earlier version is not parsed as change text.
        const std::optional<StoreChange> change = aside.earlier ? std::nullopt : StoreChange::fromText(aside.bytes);
        if (aside.earlier) {
            // A whole store of an earlier version's: its games go in.
            HighScoreTable tables;
            HighScoreTable theirs;
            loadRecords(store, tables);
            loadRecords(RegIniFile(QLatin1String(kStoreBaseKey), aside.bytes), theirs);
            mergeTables(tables, theirs);
            saveRecords(store, tables);
        } else if (change && change->erase) {
            // Erases wait until every addition has gone in, so their seen lists decide which of
            // those additions survive.
            erases.push_back(*change);
        } else if (change) {
            applyChange(store, *change);
        }
    }
    for (const StoreChange &erase : erases)
        applyChange(store, erase);
    // The files are marked as taken only after every change has been applied.
    store.keptAsideTaken();
}
