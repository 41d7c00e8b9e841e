#pragma once

#include "benchsupport.h"
#include "cleanup.h"
#include "child.h"
#include "figure.h"
#include "monitorrecorder.h"
#include "probes.h"
#include "results.h"
#include "xclient.h"

#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace moxabench {

// The probed functions. The clock reads carry plain C names. A cue's call is
// the game's PlayWave (which returns at once when sound is off; it is on
// here), else the platform's PlaySound; both are C++ names, so a rename shows
// as a missing symbol when the benchmark starts.
constexpr const char *kGameTick = "moxabell_tick_count";
constexpr const char *kFloorTick = "floor_tick";
constexpr const char *kGameCue = "_ZN10TfrmMBMain8PlayWaveERK7QString";
constexpr const char *kGameCueFallback = "_ZN8platform9PlaySoundERK7QString";

struct Options
{
    std::string game, floor, floorContent, floorGame, work;
    int rounds = 7;
    int probeRounds = 2;
    int storedRounds = 5;
    int floorPresses = 5;
    double buildSeconds = -1;
};

// The session: every figure of the game beside its floor.
class Bench
{
public:
    explicit Bench(Options o) : opt(std::move(o)), rng(std::random_device{}()) { closeProbesOnExit(&probes); }
    ~Bench() { closeProbesOnExit(nullptr); }

    struct Started
    {
        Child child;
        xcb_window_t window = 0;
        i64 mapped = 0, painted = 0;
        std::string config;
        std::optional<Rect> lastTarget;
    };

    std::map<std::string, std::string> envFor(const std::string &config);

    std::string freshConfig();

    // Starts a program and waits for its window's first paint.
    // A configuration folder of its own unless one is given (the game's
    // store from an earlier run).
    std::optional<Started> start(const std::string &program, bool captureOut, const std::string &config = {});

    // Waits until the window has drawn nothing for a while.
    void settle(const Started &s, i64 quietNs = 300 * kMs, i64 maxNs = 3000 * kMs);

    Rect windowRect(const Started &s) { return x.windows[s.window].r; }

    void pointerInto(const Started &s);

    // Ctrl+X; returns the time to exit and the peak memory.
    std::optional<std::pair<i64, long>> exitByCtrlX(Started &s);

    // --- start-up, memory, exit --------------------------------------------
    // The game, the content floor and the empty floor, in an order that turns
    // round by round; round 0 warms caches and is not counted. Each start of
    // a program is its first run; the game is then started once more on the
    // store its first run left, as a player's later runs find it.

    // One start, its first paint, a settled title screen and Ctrl+X; false
    // when it showed no window or did not end.
    bool startAndExit(const std::string &program, int round, StartupFigures &f, const std::string &config = {},
                      std::string *configUsed = nullptr);

    void startupRounds();

    // --- idle --------------------------------------------------------------
    static Usage usageOf(pid_t pid);

    void idle();

    // --- the timing rules ----------------------------------------------------

    // What the first repaint after `from` shows: the target's rectangle when
    // it can be told from the damage, else only the repainted area.
    struct Seen
    {
        i64 t = 0;
        std::optional<Rect> target;
        Rect bounds;
    };

    std::optional<Seen> waitTarget(Started &s, i64 from, i64 timeoutNs);

    // Presses the target's centre after a random 0-1 ms; returns when the press was sent.
    i64 pressTarget(const Seen &seen);

    // Whether the press took: the target hides, which repaints its place.
    bool pressTook(Started &s, const Seen &seen, i64 sent);

    // A target wholly inside the label's repaint cannot be seen in the
    // damage: press all over the repainted area so the game goes on; the
    // sample is not counted.
    void sweep(const Seen &seen);

    // Closes the next window the program opens (the result message, the name
    // entry) with Return, again if a key came too early.
    bool waitNewWindowAndReturn(Started &s, i64 since, const std::string &typed = {});

    bool anyPopupMapped() const;

    // Waits until nothing has been drawn for `quietNs`.
    void quiet(Child *child, i64 quietNs = 100 * kMs);

    // Chooses one challenge a game through the keyboard: Game > Number of
    // challenge > 1, the submenu's first item, highlighted as it opens ("&1"
    // and "&10" share their key). Menus that open slowly get another try.
    bool chooseOneChallenge(Started &s);

    // The first level's table as the store holds it: name to time.
    static std::map<std::string, int> storedTable(const std::string &config);

    // --- the one play loop ------------------------------------------------------

    // A program's run differs from the other's only in how a challenge
    // begins and what follows its press; the waiting and pressing is shared.
    // A game goes on through a target hidden in the label's repaint, may not
    // take a press, and ends when a target never shows; a floor skips both
    // kinds of missing target.
    struct Press
    {
        Seen target;
        std::optional<i64> sent; // none when the target was swept, not pressed
        bool took = false;
    };
    struct PlayRules
    {
        bool game = false;
        int challenges = 5;
        i64 timeoutNs = 2000 * kMs;
        // Begins challenge i; returns the earliest time its target may show.
        std::function<i64(int)> begin;
        // After challenge i's press or sweep; false ends the run.
        std::function<bool(int, const Press &)> after;
    };
    // The presses that were sent; `missed` when a game's target never showed.
    struct Played
    {
        std::vector<Press> presses;
        bool missed = false;
    };

    Played play(Started &s, const PlayRules &rules);

    // Starts F2's challenge on the floor game, whose target shows at once.
    i64 beginFloorChallenge(Started &s);

    // Closes the result message (which may be up already) and then the name
    // entry, typing `name` into it.
    bool closeResultAndName(Started &s, i64 shown, const std::string &name = {});

    // Games of one challenge, five in one run of the program like the floor
    // game's five presses: each game's name tells its stored time from the
    // others'.
    void storedGame();

    void storedFloor();

    // --- tick reads seen through the probes ------------------------------------

    struct ProbeHits
    {
        std::vector<i64> ticks, cues;
    };
    ProbeHits takeHits();

    void probedChallenge(const Seen &target, i64 sent, const ProbeHits &hits, bool game);

    // One run of the game (`game`) or the floor game for the probes: started,
    // its challenges played, ended, and each taken press's tick reads kept.
    void probedRun(bool game);
    PlayRules probedGameRules();
    PlayRules probedFloorRules(Started &s);
    // Closes the last result and the name entry, then exits; a game that went
    // wrong is killed.
    void endProbedGame(Started &s, const Played &played);

    // The game's run and the floor's, the order turning each round.
    static void inTurns(int round, const std::function<void()> &game, const std::function<void()> &floor);

    // --- the sound server's monitor ---------------------------------------------
    void startRecorder();
    void cueOnsets();

    // The probed symbols, checked before anything runs: a renamed function
    // must stop the benchmark, not quietly leave its rows empty.
    static void checkProbeSymbols(const Options &opt);

    void run();

    Options opt;
    XClient x;
    Probes probes;
    std::mt19937_64 rng;
    int configCount = 0;
    Results res;
    std::vector<i64> cueCalls;

    MonitorRecorder recorder;
};

} // namespace moxabench
