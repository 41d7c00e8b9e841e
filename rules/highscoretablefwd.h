#pragma once

#include "levels.h"

#include <array>

// The tables of best games by name alone, for a header that passes them by
// reference or holds them behind a pointer: an entry's contents, and with
// them the store's text type, come with highscoretable.h.
struct shighScore;

inline constexpr int kRankCount = 5;

// The five best games of one level, rank 0 the best.
using HighScoreRow = std::array<shighScore, kRankCount>;
// The tables of all levels, indexed [level][rank].
using HighScoreTable = std::array<HighScoreRow, kLevelCount>;
