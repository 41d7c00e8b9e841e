// Measures the game from outside, each figure beside a floor program run in
// the same session, rounds interleaved. It is an X client of its own: DAMAGE
// on the root window shows when pixels reach the server, XTEST sends the keys
// and presses, uprobes (tracefs) show when the programs read their clocks,
// and the monitor of a null sink shows when a cue starts to sound.
//
// moxabench --game PATH --floor PATH --floor-content PATH --floor-game PATH --work DIR
//           [--rounds N] [--stored-rounds N] [--probe-rounds N] [--build-seconds S]
// bench/run-bench sets up the servers and runs it; the table goes to stdout.

#include "bench.h"
#include "cleanup.h"
#include "pauselog.h"

#include <csignal>
#include <string>

using namespace moxabench;

int main(int argc, char *argv[])
{
    Options opt;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--game")
            opt.game = v;
        else if (a == "--floor")
            opt.floor = v;
        else if (a == "--floor-content")
            opt.floorContent = v;
        else if (a == "--floor-game")
            opt.floorGame = v;
        else if (a == "--work")
            opt.work = v;
        else if (a == "--rounds")
            opt.rounds = std::stoi(v);
        else if (a == "--probe-rounds")
            opt.probeRounds = std::stoi(v);
        else if (a == "--stored-rounds")
            opt.storedRounds = std::stoi(v);
        else if (a == "--build-seconds")
            opt.buildSeconds = std::stod(v);
        else
            die("unknown option " + a);
    }
    if (opt.game.empty() || opt.floor.empty() || opt.floorContent.empty() || opt.floorGame.empty() || opt.work.empty())
        die("usage: moxabench --game PATH --floor PATH --floor-content PATH --floor-game PATH --work DIR [--rounds N]");
    signal(SIGPIPE, SIG_IGN);
    installInterruption();
    Bench::checkProbeSymbols(opt);
    PauseLog pauses;
    pauses.start();
    g_pauses = &pauses;
    {
        Bench bench(opt);
        bench.run();
    }
    g_pauses = nullptr;
    return 0;
}
