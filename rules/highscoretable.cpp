/*
 * Gives the defaults of a level's best-games row and ranks a finished game into a row. The new
 * game shifts slower entries down one place, and the bottom entry drops out.
 */
#include "highscoretable.h"

std::int32_t defaultHighScoreTime(int rank)
{
    // Rank 0 gets 10000 ms; rank 4 gets 18000 ms.
    return 10000 + 2000 * rank;
}

std::int32_t defaultHighScoreScore(int rank)
{
    // Rank 0 gets 60; rank 4 gets 40.
    return 60 - 5 * rank;
}

StoredText defaultHighScoreName()
{
    return StoredText::fromBytes(QByteArrayLiteral("Rovuve"));
}

HighScoreRow defaultHighScoreRow()
{
    HighScoreRow row;
    for (int rank = 0; rank < kRankCount; ++rank)
        row[rank] = {defaultHighScoreTime(rank), defaultHighScoreName(), defaultHighScoreScore(rank), 0};
    return row;
}

int insertHighScore(HighScoreRow &row, std::int32_t totalTime, std::int32_t score)
{
    int placed = 0;
    // A game of 13000 ms against 10000, 12000, 14000, 16000 and 18000 passes the last three. It
    // stops at 12000 and returns 3. An equal time stays above the new game.
    for (int n = kRankCount; n >= 1; --n) {
        shighScore &entry = row[n - 1];
        if (entry.time <= totalTime)
            break;
        const std::int32_t oldTime = entry.time;
        const std::int32_t oldScore = entry.score;
        const std::uint64_t oldId = entry.id;
        entry.time = totalTime;
        entry.score = score;
        entry.id = 0;
        // The bottom entry has nothing below it, so its old values are dropped.
        if (n < kRankCount) {
            shighScore &below = row[n];
            below.time = oldTime;
            below.score = oldScore;
            // The entry's name is left unchanged here, so both places keep it until the caller
            // names the new game.
            below.name = entry.name;
            below.id = oldId;
        }
        placed = n;
    }
    return placed;
}
