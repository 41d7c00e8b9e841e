#include "storechange.h"

#include "regstore.h"

#include <QList>

#include <algorithm>

namespace {

constexpr char kFirstLine[] = "moxabell change 1";

QByteArray hexId(std::uint64_t id)
{
    return QByteArray::number(quint64(id), 16);
}

// "b" and its code page 932 bytes, or "u" and the UTF-8 of a text that code
// page 932 cannot hold; in hex, so that a name is one word.
QByteArray nameWord(const StoredText &name)
{
    return name.isUnicode() ? 'u' + name.text().toUtf8().toHex() : 'b' + name.bytes().toHex();
}

StoredText nameFromWord(const QByteArray &word)
{
    const QByteArray bytes = QByteArray::fromHex(word.mid(1));
    return word.startsWith('u') ? StoredText::fromText(QString::fromUtf8(bytes)) : StoredText::fromBytes(bytes);
}

std::int32_t toInt(const QByteArray &text, bool &ok)
{
    bool fits = false;
    const int value = text.toInt(&fits);
    ok = ok && fits;
    return value;
}

void applyErase(RegIniFile &store, const StoreChange &change)
{
    // A game whose identity the eraser never saw was played where it could
    // not see it: the erase spares it.
    HighScoreTable tables;
    loadRecords(store, tables);
    std::vector<PlacedGame> spared;
    for (int level = 0; level < kLevelCount; ++level)
        for (const shighScore &entry : tables[level])
            if (entry.id != 0 && std::find(change.seen.begin(), change.seen.end(), entry.id) == change.seen.end())
                spared.push_back({level, entry.time, entry.score, entry.name, entry.id});
    store.EraseSection(QLatin1String(kSettingsSection));
    if (spared.empty())
        return;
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
    if (lines.value(0) != kFirstLine)
        return std::nullopt;
    StoreChange change;
    bool ok = true;
    for (const QByteArray &line : lines.mid(1)) {
        const QList<QByteArray> words = line.split(' ');
        const QByteArray &what = words[0];
        if (what == "setting" && words.size() == 3) {
            for (std::size_t i = 0; i < kSettingValues.size(); ++i) {
                if (words[1] == kSettingValues[i].name) {
                    kSettingValues[i].set(change.settings, toInt(words[2], ok));
                    change.changedSettings |= 1u << i;
                }
            }
        } else if (what == "game" && words.size() == 6) {
            // An identity that is no number reads as 0, none.
            change.games.push_back({toInt(words[1], ok), toInt(words[3], ok), toInt(words[4], ok),
                                    nameFromWord(words[5]), words[2].toULongLong(nullptr, 16)});
        } else if (what == "erase") {
            change.erase = true;
        } else if (what == "seen" && words.size() == 2) {
            change.seen.push_back(words[1].toULongLong(nullptr, 16));
        } else if (!line.isEmpty()) {
            ok = false;
        }
    }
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
    StoredSettings settings = loadSettings(store);
    for (std::size_t i = 0; i < kSettingValues.size(); ++i) {
        const SettingValue &value = kSettingValues[i];
        if (change.changes(i))
            value.set(settings, value.get(change.settings));
        if (change.changes(i) || !store.holds(QLatin1String(kSettingsSection), QLatin1String(value.name)))
            writeSetting(store, value, settings);
    }
    saveRecords(store, tables);
}

void applyKeptAside(RegIniFile &store)
{
    if (store.keptAside().empty())
        return;
    std::vector<StoreChange> erases;
    for (const safefile::Aside &aside : store.keptAside()) {
        if (aside.earlier) {
            // A whole store of an earlier version's: its games go in.
            HighScoreTable tables;
            HighScoreTable theirs;
            loadRecords(store, tables);
            loadRecords(RegIniFile(QLatin1String(kStoreBaseKey), aside.bytes), theirs);
            mergeTables(tables, theirs);
            saveRecords(store, tables);
        } else if (const std::optional<StoreChange> change = StoreChange::fromText(aside.bytes)) {
            if (change->erase)
                erases.push_back(*change);
            else
                applyChange(store, *change);
        }
    }
    for (const StoreChange &erase : erases)
        applyChange(store, erase);
    store.keptAsideTaken();
}
