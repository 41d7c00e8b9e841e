#pragma once

#include "highscoretable.h"
#include "recordstore.h"

#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class StoreBusy;
struct StoreChange;

// The records of one run as the store keeps them: what was read at start,
// the games placed since, and the saves that put them in. Every save is
// one transaction on the store as it is then; a save that finds the store
// held by another copy keeps its change aside, for whichever copy has the
// store next. It shows nothing: what the player should hear of comes back
// from takeNotices().
class RecordBook
{
public:
    // Reads the settings and the tables, after putting in what other copies
    // kept aside. A store that cannot be read leaves the defaults and throws
    // the error to be shown.
    void load(StoredSettings &settings, HighScoreTable &tables);
    // The player named the game ranked at `rank` (from 1): it becomes a game
    // of this run, with an identity of its own, to go into the store at the
    // next save.
    void nameGame(HighScoreTable &tables, int level, int rank, const StoredText &name);

    // Puts this run's change into the store, or aside when another copy
    // holds it. Returns the tables written, nothing when it was kept aside
    // (takeNotices() says so) or there was nothing to write. Throws
    // RegistryError when neither could be done; the change stays for the
    // next save.
    std::optional<HighScoreTable> save(const StoredSettings &settings);
    // Whether the exit has anything to put into the store.
    bool exitSaveNeeded(const StoredSettings &settings) const;
    // Removes the game's records from the store; returns false when another
    // copy holds it and the erase was kept aside, to be done when that copy
    // lets go. Throws RegistryError when it could be done neither way.
    bool erase();
    // When the run must end without its save or erase: puts it beside the
    // store, for the next copy to apply. Throws when that cannot be written.
    void keepAside(const StoredSettings &settings, bool erase);
    // In words, what keepAside() would keep: for the player, when even that
    // cannot be written.
    QString unsavedSummary(const StoredSettings &settings) const;

    QStringList takeNotices() { return std::exchange(m_notices, {}); }

private:
    StoreChange change(const StoredSettings &settings) const;
    // The erase, once the games the store holds now are seen: read without
    // the lock, which another copy may hold, as the store is always whole.
    StoreChange eraseChange();
    // notice: what the player is told, with the holder for %1.
    void keepChangeAside(const StoreChange &change, const StoreBusy &busy, const QString &notice);
    void stored(const StoredSettings &settings);
    void see(const HighScoreTable &tables);

    // The settings this run last shared with the store.
    StoredSettings m_basis;
    // Whether the store held every value a save writes, as this run has it.
    bool m_complete = false;
    // Games of this run that the store does not hold yet.
    std::vector<PlacedGame> m_unsavedGames;
    // Every identity this run saw in the store: an erase kept aside spares
    // only games it never saw.
    std::vector<std::uint64_t> m_seen;
    QStringList m_notices;
};
