/*
 * The checked setters of GameState. Each setter refuses, before changing anything, a value outside
 * the rules its header states. recordTime advances the challenge number.
 */
#include "gamestate.h"

#include <algorithm>
#include <stdexcept>
#include <string>

std::span<const std::int32_t> GameState::gameTimes() const
{
    // tryNum is always one of kChallengeCounts, at most 10 (kMaxTries), so first() stays inside
    // tryTime.
    return std::span(counts.tryTime).first(std::size_t(counts.tryNum));
}

GameState::Snapshot GameState::snapshot() const
{
    return {counts, eraseRegistry, exeDir};
}

void GameState::setTryNum(std::int32_t count)
{
    // 4, for one, is refused: only 1, 2, 3, 5 and 10 are offered.
    if (std::find(kChallengeCounts.begin(), kChallengeCounts.end(), count) == kChallengeCounts.end())
        throw std::out_of_range("no game has " + std::to_string(count) + " challenges");
    counts.tryNum = count;
}

void GameState::setCountDown(std::int32_t count)
{
    // From -1 to 4: target shown, over, the count 3 to 1, armed.
    if (count < kTargetShown || count > kCountArmed)
        throw std::out_of_range("the count down has no state " + std::to_string(count));
    counts.countDown = count;
}

void GameState::firstChallenge()
{
    // tryTime keeps the last game's times; each challenge overwrites its own entry.
    counts.tryCount = 1;
    counts.totalTime = 0;
}

void GameState::recordTime(std::int32_t reaction)
{
    // With tryNum 5, challenges 1 to 5 are accepted. After the fifth, tryCount is 6 and a further
    // call throws.
    if (counts.tryCount < 1 || counts.tryCount > counts.tryNum)
        throw std::out_of_range("challenge " + std::to_string(counts.tryCount) + " is not one of a game of "
                                + std::to_string(counts.tryNum));
    counts.tryTime[std::size_t(counts.tryCount - 1)] = reaction;
    counts.totalTime += reaction;
    ++counts.tryCount;
}
