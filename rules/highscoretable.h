#pragma once

#include "highscoretablefwd.h"
#include "storedtext.h"

#include <cstdint>

// One game in a table of best games.
struct shighScore {
    std::int32_t time = 0;  // total time of the game, in milliseconds
    StoredText name;        // the player's name as typed
    std::int32_t score = 0; // 0 to 100
    // Which game it is, the same in every copy and every file it goes
    // through; 0 for the defaults and for games from files without marks.
    std::uint64_t id = 0;
};

// What a rank holds until a game beats it; rank counted from 0.
std::int32_t defaultHighScoreTime(int rank);
std::int32_t defaultHighScoreScore(int rank);
StoredText defaultHighScoreName();
// A level's table before any game has been played.
HighScoreRow defaultHighScoreRow();

// Ranks a finished game into a level's row by total time alone. A game passes
// only entries slower than itself, walking up from the bottom; the fifth entry
// falls out. Returns the 1-based rank the game took, or 0 when it did not place.
// The row is not re-sorted, so a row loaded out of order stays as it was above
// the new entry. The new entry keeps the name its rank had, and has no
// identity, until the caller gives it the player's name and its own.
int insertHighScore(HighScoreRow &row, std::int32_t totalTime, std::int32_t score);
