#pragma once

#include "figure.h"

#include <map>
#include <string>

namespace moxabench {

// Start-up, memory, exit: the game, the content floor and the empty floor.
enum Program { GameProgram, ContentProgram, FloorProgram, kPrograms };

struct StartupFigures
{
    Figure paint, rss, exit;
    std::map<int, double> paintByRound, rssByRound, exitByRound;
};

// A program's use of the machine over a while, all threads.
struct Usage
{
    i64 cpuNs = 0;
    long voluntary = 0;
    int threads = 0;
};

// Every figure of a run, the game's beside its floor's.
struct Results
{
    StartupFigures startup[kPrograms];
    StartupFigures returning; // the game's later runs, on the store of its first
    Figure toPixelsGame, toPixelsFloor, toHandlerGame, toHandlerFloor, storedGameFig, storedFloorFig, cueFig;
    int cueSilent = 0;
    int cueOverlapping = 0;
    Usage idleGame, idleFloor;
    bool idleMeasured = false;
    int targetMissed = 0;
    int targetHidden = 0;
    std::string probeNote;
};

} // namespace moxabench
