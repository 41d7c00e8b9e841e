/*
 * Runs one benchmark session over X: each program is started with its own environment and
 * configuration folder, and its window is timed from the damage events that collect in x.damages,
 * which each wait clears first so only later drawing counts. Started carries one run's child,
 * window, paint times and last target from start through play to exit, and every figure goes into
 * res. run() fixes the order: recorder, start-up rounds, idle, stored-time rounds, probed rounds,
 * then probes closed, recorder stopped, cue onsets worked out and the table printed. play() holds
 * the single challenge loop; PlayRules supply how a challenge begins and what follows its press.
 */
#include "bench.h"
#include "cleanup.h"
#include "pauselog.h"
#include "resulttable.h"
#include "targetfinder.h"


#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace moxabench {

namespace {
// A repaint may reach the X server in more than one flush, this far apart.
constexpr i64 kRepaintSpreadNs = 15 * kMs;
} // namespace

std::map<std::string, std::string> Bench::envFor(const std::string &config)
{
    // The config folder becomes XDG_CONFIG_HOME, xcb puts the program's windows on the X display
    // this client watches, and the session bus is pointed at a path inside the work folder.
    return {{"XDG_CONFIG_HOME", config}, {"QT_QPA_PLATFORM", "xcb"},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + opt.work + "/no-session-bus"}};
}

std::string Bench::freshConfig()
{
    // Prefix increment: the first folder is config1, the next config2, so no two runs share a
    // store.
    const std::string dir = opt.work + "/config" + std::to_string(++configCount);
    fs::create_directories(dir);
    return dir;
}

std::optional<Bench::Started> Bench::start(const std::string &program, bool captureOut, const std::string &config)
{
    Started s;
    // An empty config asks for a fresh folder; only the game's second start passes one, the folder
    // its first run used.
    s.config = config.empty() ? freshConfig() : config;
    // Damage is cleared and `before` read ahead of the spawn, so windows and paints from earlier
    // runs cannot count as this program's.
    x.damages.clear();
    const i64 before = nowNs();
    s.child = spawnChild({program}, envFor(s.config), captureOut, opt.work + "/programs.log");
    const bool ok = x.waitFor(
        [&] {
            // Once the new window is found, its mapping time is kept; the first paint is the first
            // damage at or after mapping that meets the window's rectangle.
            if (!s.window) {
                if (auto w = x.newWindow(before)) {
                    s.window = *w;
                    s.mapped = x.windows[*w].mappedAt;
                }
            }
            if (s.window && !s.painted) {
                const Rect area = x.windows[s.window].r;
                for (const Damage &d : x.damages)
                    if (d.t >= s.mapped && d.r.intersects(area)) {
                        s.painted = d.t;
                        break;
                    }
            }
            return s.painted != 0;
        },
        10000 * kMs, &s.child);
    // With no paint within 10 s the child is killed and the caller records nothing for this start.
    if (!ok) {
        std::fprintf(stderr, "moxabench: %s showed no window\n", program.c_str());
        killChild(s.child);
        return std::nullopt;
    }
    return s;
}

void Bench::settle(const Started &s, i64 quietNs, i64 maxNs)
{
    // Repeats quiet spans until one passes with no damage; with the defaults, 300 ms spans inside
    // 3000 ms, that is at most about ten spans, and a window that never stops drawing simply
    // returns at the cap.
    const i64 until = nowNs() + maxNs;
    while (nowNs() < until) {
        x.damages.clear();
        x.waitFor([] { return false; }, quietNs, const_cast<Child *>(&s.child));
        if (x.damages.empty())
            return;
    }
}

void Bench::pointerInto(const Started &s)
{
    const Rect r = windowRect(s);
    // The pointer goes to the horizontal centre, 4 px above the bottom edge, and focus follows so
    // the keys reach this window.
    x.motion(r.x + r.w / 2, r.y + r.h - 4);
    x.focus(s.window);
}

std::optional<std::pair<i64, long>> Bench::exitByCtrlX(Started &s)
{
    pointerInto(s);
    // Sync and a 20 ms pause come before the stamp, so the pointer and focus requests are handled
    // before the key is timed.
    x.sync();
    sleepNs(20 * kMs);
    const i64 sent = nowNs();
    x.tap('x', kCtrl);
    const auto ended = waitExit(s.child, 10000 * kMs);
    if (!ended) {
        killChild(s.child);
        return std::nullopt;
    }
    // First is nanoseconds from the key to exit, second the memory figure waitExit returns.
    return std::make_pair(ended->first - sent, ended->second);
}

bool Bench::startAndExit(const std::string &program, int round, StartupFigures &f, const std::string &config, std::string *configUsed)
{
    auto s = start(program, false, config);
    if (!s)
        return false;
    if (configUsed)
        *configUsed = s->config;
    // Paint time runs from the child's start to its first paint; a pause that the log reports
    // inside that span drops the sample and counts it as dropped.
    const i64 paintNs = s->painted - s->child.started;
    const bool paintTouched = g_pauses->touched(s->child.started, s->painted);
    settle(*s);
    // The exit span handed to the figure starts here, before the pointer move and the 20 ms pause,
    // and lasts as long as the timed exit.
    const i64 exitFrom = nowNs();
    auto exited = exitByCtrlX(*s);
    if (!exited)
        return false;
    // Round 0 runs in full but only warms caches.
    if (round == 0)
        return true;
    if (paintTouched) {
        ++f.paint.dropped;
    } else {
        f.paint.addAlways(double(paintNs) / kMs);
        f.paintByRound[round] = double(paintNs) / kMs;
    }
    // The memory value is divided by 1024 before it is kept, e.g. 51200 becomes 50.
    f.rss.addAlways(double(exited->second) / 1024);
    f.rssByRound[round] = double(exited->second) / 1024;
    // exit.add may turn a sample away; only when the list grew is the per-round entry written,
    // from the value actually kept.
    const std::size_t kept = f.exit.values.size();
    f.exit.add(double(exited->first) / kMs, exitFrom, exitFrom + exited->first);
    if (f.exit.values.size() > kept)
        f.exitByRound[round] = f.exit.values.back();
    return true;
}

void Bench::startupRounds()
{
    std::fprintf(stderr, "start-up and exit: %d rounds\n", opt.rounds);
    const std::string *const paths[kPrograms] = {&opt.game, &opt.floorContent, &opt.floor};
    // Rounds run from 0 to opt.rounds inclusive, and (round + k) % kPrograms turns the order; with
    // three programs round 1 starts 1, 2, 0 and round 2 starts 2, 0, 1.
    for (int round = 0; round <= opt.rounds; ++round) {
        for (int k = 0; k < kPrograms; ++k) {
            const int program = (round + k) % kPrograms;
            std::string config;
            // Only after a good first run of the game is it started again on that run's folder,
            // with figures going to res.returning.
            if (startAndExit(*paths[program], round, res.startup[program], {}, &config) && program == GameProgram)
                startAndExit(opt.game, round, res.returning, config);
        }
    }
}

Usage Bench::usageOf(pid_t pid)
{
    Usage u;
    // Sums over each thread listed under /proc/<pid>/task: the first schedstat field is time on
    // the CPU in nanoseconds, and substr(24) skips the 24 characters of
    // "voluntary_ctxt_switches:".
    for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        ++u.threads;
        std::istringstream sched(readFile(task.path().string() + "/schedstat"));
        i64 run = 0;
        if (sched >> run)
            u.cpuNs += run;
        std::istringstream status(readFile(task.path().string() + "/status"));
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                u.voluntary += std::stol(line.substr(24));
    }
    return u;
}

void Bench::idle()
{
    std::fprintf(stderr, "idle: 10 s on the title screen\n");
    auto game = start(opt.game, false);
    if (!game)
        return;
    settle(*game);
    auto floor = start(opt.floor, false);
    if (!floor) {
        killChild(game->child);
        return;
    }
    settle(*floor);
    // A further second and a drain after settling let start-up work die down before the first
    // reading; the figures are differences over 10 s, with the later reading's thread count.
    sleepNs(1000 * kMs);
    x.drain();
    const Usage g0 = usageOf(game->child.pid), f0 = usageOf(floor->child.pid);
    sleepNs(10000 * kMs);
    const Usage g1 = usageOf(game->child.pid), f1 = usageOf(floor->child.pid);
    res.idleGame = {g1.cpuNs - g0.cpuNs, g1.voluntary - g0.voluntary, g1.threads};
    res.idleFloor = {f1.cpuNs - f0.cpuNs, f1.voluntary - f0.voluntary, f1.threads};
    res.idleMeasured = true;
    killChild(floor->child);
    killChild(game->child);
    x.drain();
}

std::optional<Bench::Seen> Bench::waitTarget(Started &s, i64 from, i64 timeoutNs)
{
    // `inside` takes damage at or after `from` that meets the window; the first such damage starts
    // the batch.
    const Rect area = windowRect(s);
    const auto inside = [&](const Damage &d) { return d.t >= from && area.intersects(d.r); };
    std::optional<i64> first;
    const bool shown = x.waitFor(
        [&] {
            const auto d = std::find_if(x.damages.begin(), x.damages.end(), inside);
            if (d != x.damages.end())
                first = d->t;
            return first.has_value();
        },
        timeoutNs, &s.child);
    if (!shown)
        return std::nullopt;
    // The rest of the same repaint, which may come in more than one flush.
    x.waitFor([] { return false; }, kRepaintSpreadNs, &s.child);
    // The batch keeps damage within 15 ms of the first, e.g. first at 100 ms: one at 104 ms is
    // kept, one at 118 ms is not.
    std::vector<Damage> batch;
    std::vector<Rect> repainted;
    for (const Damage &d : x.damages)
        if (inside(d) && d.t <= *first + kRepaintSpreadNs) {
            batch.push_back(d);
            repainted.push_back(d.r);
        }
    Seen seen;
    seen.t = *first;
    seen.bounds = TargetFinder::boundsOf(repainted);
    DEBUG("%.4f target batch of %zu from %.4f\n", double(seen.t) / 1e9, batch.size(), double(from) / 1e9);
    // The finder is given the previous target as a hint and the result is kept for the next
    // challenge.
    seen.target = TargetFinder(x).find(repainted, area, s.lastTarget);
    s.lastTarget = seen.target;
    if (seen.target) {
        // The target's own pixels may come a flush after the label's.
        const auto own = std::find_if(batch.begin(), batch.end(),
                                      [&](const Damage &d) { return d.r.intersects(*seen.target); });
        if (own != batch.end())
            seen.t = own->t;
    }
    return seen;
}

i64 Bench::pressTarget(const Seen &seen)
{
    // The delay is 0 to 1 ms inclusive, waited in a busy loop rather than a sleep; the press lands
    // 16 px in from the target's top-left corner.
    std::uniform_int_distribution<i64> delay(0, kMs);
    const i64 at = nowNs() + delay(rng);
    while (nowNs() < at) {
    }
    x.motion(seen.target->x + 16, seen.target->y + 16);
    // The stamp is taken after the move and before the button goes down; press and release are
    // flushed separately.
    const i64 sent = nowNs();
    x.button(true);
    x.flush();
    x.button(false);
    x.flush();
    return sent;
}

bool Bench::pressTook(Started &s, const Seen &seen, i64 sent)
{
    // The press took when damage newer than the press meets the target within 500 ms; otherwise
    // the area is swept so the game can go on.
    const bool took = x.waitFor(
        [&] {
            for (const Damage &d : x.damages)
                if (d.t > sent && d.r.intersects(*seen.target))
                    return true;
            return false;
        },
        500 * kMs, &s.child);
    if (!took) {
        DEBUG("  the press missed\n");
        sweep(seen);
    }
    return took;
}

void Bench::sweep(const Seen &seen)
{
    ++res.targetHidden;
    // A grid 24 px apart starting 8 px in, e.g. a bounds 100 px wide gets presses at offsets 8,
    // 32, 56 and 80; one flush sends them all.
    for (int y = seen.bounds.y + 8; y < seen.bounds.y + seen.bounds.h; y += 24)
        for (int x0 = seen.bounds.x + 8; x0 < seen.bounds.x + seen.bounds.w; x0 += 24) {
            x.motion(x0, y);
            x.button(true);
            x.button(false);
        }
    x.flush();
}

bool Bench::waitNewWindowAndReturn(Started &s, i64 since, const std::string &typed)
{
    std::optional<xcb_window_t> w;
    // The window must be newer than `since` and not the program's own main window; 5 s is allowed
    // for it to appear.
    if (!x.waitFor([&] { return (w = x.newWindow(since)) && *w != s.window; }, 5000 * kMs, &s.child))
        return false;
    for (int attempt = 0; attempt < 10; ++attempt) {
        quiet(&s.child);
        const Rect r = x.windows[*w].r;
        x.motion(r.x + r.w / 2, r.y + 4);
        x.focus(*w);
        x.sync();
        quiet(&s.child, 50 * kMs);
        DEBUG("%.3f Return to %x\n", double(nowNs()) / 1e9, *w);
        // Text is typed only on the first attempt, so a retry sends Return alone and does not type
        // the name twice.
        if (attempt == 0)
            for (char ch : typed)
                x.tap(std::uint32_t(ch));
        x.tap(kReturn);
        // Success is the window gone or unmapped within 400 ms; up to ten attempts are made.
        if (x.waitFor([&] { return !x.windows.count(*w) || !x.windows[*w].mapped; }, 400 * kMs, &s.child))
            return true;
    }
    return false;
}

bool Bench::anyPopupMapped() const
{
    // Mapped override-redirect windows are the open menus and popups.
    for (const auto &[id, w] : x.windows)
        if (w.mapped && w.overrideRedirect)
            return true;
    return false;
}

void Bench::quiet(Child *child, i64 quietNs)
{
    // At most 30 spans, so with the default 100 ms this gives up after about 3 s.
    for (int i = 0; i < 30; ++i) {
        x.damages.clear();
        x.waitFor([] { return false; }, quietNs, child);
        if (x.damages.empty())
            return;
    }
}

bool Bench::chooseOneChallenge(Started &s)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        pointerInto(s);
        x.sync();
        quiet(&s.child);
        i64 t = nowNs();
        x.tap('g', kAlt);
        // Alt+G must open a popup, then 't' another, then Return pick the highlighted item, and
        // all popups must close; any step that times out falls through to the retry.
        if (x.waitFor([&] { return x.anyPopupMappedSince(t); }, 2000 * kMs, &s.child)) {
            quiet(&s.child);
            t = nowNs();
            x.tap('t');
            if (x.waitFor([&] { return x.anyPopupMappedSince(t); }, 2000 * kMs, &s.child)) {
                quiet(&s.child);
                x.tap(kReturn);
                if (x.waitFor([&] { return !anyPopupMapped(); }, 1000 * kMs, &s.child)) {
                    quiet(&s.child);
                    return true;
                }
            }
        }
        DEBUG("menu: another try\n");
        // Up to three Escapes, 100 ms apart, close whatever menus the failed try left open.
        for (int i = 0; i < 3 && anyPopupMapped(); ++i) {
            x.tap(0xff1b); // Escape
            x.waitFor([] { return false; }, 100 * kMs, &s.child);
        }
    }
    return false;
}

std::map<std::string, int> Bench::storedTable(const std::string &config)
{
    std::istringstream text(readFile(config + "/Ravenmoor/registry.reg"));
    std::string line;
    bool inTable = false;
    std::map<int, std::string> names;
    std::map<int, int> times;
    while (std::getline(text, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '[') {
            // A section header sets inTable only when it ends in "\HighScore1]"; other sections'
            // entries are skipped.
            inTable = line.find("\\HighScore1]") != std::string::npos;
            continue;
        }
        if (!inTable || line.size() < 10 || line[0] != '"')
            continue;
        // The key is the text between the first two quotes and must be five characters, e.g.
        // "Time3", whose last digit is the rank.
        const std::string key = line.substr(1, line.find('"', 1) - 1);
        const auto eq = line.find("=\"");
        if (eq == std::string::npos || key.size() != 5)
            continue;
        // The value runs from just after =" to the last quote, e.g. "Time1"="412" gives 412 for
        // rank 1.
        const std::string value = line.substr(eq + 2, line.rfind('"') - eq - 2);
        const int rank = key[4] - '0';
        if (key.rfind("Name", 0) == 0)
            names[rank] = value;
        else if (key.rfind("Time", 0) == 0)
            times[rank] = std::atoi(value.c_str());
    }
    std::map<std::string, int> table;
    // Ranks with a name but no time drop out; a name seen at two ranks keeps the higher rank's
    // time, since ranks are walked in ascending order.
    for (const auto &[rank, name] : names)
        if (times.count(rank))
            table[name] = times[rank];
    return table;
}

Bench::Played Bench::play(Started &s, const PlayRules &rules)
{
    Played played;
    for (int i = 0; i < rules.challenges; ++i) {
        const i64 from = rules.begin(i);
        const auto target = waitTarget(s, from, rules.timeoutNs);
        // A missing target, or in a floor run an unlocated one, counts as missed: a floor run goes
        // on, a game stops and reports `missed`.
        if (!target || (!target->target && !rules.game)) {
            ++res.targetMissed;
            if (!rules.game)
                continue;
            played.missed = true;
            break;
        }
        Press press{*target, std::nullopt, false};
        if (target->target) {
            press.sent = pressTarget(*target);
            // A floor run's press counts as taken without checking; only a game waits for the
            // target to hide.
            press.took = !rules.game || pressTook(s, *target, *press.sent);
        } else {
            // A game's target hidden in the label's repaint is swept, leaving `sent` empty and
            // `took` false.
            sweep(*target);
        }
        played.presses.push_back(press);
        if (rules.after && !rules.after(i, press))
            break;
    }
    return played;
}

i64 Bench::beginFloorChallenge(Started &s)
{
    // Damage and captured output are cleared before F2, so the target and the printed time seen
    // next belong to this challenge.
    x.damages.clear();
    s.child.outBuffer.clear();
    const i64 placed = nowNs();
    x.tap(kF2);
    return placed;
}

bool Bench::closeResultAndName(Started &s, i64 shown, const std::string &name)
{
    // The result message may already be up, so it is looked for since the target showed; the name
    // entry is looked for only from now, after a 50 ms pause.
    bool ok = waitNewWindowAndReturn(s, shown);
    sleepNs(50 * kMs);
    return ok && waitNewWindowAndReturn(s, nowNs(), name);
}

void Bench::storedGame()
{
    auto s = start(opt.game, false);
    if (!s)
        return;
    settle(*s);
    if (!chooseOneChallenge(*s)) {
        std::fprintf(stderr, "moxabench: could not choose one challenge\n");
        killChild(s->child);
        return;
    }
    struct Stored
    {
        std::string name;
        // The measured time is press minus target pixels; the span for the figure pads both ends
        // by 20 ms.
        double trueMs;
        i64 from, to;
    };
    std::vector<Stored> stored;
    PlayRules rules;
    rules.game = true;
    rules.challenges = opt.floorPresses;
    rules.timeoutNs = 6000 * kMs;
    rules.begin = [&](int) {
        quiet(&s->child);
        x.damages.clear();
        pointerInto(*s);
        const i64 started = nowNs();
        x.tap(kF2);
        // The beat that shows "1" comes 2 s after Start, the target's 3 s.
        return started + 2500 * kMs;
    };
    rules.after = [&](int game, const Press &press) {
        const std::string name = "bench" + std::to_string(game);
        // Only taken presses are kept, but every game's result and name entry are closed, and a
        // failure there ends the run.
        if (press.took)
            stored.push_back({name, double(*press.sent - press.target.t) / kMs, press.target.t - 20 * kMs,
                              *press.sent + 20 * kMs});
        return closeResultAndName(*s, press.target.t, name);
    };
    play(*s, rules);
    sleepNs(200 * kMs);
    if (!exitByCtrlX(*s)) {
        std::fprintf(stderr, "moxabench: the game did not end as expected\n");
        killChild(s->child);
        return;
    }
    // The figure is the stored time minus the measured one; a name missing from the store is
    // reported and skipped.
    const auto table = storedTable(s->config);
    for (const Stored &p : stored) {
        const auto found = table.find(p.name);
        if (found != table.end())
            res.storedGameFig.add(found->second - p.trueMs, p.from, p.to);
        else
            std::fprintf(stderr, "moxabench: no stored time for %s in %s\n", p.name.c_str(), s->config.c_str());
    }
}

void Bench::storedFloor()
{
    // Output is captured because the floor game prints each challenge's time.
    auto s = start(opt.floorGame, true);
    if (!s)
        return;
    settle(*s);
    pointerInto(*s);
    PlayRules rules;
    rules.challenges = opt.floorPresses;
    rules.begin = [&](int) {
        quiet(&s->child);
        return beginFloorChallenge(*s);
    };
    rules.after = [&](int, const Press &press) {
        const double trueMs = double(*press.sent - press.target.t) / kMs;
        // The sample is kept only when a full line arrives within 2 s; stoi reads the number at
        // its start.
        if (x.waitFor([&] { return s->child.outBuffer.find('\n') != std::string::npos; }, 2000 * kMs,
                      &s->child))
            res.storedFloorFig.add(std::stoi(s->child.outBuffer) - trueMs, press.target.t - 20 * kMs,
                               *press.sent + 20 * kMs);
        return true;
    };
    play(*s, rules);
    exitByCtrlX(*s);
}

Bench::ProbeHits Bench::takeHits()
{
    ProbeHits h;
    // Hits named "cue" go to cues, all others to ticks.
    for (const auto &[name, t] : probes.take())
        (name == "cue" ? h.cues : h.ticks).push_back(t);
    return h;
}

void Bench::probedChallenge(const Seen &target, i64 sent, const ProbeHits &hits, bool game)
{
    // The start tick is the last reading before the pixels; the press
    // handler's is the first after the press was sent.
    std::optional<i64> startRead, pressRead;
    DEBUG("challenge: pixels %.4f at %d,%d sent %.4f; hits:", double(target.t) / 1e9, target.target->x,
          target.target->y, double(sent) / 1e9);
    for (i64 t : hits.ticks)
        DEBUG(" %.4f", double(t) / 1e9);
    DEBUG("\n");
    // startRead ends as the last tick at or before the pixels and within 500 ms of them; pressRead
    // is the first tick at or after the press and within 500 ms.
    for (i64 t : hits.ticks) {
        if (t <= target.t && t > target.t - 500 * kMs)
            startRead = t;
        if (t >= sent && !pressRead && t < sent + 500 * kMs)
            pressRead = t;
    }
    if (startRead)
        (game ? res.toPixelsGame : res.toPixelsFloor)
            .add(double(target.t - *startRead) / kMs, *startRead - 2 * kMs, target.t + 2 * kMs);
    if (pressRead)
        (game ? res.toHandlerGame : res.toHandlerFloor).add(double(*pressRead - sent) / kMs, sent - 2 * kMs, *pressRead + 2 * kMs);
}

void Bench::probedRun(bool game)
{
    auto s = start(game ? opt.game : opt.floorGame, !game);
    if (!s)
        return;
    settle(*s);
    // Hits from start-up are taken and thrown away so only the played challenges' reads are
    // matched.
    takeHits();
    pointerInto(*s);
    const Played played = play(*s, game ? probedGameRules() : probedFloorRules(*s));
    if (game)
        endProbedGame(*s, played);
    else
        exitByCtrlX(*s);
    const ProbeHits hits = takeHits();
    for (const Press &press : played.presses)
        if (press.took)
            probedChallenge(press.target, *press.sent, hits, game);
    // Cue call times gather over every probed game run and are matched to the recording at the
    // end.
    cueCalls.insert(cueCalls.end(), hits.cues.begin(), hits.cues.end());
}

Bench::PlayRules Bench::probedGameRules()
{
    PlayRules rules;
    rules.game = true;
    rules.timeoutNs = 7000 * kMs;
    rules.begin = [this](int challenge) {
        // Later challenges follow without a key; from challenge 1 on the earliest target time is
        // 3.5 s after the previous press.
        if (challenge)
            return nowNs() + 3500 * kMs; // the others 4 s after the press
        x.damages.clear();
        const i64 from = nowNs();
        x.tap(kF2);
        return from + 2500 * kMs; // challenge 1 shows its target 3 s after Start
    };
    return rules;
}

Bench::PlayRules Bench::probedFloorRules(Started &s)
{
    PlayRules rules;
    rules.challenges = opt.floorPresses;
    rules.begin = [this, &s](int) { return beginFloorChallenge(s); };
    rules.after = [this, &s](int, const Press &) {
        // Each floor press is followed by a quiet span before F2 starts the next challenge.
        quiet(&s.child);
        return true;
    };
    return rules;
}

void Bench::endProbedGame(Started &s, const Played &played)
{
    if (played.missed)
        killChild(s.child);
    // With no presses the result message is looked for since time 0.
    const i64 lastShown = played.presses.empty() ? 0 : played.presses.back().target.t;
    const bool ok = !played.missed && closeResultAndName(s, lastShown);
    sleepNs(200 * kMs);
    if (!ok || !exitByCtrlX(s))
        killChild(s.child);
}

void Bench::inTurns(int round, const std::function<void()> &game, const std::function<void()> &floor)
{
    // Odd rounds run the floor first, even rounds the game first.
    if (round % 2) {
        floor();
        game();
    } else {
        game();
        floor();
    }
}

void Bench::startRecorder()
{
    // Recording runs only when MOXABENCH_MONITOR is set; its value names the monitor.
    if (const char *monitor = std::getenv("MOXABENCH_MONITOR"))
        recorder.start(monitor, opt.work + "/parecord.log");
}

void Bench::cueOnsets()
{
    // Onset delays and the counts of silent and overlapping cues come from matching the recording
    // to the collected cue calls.
    const MonitorRecorder::Onsets onsets = recorder.onsets(cueCalls);
    res.cueFig = onsets.delay;
    res.cueSilent = onsets.silent;
    res.cueOverlapping = onsets.overlapping;
}

void Bench::checkProbeSymbols(const Options &opt)
{
    std::vector<std::string> missing;
    // Both tick symbols are required and at least one of the two cue symbols; all misses are
    // printed before the one stop.
    for (const auto &[binary, symbol] : {std::pair{opt.game, std::string(kGameTick)},
                                         std::pair{opt.floorGame, std::string(kFloorTick)}})
        if (!Probes::hasSymbol(binary, symbol))
            missing.push_back("no symbol " + symbol + " in " + binary);
    if (!Probes::hasSymbol(opt.game, kGameCue) && !Probes::hasSymbol(opt.game, kGameCueFallback))
        missing.push_back("neither " + std::string(kGameCue) + " nor " + kGameCueFallback + " in " + opt.game);
    if (missing.empty())
        return;
    for (const auto &line : missing)
        std::fprintf(stderr, "moxabench: %s\n", line.c_str());
    die("a probed function is missing; rename the probe with it (bench/moxabench.cpp)");
}

void Bench::run()
{
    startRecorder();
    startupRounds();
    idle();
    std::fprintf(stderr, "stored times: %d rounds\n", opt.storedRounds);
    for (int round = 0; round < opt.storedRounds; ++round)
        inTurns(round, [this] { storedGame(); }, [this] { storedFloor(); });
    std::string why;
    // Probing needs the probes opened and both tick probes placed; the && stops at the first
    // failure, whose reason stays in `why`.
    const bool probing = probes.open(why) && probes.add("tick", opt.game, kGameTick, why) &&
                         probes.add("tick", opt.floorGame, kFloorTick, why);
    if (probing) {
        std::string cueWhy;
        // A cue probe that cannot be placed only adds a note; the tick rounds still run.
        if (!probes.add("cue", opt.game, Probes::hasSymbol(opt.game, kGameCue) ? kGameCue : kGameCueFallback, cueWhy))
            res.probeNote = "no cue probe: " + cueWhy;
        std::fprintf(stderr, "tick reads through uprobes: %d rounds\n", opt.probeRounds);
        for (int round = 0; round < opt.probeRounds; ++round)
            inTurns(round, [this] { probedRun(true); }, [this] { probedRun(false); });
    } else {
        res.probeNote = "uprobes unavailable: " + why;
    }
    // The recorder is stopped before cueOnsets reads its onsets.
    probes.closeAll();
    recorder.stop();
    cueOnsets();
    printTable(res, opt.buildSeconds);
}

} // namespace moxabench
