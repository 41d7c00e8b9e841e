#pragma once

#include "highscoretable.h"
#include "recordstore.h"
#include "regstore.h"
#include "storesnapshot.h"

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// The records of one run as the store keeps them: what was read at start,
// the games placed since, and the saves that put them back. It shows
// nothing; whoever waits for another copy is told through the notes given.
class RecordBook
{
public:
    // Waits shorter than this are another copy's ordinary save: no need to
    // say so.
    static constexpr std::chrono::milliseconds kQuietWait{500};

    // Shows (or keeps on show) the note that a save waits, up to the given
    // time, for another copy, and lets the program answer meanwhile; called
    // now and then once the wait is longer than kQuietWait.
    using ShowWaitNote = std::function<void(std::chrono::milliseconds wait)>;

    // noteOver takes the note away once a save or erase is done waiting.
    RecordBook(ShowWaitNote showNote, std::function<void()> noteOver);

    // Reads the settings and the tables. A store that cannot be read leaves
    // the defaults and throws the error to be shown; one that changed under
    // the read keeps what it left over for the next save.
    void load(StoredSettings &settings, HighScoreTable &tables);
    // Ranks a finished game into its level's table: the 1-based rank it
    // took, 0 when it did not place. It holds the rank's old name until the
    // player names it.
    static int rankGame(HighScoreTable &tables, int level, std::int32_t totalTime, std::int32_t score);
    // The player named the game ranked at `rank`: it becomes a game of this
    // run, with an identity of its own, to go into the store at the next save.
    void nameGame(HighScoreTable &tables, int level, int rank, const StoredText &name);
    // A game of this run that placed, to go into the store at the next save.
    void addPlacedGame(const PlacedGame &game);
    // The tables on show after a save: the ones written, which hold what
    // other copies saved meanwhile; but while a name is typed they stay as
    // they are, since the name goes to the rank the game holds there, and
    // the save after the name entry brings them up to date.
    static void showWritten(HighScoreTable &shown, const std::optional<HighScoreTable> &written, bool naming);
    // Puts the settings and the games not yet saved into the store, merged
    // with what other copies saved meanwhile. Returns the tables written;
    // nothing when a save is already under way (this is that save).
    std::optional<HighScoreTable> save(const StoredSettings &settings, std::chrono::milliseconds wait);
    // Whether the exit has anything to put into the store.
    bool exitSaveNeeded(const StoredSettings &settings) const;
    // Removes the game's records from the file, written at once; throws when
    // they could not be.
    void erase(std::chrono::milliseconds wait);
    // When the run must end without its save: the games not yet saved, with
    // tables as shown, are put beside the store as a save that never landed,
    // which the next start takes in. Throws when that cannot be written.
    void keepAside(const StoredSettings &settings, const HighScoreTable &tables) const;
    // What the player should hear of from the load and the saves since the
    // last call (leftovers set aside as cut).
    QStringList takeNotices() { return std::exchange(m_notices, {}); }

private:
    bool settingsChanged(const StoredSettings &settings) const;
    RegIniFile::WaitNote waitNote(std::chrono::milliseconds wait) const;

    ShowWaitNote m_showNote;
    std::function<void()> m_noteOver;
    // Whether the settings came from the store; the settings and generation
    // this run last shared with it.
    bool m_settingsFromStore = false;
    StoreBasis m_basis;
    QStringList m_notices;
    bool m_saving = false;
    // What the store held when last read or written, to tell whether the
    // save at exit would change it.
    StoreSnapshot m_snapshot;
    // Games of this run that the store does not hold yet.
    std::vector<PlacedGame> m_unsavedGames;
};
