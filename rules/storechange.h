#pragma once

#include "recordstore.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

// What one copy of the game changes in the store: the games it placed, the
// settings it changed, or an erase. It is applied to what the store holds
// then, never written over it, so nothing another copy stored meanwhile is
// lost and no game comes twice. A copy that cannot have the store keeps its
// change aside as text, for the next holder to apply.
struct StoreChange {
    StoredSettings settings;
    // One bit per row of kSettingValues: which settings this copy changed.
    std::uint32_t changedSettings = 0;
    std::vector<PlacedGame> games;
    // Deletes the game's whole section but, when it was kept aside, the
    // games it never saw: they were played where the eraser could not see.
    bool erase = false;
    std::vector<std::uint64_t> seen;

    bool changes(std::size_t setting) const { return (changedSettings & (1u << setting)) != 0; }
    bool isEmpty() const { return changedSettings == 0 && games.empty() && !erase; }

    QByteArray toText() const;
    // Nothing for a text that is not a change's.
    static std::optional<StoreChange> fromText(const QByteArray &text);
};

// Puts the change into the store as it is now. Every record value is
// written, and every setting the change names or the store lacks.
void applyChange(RegIniFile &store, const StoreChange &change);

// Applies what other copies kept aside and what the game's earlier versions
// left beside the store, additions before erases. The store removes those
// files once it has written.
void applyKeptAside(RegIniFile &store);
