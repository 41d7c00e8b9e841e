#include "recordbook.h"

#include <QScopeGuard>

#include <utility>

RecordBook::RecordBook(ShowWaitNote showNote, std::function<void()> noteOver)
    : m_showNote(std::move(showNote))
    , m_noteOver(std::move(noteOver))
{
}

RegIniFile::WaitNote RecordBook::waitNote(std::chrono::milliseconds wait) const
{
    return [this, wait](std::chrono::milliseconds waited) {
        if (waited >= kQuietWait && m_showNote)
            m_showNote(wait);
    };
}

int RecordBook::rankGame(HighScoreTable &tables, int level, std::int32_t totalTime, std::int32_t score)
{
    return insertHighScore(tables.at(level), totalTime, score);
}

void RecordBook::nameGame(HighScoreTable &tables, int level, int rank, const StoredText &name)
{
    shighScore &entry = tables.at(level).at(rank - 1);
    entry.name = name;
    entry.id = newGameId();
    addPlacedGame({level, entry.time, entry.score, entry.name, entry.id});
}

void RecordBook::showWritten(HighScoreTable &shown, const std::optional<HighScoreTable> &written, bool naming)
{
    if (written && !naming)
        shown = *written;
}

void RecordBook::load(StoredSettings &settings, HighScoreTable &tables)
{
    tables = HighScoreTable{};
    settings = StoredSettings{};
    const auto started = qScopeGuard([&] { m_basis.settings = settings; });
    try {
        RegIniFile store{QLatin1String(kStoreBaseKey)};
        m_notices += store.notices();
        const StoredSettings stored = loadSettings(store);
        settings = stored;
        loadRecords(store, tables);
        m_settingsFromStore = true;
        // A save cut short by a kill: its games go in now. Otherwise the file
        // is as read, and the exit can tell whether it has anything to add.
        if (takeInLeftovers(store, tables))
            saveRecords(store, tables);
        else
            m_snapshot = StoreSnapshot::afterLoad(store, stored, tables);
        store.close();
        m_basis.generation = store.generation();
    } catch (const StoreChanged &) {
        // What was left over is still there for the next save.
    } catch (const std::exception &) {
        if (!m_settingsFromStore)
            tables.fill(defaultHighScoreRow());
        throw;
    }
}

void RecordBook::addPlacedGame(const PlacedGame &game)
{
    m_unsavedGames.push_back(game);
}

std::optional<HighScoreTable> RecordBook::save(const StoredSettings &settings, std::chrono::milliseconds wait)
{
    // The note lets events through while another copy is waited for; a save
    // asked for meanwhile (by the desktop before a logout) is this one.
    if (m_saving)
        return std::nullopt;
    m_saving = true;
    const auto noteGone = qScopeGuard([this] {
        m_noteOver();
        m_saving = false;
    });
    // A setting this run did not change stays as the store holds it: another
    // copy may have changed it, and a store that could not be read at start
    // keeps its own.
    for (int attempt = 0;; ++attempt) {
        RegIniFile store{QLatin1String(kStoreBaseKey), wait, waitNote(wait)};
        m_notices += store.notices();
        const HighScoreTable written = saveMerged(store, settings, m_unsavedGames, m_basis);
        try {
            store.close();
        } catch (const StoreChanged &) {
            // Another copy saved in between: merged again with what it wrote.
            if (attempt < RegIniFile::kChangedRetries)
                continue;
            throw;
        }
        m_snapshot = StoreSnapshot::afterSave(settings);
        m_basis = {settings, store.generation()};
        m_unsavedGames.clear();
        return written;
    }
}

bool RecordBook::exitSaveNeeded(const StoredSettings &settings) const
{
    // A store never read, and nothing of this run to put into it: it stays
    // as it is, however it is.
    if (!m_settingsFromStore && m_unsavedGames.empty() && !settingsChanged(settings))
        return false;
    // Leaving with nothing new to keep touches neither the file nor its lock.
    return m_snapshot.saveWouldChange(settings, !m_unsavedGames.empty());
}

void RecordBook::erase(std::chrono::milliseconds wait)
{
    const auto noteGone = qScopeGuard([this] { m_noteOver(); });
    RegIniFile store{QLatin1String(kStoreBaseKey), wait, waitNote(wait)};
    // Written and the lock let go before it returns: whatever is said of it
    // afterwards holds nothing up.
    store.EraseSection(QLatin1String(kSettingsSection));
    store.close();
}

void RecordBook::keepAside(const StoredSettings &settings, const HighScoreTable &tables) const
{
    const auto aside = RegIniFile::detached(QLatin1String(kStoreBaseKey), m_basis.generation);
    HighScoreTable kept = tables;
    rankGames(kept, m_unsavedGames);
    saveSettings(*aside, settings);
    saveRecords(*aside, kept);
    aside->keepAside();
}

bool RecordBook::settingsChanged(const StoredSettings &settings) const
{
    return !sameSettings(settings, m_basis.settings);
}
