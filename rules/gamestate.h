#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <span>

// What the game's handlers share: one copy, living as long as the main window.
// It keeps the game's counts inside their rules and refuses, with
// std::out_of_range, a change that would break them: the challenge count is
// one the menu offers, and the challenge under way always has its entry in
// the reaction times.
class GameState
{
public:
    static constexpr int kMaxTries = 10;
    // The challenge counts the menu offers.
    static constexpr std::array<std::int32_t, 5> kChallengeCounts{1, 2, 3, 5, 10};

    // countDown's states besides the count itself, 3 to 1 on show.
    static constexpr std::int32_t kCountArmed = 4;   // the first beat still to come
    static constexpr std::int32_t kCountOver = 0;    // no game, or the beat that shows the target
    static constexpr std::int32_t kTargetShown = -1; // waiting for the press

    // The counts and times as they stand.
    struct Counts {
        std::int32_t tryNum = 5;       // challenges per game
        bool gameOn = false;           // presses on the target count
        std::int32_t countDown = kCountOver;
        std::uint32_t startTick = 0;   // tick at which the target appeared
        std::int32_t totalTime = 0;    // sum of this game's reaction times, ms
        std::int32_t tryCount = 0;     // 1-based challenge number; 0 before the first game
        std::array<std::int32_t, kMaxTries> tryTime{}; // reaction times, challenge 1 first
    };
    // All of it at one moment, for the other windows and the tests to read.
    struct Snapshot : Counts {
        bool eraseRegistry = false;
        QString exeDir;
    };

    std::int32_t tryNum() const { return counts.tryNum; }
    bool gameOn() const { return counts.gameOn; }
    std::int32_t countDown() const { return counts.countDown; }
    std::uint32_t startTick() const { return counts.startTick; }
    std::int32_t totalTime() const { return counts.totalTime; }
    std::int32_t tryCount() const { return counts.tryCount; }
    const std::array<std::int32_t, kMaxTries> &tryTime() const { return counts.tryTime; }
    // This game's reaction times, one for each of its challenges.
    std::span<const std::int32_t> gameTimes() const;
    Snapshot snapshot() const;

    // Only a count the menu offers.
    void setTryNum(std::int32_t count);
    void setGameOn(bool on) { counts.gameOn = on; }
    // Only the count's states: armed, 3 to 1, over or the target on show.
    void setCountDown(std::int32_t count);
    void setStartTick(std::uint32_t tick) { counts.startTick = tick; }
    // The first challenge, with no time yet.
    void firstChallenge();
    // The reaction time of the challenge under way, added to the total, and
    // the next challenge's number; only for a challenge of the game.
    void recordTime(std::int32_t reaction);

    // What the exit and the readme keep here hold no rule of the game.
    bool eraseRegistry = false;    // erase the store on exit instead of saving
    QString exeDir;                // the executable's folder, with a trailing separator

private:
    Counts counts;
};
