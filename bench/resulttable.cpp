/*
 * Formats a run's Results as one Markdown table on standard output. Small helpers turn optional
 * medians into text, printing n/a when a side has no value, and roundRatio pairs rounds by number
 * so that only figures of two programs taken in the same round are set against each other. Each
 * row names the measured program, the one it is held against, their comparison as a ratio or a
 * difference, a goal and the sample counts. The pause count read from g_pauses at the end needs
 * printTable to run while the pause log is installed.
 */
#include "resulttable.h"

#include "pauselog.h"

#include <cstdio>
#include <string>

namespace moxabench {

namespace {

// `digits` sets the decimals: 12.346 with "ms" gives "12.35 ms" by default and "12.3 ms" with 1.
std::string num(std::optional<double> v, const char *unit, int digits = 2)
{
    if (!v)
        return "n/a";
    char b[64];
    std::snprintf(b, sizeof b, "%.*f %s", digits, *v, unit);
    return b;
}

std::string ratio(std::optional<double> a, std::optional<double> b)
{
    // A zero denominator gives n/a rather than an infinite ratio; 130 against 100 gives "1.30 x".
    if (!a || !b || *b == 0)
        return "n/a";
    char s[64];
    std::snprintf(s, sizeof s, "%.2f x", *a / *b);
    return s;
}

std::string diff(std::optional<double> a, std::optional<double> b, const char *unit)
{
    if (!a || !b)
        return "n/a";
    char s[64];
    // The + flag always prints the sign, so a game 0.05 ms slower reads "+0.05 ms" and one faster
    // "-0.05 ms".
    std::snprintf(s, sizeof s, "%+.2f %s", *a - *b, unit);
    return s;
}

std::string counted(const Figure &g, const Figure &f)
{
    // Each side's kept samples, then the two sides' dropped samples summed, e.g. "20+20 (3
    // dropped)".
    return std::to_string(g.values.size()) + "+" + std::to_string(f.values.size()) + " (" +
           std::to_string(g.dropped + f.dropped) + " dropped)";
}

} // namespace

std::optional<double> roundRatio(const std::map<int, double> &a, const std::map<int, double> &b)
{
    Figure ratios;
    // Only rounds present in both maps with a positive denominator give a ratio: {1: 110, 2: 120}
    // against {1: 100, 3: 90} yields the single ratio 1.1.
    for (const auto &[round, value] : a)
        if (const auto other = b.find(round); other != b.end() && other->second > 0)
            ratios.addAlways(value / other->second);
    return ratios.median();
}

void printTable(const Results &res, double buildSeconds)
{
    // The game is held against the content floor for the goals, and the two floors against each
    // other to show what the content alone costs.
    const StartupFigures &g = res.startup[GameProgram], &c = res.startup[ContentProgram], &f = res.startup[FloorProgram];
    // Each row: the program named first, the one it is held against, and the two compared.
    std::printf("| Figure | Measured | Against | Measured vs against | Goal | Samples (measured+against) |\n");
    std::printf("|---|---|---|---|---|---|\n");
    // The first two figures beside both floors; the ratio in brackets is
    // the median of the rounds' own ratios.
    const auto twoRatios = [](const Figure &a, const Figure &b, const std::map<int, double> &ar,
                              const std::map<int, double> &br) {
        // ratio(x, 1.0) only formats a ratio already taken, so a cell reads like "1.08 x (rounds
        // 1.05 x)"; the rounds' figure cancels load that one round put on both programs.
        return ratio(a.median(), b.median()) + " (rounds " + ratio(roundRatio(ar, br), 1.0) + ")";
    };
    std::printf("| exec to first paint, median: game vs content floor | %s | %s | %s | at most 1.15 x | %s |\n",
                num(g.paint.median(), "ms").c_str(), num(c.paint.median(), "ms").c_str(),
                twoRatios(g.paint, c.paint, g.paintByRound, c.paintByRound).c_str(), counted(g.paint, c.paint).c_str());
    std::printf("| exec to first paint, median: content floor vs empty floor | %s | %s | %s | report | %s |\n",
                num(c.paint.median(), "ms").c_str(), num(f.paint.median(), "ms").c_str(),
                twoRatios(c.paint, f.paint, c.paintByRound, f.paintByRound).c_str(), counted(c.paint, f.paint).c_str());
    std::printf("| exec to first paint, median: game vs empty floor | %s | %s | %s | report | %s |\n",
                num(g.paint.median(), "ms").c_str(), num(f.paint.median(), "ms").c_str(),
                twoRatios(g.paint, f.paint, g.paintByRound, f.paintByRound).c_str(), counted(g.paint, f.paint).c_str());
    std::printf("| exec to first paint, median: game's later run vs content floor | %s | %s | %s | report | %s |\n",
                num(res.returning.paint.median(), "ms").c_str(), num(c.paint.median(), "ms").c_str(),
                twoRatios(res.returning.paint, c.paint, res.returning.paintByRound, c.paintByRound).c_str(),
                counted(res.returning.paint, c.paint).c_str());
    // Memory is shown with one decimal, paint and exit times with the default two.
    std::printf("| peak resident memory, start to exit, median: game vs content floor | %s | %s | %s | at most 1.05 x | %s |\n",
                num(g.rss.median(), "MiB", 1).c_str(), num(c.rss.median(), "MiB", 1).c_str(),
                twoRatios(g.rss, c.rss, g.rssByRound, c.rssByRound).c_str(), counted(g.rss, c.rss).c_str());
    std::printf("| peak resident memory, start to exit, median: content floor vs empty floor | %s | %s | %s | report | %s |\n",
                num(c.rss.median(), "MiB", 1).c_str(), num(f.rss.median(), "MiB", 1).c_str(),
                twoRatios(c.rss, f.rss, c.rssByRound, f.rssByRound).c_str(), counted(c.rss, f.rss).c_str());
    // Without an idle measurement the row still prints, with n/a and zero samples, so the table
    // keeps the same rows.
    if (res.idleMeasured) {
        // These buffers hide the g and f start-up references inside this block only.
        char g[128], f[128];
        std::snprintf(g, sizeof g, "%.3f ms CPU, %ld wake-ups (%d threads)", double(res.idleGame.cpuNs) / kMs,
                      res.idleGame.voluntary, res.idleGame.threads);
        std::snprintf(f, sizeof f, "%.3f ms CPU, %ld wake-ups (%d threads)", double(res.idleFloor.cpuNs) / kMs,
                      res.idleFloor.voluntary, res.idleFloor.threads);
        // The difference is in voluntary context switches, the wake-ups; %+ld shows whether the
        // game woke more or less than the floor.
        std::printf("| idle 10 s on the title screen, all threads: game vs empty floor | %s | %s | %+ld wake-ups | 0 (at most 2 wake-ups) | 1+1 |\n",
                    g, f, res.idleGame.voluntary - res.idleFloor.voluntary);
    } else {
        std::printf("| idle 10 s on the title screen, all threads: game vs empty floor | n/a | n/a | n/a | 0 (at most 2 wake-ups) | 0 |\n");
    }
    // Latency rows use three decimals and a difference, since the goal is an absolute margin of
    // 0.1 ms over the floor game rather than a ratio.
    std::printf("| start tick read to the target's pixels at the X server, median: game vs floor game | %s | %s | %s | floor game + 0.1 ms at most | %s |\n",
                num(res.toPixelsGame.median(), "ms", 3).c_str(), num(res.toPixelsFloor.median(), "ms", 3).c_str(),
                diff(res.toPixelsGame.median(), res.toPixelsFloor.median(), "ms").c_str(),
                counted(res.toPixelsGame, res.toPixelsFloor).c_str());
    std::printf("| X press sent to the press handler's tick read, median: game vs floor game | %s | %s | %s | floor game + 0.1 ms at most | %s |\n",
                num(res.toHandlerGame.median(), "ms", 3).c_str(), num(res.toHandlerFloor.median(), "ms", 3).c_str(),
                diff(res.toHandlerGame.median(), res.toHandlerFloor.median(), "ms").c_str(),
                counted(res.toHandlerGame, res.toHandlerFloor).c_str());
    std::printf("| stored time minus true time, median: game vs floor game | %s | %s | %s | report | %s |\n",
                num(res.storedGameFig.median(), "ms", 2).c_str(), num(res.storedFloorFig.median(), "ms", 2).c_str(),
                diff(res.storedGameFig.median(), res.storedFloorFig.median(), "ms").c_str(),
                counted(res.storedGameFig, res.storedFloorFig).c_str());
    // The floor plays no sound, so the cue row has nothing to hold against, and its sample cell
    // also carries the silent and overlapping counts.
    std::printf("| a cue's call to its first sample at the sink, median | %s | (no sound) | | under 30 ms | %zu (%d dropped; %d never sounded; %d started over another) |\n",
                num(res.cueFig.median(), "ms", 1).c_str(), res.cueFig.values.size(), res.cueFig.dropped, res.cueSilent,
                res.cueOverlapping);
    // Exit rows give a plain ratio of medians, except the later-run row, which adds the rounds'
    // own ratio.
    std::printf("| Ctrl+X to exit, median: game vs content floor | %s | %s | %s | report | %s |\n",
                num(g.exit.median(), "ms").c_str(), num(c.exit.median(), "ms").c_str(),
                ratio(g.exit.median(), c.exit.median()).c_str(), counted(g.exit, c.exit).c_str());
    std::printf("| Ctrl+X to exit, median: game's later run, nothing new to keep, vs content floor | %s | %s | %s | report | %s |\n",
                num(res.returning.exit.median(), "ms").c_str(), num(c.exit.median(), "ms").c_str(),
                (ratio(res.returning.exit.median(), c.exit.median()) + " (rounds " +
                 ratio(roundRatio(res.returning.exitByRound, c.exitByRound), 1.0) + ")").c_str(),
                counted(res.returning.exit, c.exit).c_str());
    std::printf("| Ctrl+X to exit, median: content floor vs empty floor | %s | %s | %s | report | %s |\n",
                num(c.exit.median(), "ms").c_str(), num(f.exit.median(), "ms").c_str(),
                ratio(c.exit.median(), f.exit.median()).c_str(), counted(c.exit, f.exit).c_str());
    // A negative buildSeconds means the build was not timed, and the row is left out.
    if (buildSeconds >= 0)
        std::printf("| clean build of the game alone | %.0f s | | | report | 1 |\n", buildSeconds);
    // Pauses and target misses follow the table as one line, since they bear on every row rather
    // than on one.
    std::printf("\nPauses of the machine seen during the run: %zu; targets not found: %d; targets hidden in the label's repaint: %d.\n",
                g_pauses->count(), res.targetMissed, res.targetHidden);
    // The tick-read note is printed only when there is one.
    if (!res.probeNote.empty())
        std::printf("Tick reads: %s\n", res.probeNote.c_str());
}

} // namespace moxabench
