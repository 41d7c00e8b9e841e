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
// the games placed since, and the saves that put them in. A save is one
// transaction on the store as it is then; one that finds the store held by
// another copy keeps its change aside for the next holder. It shows
// nothing: what the player should hear of comes from takeNotices().
class RecordBook
{
public:
    // The settings and tables, after what other copies kept aside is put in.
    // A store that cannot be read leaves the defaults and throws the error.
    void load(StoredSettings &settings, HighScoreTable &tables);
    // The game ranked at rank (from 1) gets the player's name and an
    // identity of its own, and goes into the store at the next save.
    void nameGame(HighScoreTable &tables, int level, int rank, const StoredText &name);

    // Returns the tables written; nothing when the change was kept aside or
    // there was nothing to write. Throws RegistryError when neither could be
    // done; the change stays for the next save.
    std::optional<HighScoreTable> save(const StoredSettings &settings);
    bool exitSaveNeeded(const StoredSettings &settings) const;
    // False when another copy holds the store and the erase was kept aside,
    // to be done when that copy lets go. Throws RegistryError otherwise.
    bool erase();
    // For a run that must end without its save or erase: the change goes
    // beside the store for the next copy. Throws when it cannot be written.
    void keepAside(const StoredSettings &settings, bool erase);
    // What keepAside() would keep, in words, for when even that fails.
    QString unsavedSummary(const StoredSettings &settings) const;

    QStringList takeNotices() { return std::exchange(m_notices, {}); }

private:
    StoreChange change(const StoredSettings &settings) const;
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
