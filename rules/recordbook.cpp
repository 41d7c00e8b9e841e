/*
 * Keeps one run's view of the shared settings store and turns its saves and erases into
 * StoreChange transactions. Each transaction is applied to whatever the store holds at that
 * moment. load() reads the store and sets the basis settings, nameGame() queues the games the
 * player names, and change() diffs the settings against m_basis. save() and erase() open the store
 * and apply what other copies kept aside before their own change. When they meet StoreBusy, they
 * write the change beside the store instead. m_seen gathers every game identity read from the
 * store, so that an erase kept aside spares only games it never saw.
 */
#include "recordbook.h"

#include "gametext.h"
#include "registryerror.h"
#include "regstore.h"
#include "storechange.h"

#include <algorithm>

void RecordBook::load(StoredSettings &settings, HighScoreTable &tables)
{
    // Tables and settings are reset before the store is opened. If the open or a read throws, the
    // caller is left with defaults rather than partly read values.
    tables.fill(defaultHighScoreRow());
    settings = m_basis = StoredSettings{};
    // A store this run could not read is no store to complete: the exit
    // writes it only with what the run changed.
    m_complete = true;
    RegIniFile store{QLatin1String(kStoreBaseKey)};
    m_notices += store.notices();
    applyKeptAside(store);
    settings = loadSettings(store);
    loadRecords(store, tables);
    // This is computed before close() because it reads the open store. It is false when a save
    // would rewrite any setting, record value or identity note, and that forces an exit save even
    // if the run changed nothing.
    const bool complete = holdsAsSaved(store, settings, tables);
    store.close();
    m_basis = settings;
    m_complete = complete;
    // Every identity loaded at start joins m_seen. An erase kept aside later then removes these
    // games but spares ones other copies add afterwards.
    see(tables);
}

void RecordBook::nameGame(HighScoreTable &tables, int level, int rank, const StoredText &name)
{
    // The rank counts from 1, so rank 1 is index 0. at() throws std::out_of_range for a level or
    // rank outside the table instead of writing past it.
    shighScore &entry = tables.at(level).at(rank - 1);
    entry.name = name;
    entry.id = newGameId();
    // The queue holds its own copy of the entry. The next save ranks the game afresh against the
    // tables the store holds then.
    m_unsavedGames.push_back({level, entry.time, entry.score, entry.name, entry.id});
}

StoreChange RecordBook::change(const StoredSettings &settings) const
{
    StoreChange change;
    change.settings = settings;
    change.games = m_unsavedGames;
    // Bit i stands for row i of kSettingValues. For example, if only Sound differs from m_basis,
    // changedSettings is 1u << 1, which is 2.
    for (std::size_t i = 0; i < kSettingValues.size(); ++i)
        if (kSettingValues[i].get(settings) != kSettingValues[i].get(m_basis))
            change.changedSettings |= 1u << i;
    return change;
}

// Whatever the store holds as the erase is asked for goes with it, seen at
// start or not (a start that found the store held saw nothing). It is read
// without the lock, which another copy may hold: the file is always whole.
StoreChange RecordBook::eraseChange()
{
    const safefile::ReadFile now = safefile::read(RegIniFile::storePath(), RegIniFile::kSizeLimit);
    // A file that is missing or unreadable adds nothing to m_seen.
    if (now.exists && now.error.isEmpty()) {
        HighScoreTable tables;
        loadRecords(RegIniFile(QLatin1String(kStoreBaseKey), now.bytes), tables);
        see(tables);
    }
    StoreChange change;
    change.erase = true;
    change.seen = m_seen;
    // The run's own queued games also count as seen, so the erase removes them too if they reach
    // the store before it is applied.
    for (const PlacedGame &game : m_unsavedGames)
        change.seen.push_back(game.id);
    return change;
}

void RecordBook::stored(const StoredSettings &settings)
{
    m_basis = settings;
    m_unsavedGames.clear();
}

void RecordBook::see(const HighScoreTable &tables)
{
    for (const HighScoreRow &row : tables)
        for (const shighScore &entry : row)
            if (entry.id != 0 && std::find(m_seen.begin(), m_seen.end(), entry.id) == m_seen.end())
                m_seen.push_back(entry.id);
}

void RecordBook::keepChangeAside(const StoreChange &change, const StoreBusy &busy, const QString &notice)
{
    // The change's text goes beside the store first. Only after that is the notice added, with the
    // holder's description in place of %1.
    RegIniFile::keepAside(change.toText());
    m_notices.append(notice.arg(busy.holder()));
}

std::optional<HighScoreTable> RecordBook::save(const StoredSettings &settings)
{
    // The change is taken before the store is opened. The same change is then either written into
    // the store or, when the store is busy, kept aside.
    const StoreChange pending = change(settings);
    try {
        RegIniFile store{QLatin1String(kStoreBaseKey)};
        m_notices += store.notices();
        applyKeptAside(store);
        // Kept-aside changes go in before this run's change, so this run's settings win where both
        // name the same setting.
        applyChange(store, pending);
        HighScoreTable written;
        loadRecords(store, written);
        store.close();
        // stored() runs only after close() returns. If anything above throws, the games stay
        // queued and the basis stays as it was.
        stored(settings);
        m_complete = true;
        see(written);
        return written;
    } catch (const StoreBusy &busy) {
        // Nothing of this run's to add: the holder writes every value anyway.
        if (pending.isEmpty())
            return std::nullopt;
        keepChangeAside(pending, busy,
                        pending.games.empty()
                            ? gameText("The settings file is in use by another copy of the game (%1). The settings "
                                       "you changed were kept beside it, and go in when that copy lets go of it.")
                            : gameText("The settings file is in use by another copy of the game (%1). The records of "
                                       "this game were kept beside it, and go in when that copy lets go of it."));
        // The basis moves to these settings and the queue empties, so a later save does not add
        // the same games a second time.
        stored(settings);
        return std::nullopt;
    }
}

bool RecordBook::exitSaveNeeded(const StoredSettings &settings) const
{
    // This is also true when the start-up read found the store differing from what a save writes,
    // so such a store is rewritten on exit.
    return !m_complete || !change(settings).isEmpty();
}

bool RecordBook::erase()
{
    try {
        RegIniFile store{QLatin1String(kStoreBaseKey)};
        // What other copies kept aside came before this erase and goes with
        // the rest; whatever is kept aside after it is a later game's.
        store.dropKeptAside();
        store.EraseSection(QLatin1String(kSettingsSection));
        store.close();
        // Games queued before the erase are dropped, so the next save does not bring them back.
        m_unsavedGames.clear();
        return true;
    } catch (const StoreBusy &busy) {
        // eraseChange() reads the store again without the lock to widen the seen list before the
        // erase is written aside.
        keepChangeAside(eraseChange(), busy,
                        gameText("The settings file is in use by another copy of the game (%1). The records will "
                                 "be erased when that copy lets go of it."));
        m_unsavedGames.clear();
        return false;
    }
}

void RecordBook::keepAside(const StoredSettings &settings, bool erase)
{
    // An erase change is never empty. A settings change with no differences and no games writes
    // nothing and leaves the basis untouched.
    if (const StoreChange pending = erase ? eraseChange() : change(settings); !pending.isEmpty()) {
        RegIniFile::keepAside(pending.toText());
        stored(settings);
    }
}

QString RecordBook::unsavedSummary(const StoredSettings &settings) const
{
    QStringList lost;
    for (const PlacedGame &game : m_unsavedGames)
        lost.append(QStringLiteral("a game of %1 ms at level %2 named \"%3\"")
                        .arg(game.time)
                        .arg(game.level + 1)
                        .arg(game.name.text()));
    for (const SettingValue &value : kSettingValues)
        if (value.get(settings) != value.get(m_basis))
            lost.append(QStringLiteral("the setting %1").arg(QLatin1String(value.name)));
    // The result is an empty string when nothing is unsaved.
    return lost.join(QStringLiteral(", "));
}
