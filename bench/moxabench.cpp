// Measures the game from outside, each figure beside a floor program run in
// the same session, rounds interleaved. It is an X client of its own: DAMAGE
// on the root window shows when pixels reach the server, XTEST sends the keys
// and presses, uprobes (tracefs) show when the programs read their clocks,
// and the monitor of a null sink shows when a cue starts to sound.
//
// moxabench --game PATH --floor PATH --floor-content PATH --floor-game PATH --work DIR
//           [--rounds N] [--stored-rounds N] [--probe-rounds N] [--build-seconds S]
// bench/run-bench sets up the servers and runs it; the table goes to stdout.

#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using i64 = std::int64_t;

i64 nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return i64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

constexpr i64 kMs = 1000000;

const bool g_debug = std::getenv("MOXABENCH_DEBUG") != nullptr;
#define DEBUG(...) \
    do { \
        if (g_debug) \
            std::fprintf(stderr, __VA_ARGS__); \
    } while (0)

[[noreturn]] void cleanUpAndExit(int code);

[[noreturn]] void die(const std::string &what)
{
    std::fprintf(stderr, "moxabench: %s\n", what.c_str());
    cleanUpAndExit(2);
}

void sleepNs(i64 ns)
{
    timespec ts{time_t(ns / 1000000000), long(ns % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool writeFile(const std::string &path, const std::string &text, bool append = false)
{
    const int fd = open(path.c_str(), O_WRONLY | (append ? O_APPEND : O_TRUNC));
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return ok;
}

// ---------------------------------------------------------------------------
// The machine's pauses: one thread per core sleeps 1 ms at a time; a sleep
// that took much longer was a pause, and a sample it touches is left out.

class PauseLog
{
public:
    void start()
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned cpu = 0; cpu < cores; ++cpu)
            m_threads.emplace_back([this, cpu] { run(cpu); });
    }
    ~PauseLog()
    {
        m_stop = true;
        for (auto &t : m_threads)
            t.join();
    }
    bool touched(i64 from, i64 to) const
    {
        std::lock_guard lock(m_mutex);
        for (const auto &[a, b] : m_pauses)
            if (a < to && b > from)
                return true;
        return false;
    }
    std::size_t count() const
    {
        std::lock_guard lock(m_mutex);
        return m_pauses.size();
    }

private:
    void run(unsigned cpu)
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
        i64 last = nowNs();
        while (!m_stop) {
            sleepNs(kMs);
            const i64 now = nowNs();
            if (now - last > 8 * kMs) {
                std::lock_guard lock(m_mutex);
                m_pauses.emplace_back(last, now);
            }
            last = now;
        }
    }
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<std::pair<i64, i64>> m_pauses;
};

PauseLog *g_pauses = nullptr;

class Probes;
Probes *g_probes = nullptr;

// The children alive, by pidfd, so that an interruption or a fatal error can
// end them: a game left running would keep its window on the X server.
std::mutex g_childrenMutex;
std::set<int> g_childPidfds;

// ---------------------------------------------------------------------------
// Samples: each figure keeps its values and how many a pause spoilt.

struct Figure
{
    std::vector<double> values;
    int dropped = 0;
    void add(double v, i64 from, i64 to)
    {
        if (g_pauses && g_pauses->touched(from, to))
            ++dropped;
        else
            values.push_back(v);
    }
    void addAlways(double v) { values.push_back(v); }
    std::optional<double> median() const
    {
        if (values.empty())
            return std::nullopt;
        auto v = values;
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
};

// ---------------------------------------------------------------------------
// Child processes

struct Child
{
    pid_t pid = -1;
    int pidfd = -1;
    int out = -1; // its stdout, when captured
    i64 started = 0;
    std::string outBuffer;
};

Child spawnChild(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
                 bool captureOut, const std::string &errLog)
{
    std::vector<std::string> envStrings;
    for (char **e = environ; *e; ++e) {
        const std::string s = *e;
        const std::string key = s.substr(0, s.find('='));
        if (!env.count(key))
            envStrings.push_back(s);
    }
    for (const auto &[k, v] : env)
        envStrings.push_back(k + "=" + v);
    std::vector<char *> envp, args;
    for (auto &s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto &s : argCopy)
        args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipefd[2] = {-1, -1};
    if (captureOut) {
        if (pipe2(pipefd, O_CLOEXEC) != 0)
            die("pipe");
        posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, errLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    Child child;
    child.started = nowNs();
    if (posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        die("cannot start " + argv[0]);
    posix_spawn_file_actions_destroy(&actions);
    if (captureOut) {
        close(pipefd[1]);
        child.out = pipefd[0];
        fcntl(child.out, F_SETFL, O_NONBLOCK);
    }
    child.pidfd = int(syscall(SYS_pidfd_open, child.pid, 0));
    if (child.pidfd >= 0) {
        const std::lock_guard lock(g_childrenMutex);
        g_childPidfds.insert(child.pidfd);
    }
    return child;
}

// Waits for the child's exit; returns the time it ended and its peak memory in KiB.
std::optional<std::pair<i64, long>> waitExit(Child &child, i64 timeoutNs)
{
    pollfd p{child.pidfd, POLLIN, 0};
    if (poll(&p, 1, int(timeoutNs / kMs)) <= 0)
        return std::nullopt;
    const i64 ended = nowNs();
    int status = 0;
    rusage usage{};
    wait4(child.pid, &status, 0, &usage);
    {
        const std::lock_guard lock(g_childrenMutex);
        g_childPidfds.erase(child.pidfd);
    }
    close(child.pidfd);
    if (child.out >= 0)
        close(child.out);
    child.pid = -1;
    return std::make_pair(ended, usage.ru_maxrss);
}

void killChild(Child &child)
{
    if (child.pid <= 0)
        return;
    kill(child.pid, SIGKILL);
    waitExit(child, 5000 * kMs);
}

// ---------------------------------------------------------------------------
// Uprobes through tracefs, in an instance of our own with the monotonic clock.

// The probed functions. The clock reads carry plain C names. A cue's call is
// the game's PlayWave (which returns at once when sound is off; it is on
// here), else the platform's PlaySound; both are C++ names, so a rename shows
// as a missing symbol when the benchmark starts.
constexpr const char *kGameTick = "moxabell_tick_count";
constexpr const char *kFloorTick = "floor_tick";
constexpr const char *kGameCue = "_ZN10TfrmMBMain8PlayWaveERK7QString";
constexpr const char *kGameCueFallback = "_ZN8platform9PlaySoundERK7QString";

class Probes
{
public:
    bool open(std::string &why)
    {
        m_root = "/sys/kernel/tracing";
        if (!fs::exists(m_root + "/uprobe_events")) {
            if (fs::exists("/sys/kernel/debug/tracing/uprobe_events"))
                m_root = "/sys/kernel/debug/tracing";
            else {
                why = "no tracefs with uprobe_events (mount -t tracefs nodev /sys/kernel/tracing)";
                return false;
            }
        }
        m_group = "moxabench" + std::to_string(getpid());
        m_instance = m_root + "/instances/" + m_group;
        if (mkdir(m_instance.c_str(), 0755) != 0) {
            why = "cannot make a tracing instance: " + std::string(std::strerror(errno));
            return false;
        }
        if (!writeFile(m_instance + "/trace_clock", "mono")) {
            why = "the tracing instance refuses the mono clock";
            return false;
        }
        m_open = true;
        return true;
    }
    ~Probes() { closeAll(); }
    void closeAll()
    {
        if (!m_open)
            return;
        writeFile(m_instance + "/tracing_on", "0");
        for (const auto &name : m_events)
            writeFile(m_instance + "/events/" + m_group + "/" + name + "/enable", "0");
        rmdir(m_instance.c_str());
        for (const auto &name : m_events)
            writeFile(m_root + "/uprobe_events", "-:" + m_group + "/" + name + "\n", true);
        m_open = false;
    }
    // Adds a probe on the named symbol of an executable.
    bool add(const std::string &name, const std::string &binary, const std::string &symbol, std::string &why)
    {
        const auto offset = fileOffset(binary, symbol);
        if (!offset) {
            why = "no symbol " + symbol + " in " + binary;
            return false;
        }
        char line[512];
        std::snprintf(line, sizeof line, "p:%s/%s %s:0x%lx\n", m_group.c_str(), name.c_str(),
                      fs::canonical(binary).c_str(), static_cast<unsigned long>(*offset));
        if (!writeFile(m_root + "/uprobe_events", line, true)) {
            why = "uprobe_events refused " + std::string(line) + ": " + std::strerror(errno);
            return false;
        }
        m_events.push_back(name);
        if (!writeFile(m_instance + "/events/" + m_group + "/" + name + "/enable", "1")) {
            why = "cannot enable probe " + name;
            return false;
        }
        return true;
    }
    // Every hit since the last call: event name and time.
    std::vector<std::pair<std::string, i64>> take()
    {
        std::vector<std::pair<std::string, i64>> hits;
        std::istringstream text(readFile(m_instance + "/trace"));
        writeFile(m_instance + "/trace", "");
        std::string line;
        while (std::getline(text, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            // "  comm-pid  [cpu] flags  secs.usecs: name: (addr)"
            for (const auto &name : std::set<std::string>(m_events.begin(), m_events.end())) {
                const std::string tag = ": " + name + ": ";
                const auto at = line.find(tag);
                if (at == std::string::npos)
                    continue;
                auto start = line.rfind(' ', at - 1);
                const std::string stamp = line.substr(start + 1, at - start - 1);
                const auto dot = stamp.find('.');
                const i64 secs = std::stoll(stamp.substr(0, dot));
                std::string frac = stamp.substr(dot + 1);
                frac.resize(9, '0');
                hits.emplace_back(name, secs * 1000000000 + std::stoll(frac));
            }
        }
        return hits;
    }

    static bool hasSymbol(const std::string &binary, const std::string &symbol)
    {
        return fileOffset(binary, symbol).has_value();
    }

private:
    static std::optional<std::uint64_t> fileOffset(const std::string &path, const std::string &symbol)
    {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0)
            return std::nullopt;
        struct stat st{};
        fstat(fd, &st);
        void *map = mmap(nullptr, st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (map == MAP_FAILED)
            return std::nullopt;
        const auto *base = static_cast<const unsigned char *>(map);
        const auto *eh = reinterpret_cast<const Elf64_Ehdr *>(base);
        const auto *sh = reinterpret_cast<const Elf64_Shdr *>(base + eh->e_shoff);
        std::optional<std::uint64_t> vaddr;
        for (int i = 0; i < eh->e_shnum && !vaddr; ++i) {
            if (sh[i].sh_type != SHT_SYMTAB && sh[i].sh_type != SHT_DYNSYM)
                continue;
            const auto *syms = reinterpret_cast<const Elf64_Sym *>(base + sh[i].sh_offset);
            const char *names = reinterpret_cast<const char *>(base + sh[sh[i].sh_link].sh_offset);
            for (std::size_t k = 0; k < sh[i].sh_size / sizeof(Elf64_Sym); ++k)
                if (syms[k].st_value && symbol == names + syms[k].st_name) {
                    vaddr = syms[k].st_value;
                    break;
                }
        }
        std::optional<std::uint64_t> offset;
        if (vaddr) {
            const auto *ph = reinterpret_cast<const Elf64_Phdr *>(base + eh->e_phoff);
            for (int i = 0; i < eh->e_phnum; ++i)
                if (ph[i].p_type == PT_LOAD && *vaddr >= ph[i].p_vaddr && *vaddr < ph[i].p_vaddr + ph[i].p_filesz)
                    offset = *vaddr - ph[i].p_vaddr + ph[i].p_offset;
        }
        munmap(map, st.st_size);
        return offset;
    }

    std::string m_root, m_group, m_instance;
    std::vector<std::string> m_events;
    bool m_open = false;
};

int g_interruptPipe[2] = {-1, -1};

// One way out for an interruption and a fatal error alike; normal ends go
// through the destructors instead. Only one thread may run it.
[[noreturn]] void cleanUpAndExit(int code)
{
    static std::mutex once;
    once.lock(); // never unlocked: a second caller waits here until the first exits
    {
        const std::lock_guard lock(g_childrenMutex);
        for (const int pidfd : g_childPidfds)
            syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    }
    if (g_probes)
        g_probes->closeAll();
    std::fflush(nullptr);
    _exit(code);
}

// ---------------------------------------------------------------------------
// The X side

struct Rect
{
    int x = 0, y = 0, w = 0, h = 0;
    bool intersects(const Rect &o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
    bool contains(const Rect &o) const { return o.x >= x && o.y >= y && o.x + o.w <= x + w && o.y + o.h <= y + h; }
};

struct Damage
{
    i64 t;
    Rect r;
};

struct Window
{
    Rect r;
    bool overrideRedirect = false;
    bool mapped = false;
    i64 mappedAt = 0;
    std::uint64_t mapOrder = 0;
};

class X
{
public:
    X()
    {
        c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c))
            die("cannot open the display");
        screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        root = screen->root;
        const auto *damageExt = xcb_get_extension_data(c, &xcb_damage_id);
        if (!damageExt || !damageExt->present)
            die("no DAMAGE extension");
        damageEvent = damageExt->first_event + XCB_DAMAGE_NOTIFY;
        free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
        free(xcb_test_get_version_reply(c, xcb_test_get_version(c, 2, 2), nullptr));
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
        const xcb_damage_damage_t damage = xcb_generate_id(c);
        xcb_damage_create(c, damage, root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        loadKeymap();
        xcb_flush(c);
    }
    ~X() { xcb_disconnect(c); }

    // Handles events until `done` holds or the time is up; `extraFd` is read into `extra`.
    bool waitFor(const std::function<bool()> &done, i64 timeoutNs, Child *child = nullptr)
    {
        const i64 deadline = nowNs() + timeoutNs;
        while (true) {
            drain(child);
            if (done())
                return true;
            const i64 left = deadline - nowNs();
            if (left <= 0)
                return false;
            pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {child ? child->out : -1, POLLIN, 0}};
            poll(fds, child && child->out >= 0 ? 2 : 1, int(std::min<i64>(left / kMs + 1, 50)));
        }
    }

    void drain(Child *child = nullptr)
    {
        while (xcb_generic_event_t *e = xcb_poll_for_event(c)) {
            const i64 t = nowNs();
            handle(e, t);
            free(e);
        }
        if (xcb_connection_has_error(c))
            die("lost the display");
        if (child && child->out >= 0) {
            char buf[256];
            ssize_t n;
            while ((n = read(child->out, buf, sizeof buf)) > 0)
                child->outBuffer.append(buf, std::size_t(n));
        }
    }

    // Newest mapped ordinary (not override-redirect) window mapped after `since`.
    std::optional<xcb_window_t> newWindow(i64 since) const
    {
        std::optional<xcb_window_t> best;
        std::uint64_t order = 0;
        for (const auto &[id, w] : windows)
            if (w.mapped && !w.overrideRedirect && w.mappedAt >= since && w.mapOrder >= order) {
                best = id;
                order = w.mapOrder;
            }
        return best;
    }
    bool anyPopupMappedSince(i64 since) const
    {
        for (const auto &[id, w] : windows)
            if (w.mapped && w.overrideRedirect && w.mappedAt >= since)
                return true;
        return false;
    }

    void key(std::uint32_t keysym, bool press)
    {
        const auto code = keycodes.find(keysym);
        if (code == keycodes.end())
            die("no key code for a key the benchmark needs");
        xcb_test_fake_input(c, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code->second, XCB_CURRENT_TIME, XCB_NONE, 0,
                            0, 0);
    }
    void tap(std::uint32_t keysym, std::uint32_t modifier = 0)
    {
        if (modifier)
            key(modifier, true);
        key(keysym, true);
        key(keysym, false);
        if (modifier)
            key(modifier, false);
        xcb_flush(c);
    }
    void motion(int x, int y)
    {
        xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, std::int16_t(x), std::int16_t(y), 0);
    }
    void button(bool press)
    {
        xcb_test_fake_input(c, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                            0);
    }
    void flush() { xcb_flush(c); }
    // The box around the pixels that are neither the area's commonest colour
    // nor a shade of it (text drawn on it).
    std::optional<Rect> foreignBox(const Rect &r)
    {
        auto *reply = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, std::int16_t(r.x), std::int16_t(r.y),
                             std::uint16_t(r.w), std::uint16_t(r.h), ~0u),
            nullptr);
        if (!reply)
            return std::nullopt;
        const auto *data = reinterpret_cast<const std::uint32_t *>(xcb_get_image_data(reply));
        const std::size_t n = std::size_t(r.w) * std::size_t(r.h);
        if (xcb_get_image_data_length(reply) / 4 < int(n)) {
            free(reply);
            return std::nullopt;
        }
        std::map<std::uint32_t, int> counts;
        for (std::size_t i = 0; i < n; ++i)
            ++counts[data[i] & 0xffffff];
        // The commonest colour is the background, the next the label's text;
        // the text's edges blend the two.
        std::vector<std::pair<int, std::uint32_t>> ranked;
        for (const auto &[colour, count] : counts)
            ranked.emplace_back(count, colour);
        std::sort(ranked.rbegin(), ranked.rend());
        auto rgb = [](std::uint32_t c) {
            return std::array<double, 3>{double((c >> 16) & 255), double((c >> 8) & 255), double(c & 255)};
        };
        const auto bg = rgb(ranked[0].second);
        const auto fg = ranked.size() > 1 ? rgb(ranked[1].second) : bg;
        const std::array<double, 3> d{fg[0] - bg[0], fg[1] - bg[1], fg[2] - bg[2]};
        const double len2 = std::max(1.0, d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x) {
                const auto p = rgb(data[std::size_t(y) * std::size_t(r.w) + std::size_t(x)]);
                const std::array<double, 3> v{p[0] - bg[0], p[1] - bg[1], p[2] - bg[2]};
                const double t = std::clamp((v[0] * d[0] + v[1] * d[1] + v[2] * d[2]) / len2, 0.0, 1.0);
                const double off = std::sqrt((v[0] - t * d[0]) * (v[0] - t * d[0]) + (v[1] - t * d[1]) * (v[1] - t * d[1])
                                             + (v[2] - t * d[2]) * (v[2] - t * d[2]));
                if (off > 40) {
                    x0 = std::min(x0, x);
                    y0 = std::min(y0, y);
                    x1 = std::max(x1, x);
                    y1 = std::max(y1, y);
                }
            }
        DEBUG("  foreign box %d,%d-%d,%d\n", x0, y0, x1, y1);
        free(reply);
        if (x1 < 0)
            return std::nullopt;
        return Rect{r.x + x0, r.y + y0, x1 - x0 + 1, y1 - y0 + 1};
    }
    std::size_t coloursIn(const Rect &r)
    {
        auto *reply = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, std::int16_t(r.x), std::int16_t(r.y),
                             std::uint16_t(r.w), std::uint16_t(r.h), ~0u),
            nullptr);
        if (!reply)
            return 0;
        const auto *data = reinterpret_cast<const std::uint32_t *>(xcb_get_image_data(reply));
        const std::set<std::uint32_t> colours(data, data + xcb_get_image_data_length(reply) / 4);
        free(reply);
        return colours.size();
    }
    // With no window manager nobody gives a window the focus, and Qt takes
    // shortcuts only in an active window.
    void focus(xcb_window_t w)
    {
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
        xcb_flush(c);
    }
    void sync() { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

    std::map<xcb_window_t, Window> windows;
    std::vector<Damage> damages;
    std::vector<std::pair<xcb_window_t, i64>> destroyed;

private:
    void handle(xcb_generic_event_t *e, i64 t)
    {
        const int type = e->response_type & 0x7f;
        if (type == damageEvent) {
            const auto *d = reinterpret_cast<xcb_damage_notify_event_t *>(e);
            DEBUG("%.3f damage %d,%d %dx%d\n", double(t) / 1e9, d->area.x, d->area.y, d->area.width, d->area.height);
            damages.push_back({t, {d->area.x, d->area.y, d->area.width, d->area.height}});
            return;
        }
        switch (type) {
        case XCB_CREATE_NOTIFY: {
            const auto *n = reinterpret_cast<xcb_create_notify_event_t *>(e);
            if (n->parent == root)
                windows[n->window] = {{n->x, n->y, n->width, n->height}, bool(n->override_redirect), false, 0, 0};
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto *n = reinterpret_cast<xcb_configure_notify_event_t *>(e);
            if (auto w = windows.find(n->window); w != windows.end())
                w->second.r = {n->x, n->y, n->width, n->height};
            break;
        }
        case XCB_MAP_NOTIFY: {
            const auto *n = reinterpret_cast<xcb_map_notify_event_t *>(e);
            if (auto w = windows.find(n->window); w != windows.end()) {
                w->second.mapped = true;
                w->second.mappedAt = t;
                w->second.mapOrder = ++mapCount;
                w->second.overrideRedirect = n->override_redirect;
                DEBUG("%.3f map %x %d,%d %dx%d%s\n", double(t) / 1e9, n->window, w->second.r.x, w->second.r.y,
                      w->second.r.w, w->second.r.h, n->override_redirect ? " popup" : "");
            }
            break;
        }
        case XCB_UNMAP_NOTIFY: {
            const auto *n = reinterpret_cast<xcb_unmap_notify_event_t *>(e);
            if (auto w = windows.find(n->window); w != windows.end()) {
                w->second.mapped = false;
                DEBUG("%.3f unmap %x\n", double(t) / 1e9, n->window);
            }
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto *n = reinterpret_cast<xcb_destroy_notify_event_t *>(e);
            windows.erase(n->window);
            destroyed.emplace_back(n->window, t);
            break;
        }
        default:
            break;
        }
    }
    void loadKeymap()
    {
        const xcb_setup_t *setup = xcb_get_setup(c);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto *reply = xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, setup->min_keycode, std::uint8_t(count)), nullptr);
        if (!reply)
            die("no keyboard mapping");
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(reply);
        for (int k = 0; k < count; ++k)
            for (int j = 0; j < reply->keysyms_per_keycode; ++j) {
                const xcb_keysym_t s = syms[k * reply->keysyms_per_keycode + j];
                if (s && !keycodes.count(s))
                    keycodes[s] = xcb_keycode_t(setup->min_keycode + k);
            }
        free(reply);
    }

    xcb_connection_t *c = nullptr;
    xcb_screen_t *screen = nullptr;
    xcb_window_t root = 0;
    int damageEvent = 0;
    std::uint64_t mapCount = 0;
    std::map<xcb_keysym_t, xcb_keycode_t> keycodes;
};

constexpr std::uint32_t kF2 = 0xffbf, kCtrl = 0xffe3, kAlt = 0xffe9, kReturn = 0xff0d;

// ---------------------------------------------------------------------------
// The session

struct Options
{
    std::string game, floor, floorContent, floorGame, work;
    int rounds = 7;
    int probeRounds = 2;
    int storedRounds = 5;
    int floorPresses = 5;
    double buildSeconds = -1;
};

class Bench
{
public:
    explicit Bench(Options o) : opt(std::move(o)), rng(std::random_device{}()) { g_probes = &probes; }
    ~Bench() { g_probes = nullptr; }

    struct Started
    {
        Child child;
        xcb_window_t window = 0;
        i64 mapped = 0, painted = 0;
        std::string config;
        std::optional<Rect> lastTarget;
    };

    std::map<std::string, std::string> envFor(const std::string &config)
    {
        return {{"XDG_CONFIG_HOME", config}, {"QT_QPA_PLATFORM", "xcb"},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + opt.work + "/no-session-bus"}};
    }

    std::string freshConfig()
    {
        const std::string dir = opt.work + "/config" + std::to_string(++configCount);
        fs::create_directories(dir);
        return dir;
    }

    // Starts a program and waits for its window's first paint.
    // A configuration folder of its own unless one is given (the game's
    // store from an earlier run).
    std::optional<Started> start(const std::string &program, bool captureOut, const std::string &config = {})
    {
        Started s;
        s.config = config.empty() ? freshConfig() : config;
        x.damages.clear();
        const i64 before = nowNs();
        s.child = spawnChild({program}, envFor(s.config), captureOut, opt.work + "/programs.log");
        const bool ok = x.waitFor(
            [&] {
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
        if (!ok) {
            std::fprintf(stderr, "moxabench: %s showed no window\n", program.c_str());
            killChild(s.child);
            return std::nullopt;
        }
        return s;
    }

    // Waits until the window has drawn nothing for a while.
    void settle(const Started &s, i64 quietNs = 300 * kMs, i64 maxNs = 3000 * kMs)
    {
        const i64 until = nowNs() + maxNs;
        while (nowNs() < until) {
            x.damages.clear();
            x.waitFor([] { return false; }, quietNs, const_cast<Child *>(&s.child));
            if (x.damages.empty())
                return;
        }
    }

    Rect windowRect(const Started &s) { return x.windows[s.window].r; }

    void pointerInto(const Started &s)
    {
        const Rect r = windowRect(s);
        x.motion(r.x + r.w / 2, r.y + r.h - 4);
        x.focus(s.window);
    }

    // Ctrl+X; returns the time to exit and the peak memory.
    std::optional<std::pair<i64, long>> exitByCtrlX(Started &s)
    {
        pointerInto(s);
        x.sync();
        sleepNs(20 * kMs);
        const i64 sent = nowNs();
        x.tap('x', kCtrl);
        const auto ended = waitExit(s.child, 10000 * kMs);
        if (!ended) {
            killChild(s.child);
            return std::nullopt;
        }
        return std::make_pair(ended->first - sent, ended->second);
    }

    // --- start-up, memory, exit --------------------------------------------
    // The game, the content floor and the empty floor, in an order that turns
    // round by round; round 0 warms caches and is not counted. Each start of
    // a program is its first run; the game is then started once more on the
    // store its first run left, as a player's later runs find it.
    enum Program { GameProgram, ContentProgram, FloorProgram, kPrograms };

    struct StartupFigures
    {
        Figure paint, rss, exit;
        std::map<int, double> paintByRound, rssByRound, exitByRound;
    };

    // One start, its first paint, a settled title screen and Ctrl+X; false
    // when it showed no window or did not end.
    bool startAndExit(const std::string &program, int round, StartupFigures &f, const std::string &config = {},
                      std::string *configUsed = nullptr)
    {
        auto s = start(program, false, config);
        if (!s)
            return false;
        if (configUsed)
            *configUsed = s->config;
        const i64 paintNs = s->painted - s->child.started;
        const bool paintTouched = g_pauses->touched(s->child.started, s->painted);
        settle(*s);
        const i64 exitFrom = nowNs();
        auto exited = exitByCtrlX(*s);
        if (!exited)
            return false;
        if (round == 0)
            return true;
        if (paintTouched) {
            ++f.paint.dropped;
        } else {
            f.paint.addAlways(double(paintNs) / kMs);
            f.paintByRound[round] = double(paintNs) / kMs;
        }
        f.rss.addAlways(double(exited->second) / 1024);
        f.rssByRound[round] = double(exited->second) / 1024;
        const std::size_t kept = f.exit.values.size();
        f.exit.add(double(exited->first) / kMs, exitFrom, exitFrom + exited->first);
        if (f.exit.values.size() > kept)
            f.exitByRound[round] = f.exit.values.back();
        return true;
    }

    void startupRounds()
    {
        std::fprintf(stderr, "start-up and exit: %d rounds\n", opt.rounds);
        const std::string *const paths[kPrograms] = {&opt.game, &opt.floorContent, &opt.floor};
        for (int round = 0; round <= opt.rounds; ++round) {
            for (int k = 0; k < kPrograms; ++k) {
                const int program = (round + k) % kPrograms;
                std::string config;
                if (startAndExit(*paths[program], round, startup[program], {}, &config) && program == GameProgram)
                    startAndExit(opt.game, round, returning, config);
            }
        }
    }

    // The median of the ratios of the rounds in which both programs have a
    // sample: two programs run side by side share each round's load.
    static std::optional<double> roundRatio(const std::map<int, double> &a, const std::map<int, double> &b)
    {
        Figure ratios;
        for (const auto &[round, value] : a)
            if (const auto other = b.find(round); other != b.end() && other->second > 0)
                ratios.addAlways(value / other->second);
        return ratios.median();
    }

    // --- idle --------------------------------------------------------------
    struct Usage
    {
        i64 cpuNs = 0;
        long voluntary = 0;
        int threads = 0;
    };
    static Usage usageOf(pid_t pid)
    {
        Usage u;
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

    void idle()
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
        sleepNs(1000 * kMs);
        x.drain();
        const Usage g0 = usageOf(game->child.pid), f0 = usageOf(floor->child.pid);
        sleepNs(10000 * kMs);
        const Usage g1 = usageOf(game->child.pid), f1 = usageOf(floor->child.pid);
        idleGame = {g1.cpuNs - g0.cpuNs, g1.voluntary - g0.voluntary, g1.threads};
        idleFloor = {f1.cpuNs - f0.cpuNs, f1.voluntary - f0.voluntary, f1.threads};
        idleMeasured = true;
        killChild(floor->child);
        killChild(game->child);
        x.drain();
    }

    // --- the timing rules ----------------------------------------------------

    // What the first repaint after `from` shows: the target's rectangle when
    // it can be told from the damage, else only the repainted area.
    struct Seen
    {
        i64 t = 0;
        std::optional<Rect> target;
        Rect bounds;
    };

    static bool covered(const std::vector<Rect> &rects, const Rect &square)
    {
        for (int y = square.y; y < square.y + square.h; ++y)
            for (int x = square.x; x < square.x + square.w; ++x) {
                bool in = false;
                for (const Rect &r : rects)
                    if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) {
                        in = true;
                        break;
                    }
                if (!in)
                    return false;
            }
        return true;
    }

    std::optional<Seen> waitTarget(Started &s, i64 from, i64 timeoutNs)
    {
        const Rect area = windowRect(s);
        std::optional<i64> first;
        auto inside = [&](const Damage &d) { return d.t >= from && area.intersects(d.r); };
        if (!x.waitFor(
                [&] {
                    for (const Damage &d : x.damages)
                        if (inside(d))
                            return first = d.t, true;
                    return false;
                },
                timeoutNs, &s.child))
            return std::nullopt;
        // The rest of the same repaint, which may come in more than one flush.
        x.waitFor([] { return false; }, 15 * kMs, &s.child);
        Seen seen;
        seen.t = *first;
        std::vector<Damage> batch;
        for (const Damage &d : x.damages)
            if (inside(d) && d.t <= *first + 15 * kMs)
                batch.push_back(d);
        seen.bounds = batch.front().r;
        std::vector<Rect> rects;
        for (const Damage &d : batch) {
            const Rect &r = d.r;
            rects.push_back(r);
            const int x0 = std::min(seen.bounds.x, r.x), y0 = std::min(seen.bounds.y, r.y);
            const int x1 = std::max(seen.bounds.x + seen.bounds.w, r.x + r.w);
            const int y1 = std::max(seen.bounds.y + seen.bounds.h, r.y + r.h);
            seen.bounds = {x0, y0, x1 - x0, y1 - y0};
        }
        // Shown where it was hidden and then moved, the target repaints its
        // old place too: that place is never the target.
        auto isOld = [&](const Rect &r) { return s.lastTarget && r.x == s.lastTarget->x && r.y == s.lastTarget->y; };
        std::vector<Rect> candidates;
        for (const Rect &r : rects)
            if (r.w == 32 && r.h == 32 && area.contains(r) && !isOld(r))
                candidates.push_back(r);
        // Repainted together with the label, the target's rectangle is cut
        // into bands; its top band starts at its top left corner.
        if (candidates.empty())
            for (const Rect &r : rects) {
                const Rect square{r.x, r.y, 32, 32};
                if (r.w <= 32 && r.h <= 32 && area.contains(square) && !isOld(square) && covered(rects, square))
                    candidates.push_back(square);
            }
        if (candidates.size() > 1) {
            // Still more than one: the picture has more colours than the background.
            std::size_t most = 0;
            Rect best = candidates.front();
            for (const Rect &r : candidates) {
                const std::size_t n = x.coloursIn(r);
                if (n > most) {
                    most = n;
                    best = r;
                }
            }
            candidates = {best};
        }
        DEBUG("%.4f target batch of %zu from %.4f: %zu candidates\n", double(seen.t) / 1e9, batch.size(),
              double(from) / 1e9, candidates.size());
        for (const Rect &r : candidates)
            DEBUG("  candidate %d,%d\n", r.x, r.y);
        if (candidates.empty()) {
            // Wholly inside the label's repaint: look for the picture's own
            // colours there.
            Rect clip = seen.bounds;
            const int x1 = std::min(clip.x + clip.w, area.x + area.w), y1 = std::min(clip.y + clip.h, area.y + area.h);
            clip.x = std::max(clip.x, area.x);
            clip.y = std::max(clip.y, area.y);
            clip.w = x1 - clip.x;
            clip.h = y1 - clip.y;
            if (const auto box = x.foreignBox(clip); box && box->w <= 34 && box->h <= 34) {
                const Rect square{box->x + box->w / 2 - 16, box->y + box->h / 2 - 16, 32, 32};
                DEBUG("  found by colour at %d,%d\n", square.x, square.y);
                candidates.push_back(square);
            }
        }
        if (candidates.empty()) {
            s.lastTarget.reset();
            return seen;
        }
        seen.target = candidates.front();
        s.lastTarget = seen.target;
        for (const Damage &d : batch)
            if (d.r.intersects(*seen.target)) {
                seen.t = d.t;
                break;
            }
        return seen;
    }

    // Presses the target's centre after a random 0-1 ms; returns when the press was sent.
    i64 pressTarget(const Seen &seen)
    {
        std::uniform_int_distribution<i64> delay(0, kMs);
        const i64 at = nowNs() + delay(rng);
        while (nowNs() < at) {
        }
        x.motion(seen.target->x + 16, seen.target->y + 16);
        const i64 sent = nowNs();
        x.button(true);
        x.flush();
        x.button(false);
        x.flush();
        return sent;
    }

    // Whether the press took: the target hides, which repaints its place.
    bool pressTook(Started &s, const Seen &seen, i64 sent)
    {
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

    // A target wholly inside the label's repaint cannot be seen in the
    // damage: press all over the repainted area so the game goes on; the
    // sample is not counted.
    void sweep(const Seen &seen)
    {
        ++targetHidden;
        for (int y = seen.bounds.y + 8; y < seen.bounds.y + seen.bounds.h; y += 24)
            for (int x0 = seen.bounds.x + 8; x0 < seen.bounds.x + seen.bounds.w; x0 += 24) {
                x.motion(x0, y);
                x.button(true);
                x.button(false);
            }
        x.flush();
    }

    // Closes the next window the program opens (the result message, the name
    // entry) with Return, again if a key came too early.
    bool waitNewWindowAndReturn(Started &s, i64 since, const std::string &typed = {})
    {
        std::optional<xcb_window_t> w;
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
            if (attempt == 0)
                for (char ch : typed)
                    x.tap(std::uint32_t(ch));
            x.tap(kReturn);
            if (x.waitFor([&] { return !x.windows.count(*w) || !x.windows[*w].mapped; }, 400 * kMs, &s.child))
                return true;
        }
        return false;
    }

    bool anyPopupMapped() const
    {
        for (const auto &[id, w] : x.windows)
            if (w.mapped && w.overrideRedirect)
                return true;
        return false;
    }

    // Waits until nothing has been drawn for `quietNs`.
    void quiet(Child *child, i64 quietNs = 100 * kMs)
    {
        for (int i = 0; i < 30; ++i) {
            x.damages.clear();
            x.waitFor([] { return false; }, quietNs, child);
            if (x.damages.empty())
                return;
        }
    }

    // Chooses one challenge a game through the keyboard: Game > Number of
    // challenge > 1, the submenu's first item, highlighted as it opens ("&1"
    // and "&10" share their key). Menus that open slowly get another try.
    bool chooseOneChallenge(Started &s)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            pointerInto(s);
            x.sync();
            quiet(&s.child);
            i64 t = nowNs();
            x.tap('g', kAlt);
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
            for (int i = 0; i < 3 && anyPopupMapped(); ++i) {
                x.tap(0xff1b); // Escape
                x.waitFor([] { return false; }, 100 * kMs, &s.child);
            }
        }
        return false;
    }

    // The first level's table as the store holds it: name to time.
    static std::map<std::string, int> storedTable(const std::string &config)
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
                inTable = line.find("\\HighScore1]") != std::string::npos;
                continue;
            }
            if (!inTable || line.size() < 10 || line[0] != '"')
                continue;
            const std::string key = line.substr(1, line.find('"', 1) - 1);
            const auto eq = line.find("=\"");
            if (eq == std::string::npos || key.size() != 5)
                continue;
            const std::string value = line.substr(eq + 2, line.rfind('"') - eq - 2);
            const int rank = key[4] - '0';
            if (key.rfind("Name", 0) == 0)
                names[rank] = value;
            else if (key.rfind("Time", 0) == 0)
                times[rank] = std::atoi(value.c_str());
        }
        std::map<std::string, int> table;
        for (const auto &[rank, name] : names)
            if (times.count(rank))
                table[name] = times[rank];
        return table;
    }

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

    Played play(Started &s, const PlayRules &rules)
    {
        Played played;
        for (int i = 0; i < rules.challenges; ++i) {
            const i64 from = rules.begin(i);
            const auto target = waitTarget(s, from, rules.timeoutNs);
            if (!target || (!target->target && !rules.game)) {
                ++targetMissed;
                if (!rules.game)
                    continue;
                played.missed = true;
                break;
            }
            Press press{*target, std::nullopt, false};
            if (target->target) {
                press.sent = pressTarget(*target);
                press.took = !rules.game || pressTook(s, *target, *press.sent);
            } else {
                sweep(*target);
            }
            played.presses.push_back(press);
            if (rules.after && !rules.after(i, press))
                break;
        }
        return played;
    }

    // Starts F2's challenge on the floor game, whose target shows at once.
    i64 beginFloorChallenge(Started &s)
    {
        x.damages.clear();
        s.child.outBuffer.clear();
        const i64 placed = nowNs();
        x.tap(kF2);
        return placed;
    }

    // Closes the result message (which may be up already) and then the name
    // entry, typing `name` into it.
    bool closeResultAndName(Started &s, i64 shown, const std::string &name = {})
    {
        bool ok = waitNewWindowAndReturn(s, shown);
        sleepNs(50 * kMs);
        return ok && waitNewWindowAndReturn(s, nowNs(), name);
    }

    // Games of one challenge, five in one run of the program like the floor
    // game's five presses: each game's name tells its stored time from the
    // others'.
    void storedGame()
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
        const auto table = storedTable(s->config);
        for (const Stored &p : stored) {
            const auto found = table.find(p.name);
            if (found != table.end())
                storedGameFig.add(found->second - p.trueMs, p.from, p.to);
            else
                std::fprintf(stderr, "moxabench: no stored time for %s in %s\n", p.name.c_str(), s->config.c_str());
        }
    }

    void storedFloor()
    {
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
            if (x.waitFor([&] { return s->child.outBuffer.find('\n') != std::string::npos; }, 2000 * kMs,
                          &s->child))
                storedFloorFig.add(std::stoi(s->child.outBuffer) - trueMs, press.target.t - 20 * kMs,
                                   *press.sent + 20 * kMs);
            return true;
        };
        play(*s, rules);
        exitByCtrlX(*s);
    }

    // --- tick reads seen through the probes ------------------------------------

    struct ProbeHits
    {
        std::vector<i64> ticks, cues;
    };
    ProbeHits takeHits()
    {
        ProbeHits h;
        for (const auto &[name, t] : probes.take())
            (name == "cue" ? h.cues : h.ticks).push_back(t);
        return h;
    }

    void probedChallenge(const Seen &target, i64 sent, const ProbeHits &hits, bool game)
    {
        // The start tick is the last reading before the pixels; the press
        // handler's is the first after the press was sent.
        std::optional<i64> startRead, pressRead;
        DEBUG("challenge: pixels %.4f at %d,%d sent %.4f; hits:", double(target.t) / 1e9, target.target->x,
              target.target->y, double(sent) / 1e9);
        for (i64 t : hits.ticks)
            DEBUG(" %.4f", double(t) / 1e9);
        DEBUG("\n");
        for (i64 t : hits.ticks) {
            if (t <= target.t && t > target.t - 500 * kMs)
                startRead = t;
            if (t >= sent && !pressRead && t < sent + 500 * kMs)
                pressRead = t;
        }
        if (startRead)
            (game ? toPixelsGame : toPixelsFloor)
                .add(double(target.t - *startRead) / kMs, *startRead - 2 * kMs, target.t + 2 * kMs);
        if (pressRead)
            (game ? toHandlerGame : toHandlerFloor).add(double(*pressRead - sent) / kMs, sent - 2 * kMs, *pressRead + 2 * kMs);
    }

    void probedGame()
    {
        auto s = start(opt.game, false);
        if (!s)
            return;
        settle(*s);
        takeHits();
        pointerInto(*s);
        PlayRules rules;
        rules.game = true;
        rules.timeoutNs = 7000 * kMs;
        rules.begin = [&](int challenge) {
            if (challenge)
                return nowNs() + 3500 * kMs; // the others 4 s after the press
            x.damages.clear();
            const i64 from = nowNs();
            x.tap(kF2);
            return from + 2500 * kMs; // challenge 1 shows its target 3 s after Start
        };
        const Played played = play(*s, rules);
        if (played.missed)
            killChild(s->child);
        const i64 lastShown = played.presses.empty() ? 0 : played.presses.back().target.t;
        const bool ok = !played.missed && closeResultAndName(*s, lastShown);
        sleepNs(200 * kMs);
        if (!ok || !exitByCtrlX(*s))
            killChild(s->child);
        const ProbeHits hits = takeHits();
        for (const Press &press : played.presses)
            if (press.took)
                probedChallenge(press.target, *press.sent, hits, true);
        cueCalls.insert(cueCalls.end(), hits.cues.begin(), hits.cues.end());
    }

    void probedFloor()
    {
        auto s = start(opt.floorGame, true);
        if (!s)
            return;
        settle(*s);
        takeHits();
        pointerInto(*s);
        PlayRules rules;
        rules.challenges = opt.floorPresses;
        rules.begin = [&](int) { return beginFloorChallenge(*s); };
        rules.after = [&](int, const Press &) {
            quiet(&s->child);
            return true;
        };
        const Played played = play(*s, rules);
        exitByCtrlX(*s);
        const ProbeHits hits = takeHits();
        for (const Press &press : played.presses)
            probedChallenge(press.target, *press.sent, hits, false);
    }

    // --- the sound server's monitor ---------------------------------------------
    void startRecorder()
    {
        const char *sink = std::getenv("MOXABENCH_MONITOR");
        if (!sink)
            return;
        recorder = spawnChild({"/usr/bin/parecord", "--raw", "--format=s16le", "--rate=44100", "--channels=1",
                               "--latency-msec=10", std::string("--device=") + sink},
                              {}, true, opt.work + "/parecord.log");
        recorderThread = std::thread([this] {
            std::vector<char> buf(8192);
            std::size_t bytes = 0;
            while (!recorderStop) {
                pollfd p{recorder.out, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0)
                    continue;
                const ssize_t n = read(recorder.out, buf.data(), buf.size());
                if (n <= 0) {
                    if (n == 0)
                        break;
                    continue;
                }
                const i64 t = nowNs();
                std::lock_guard lock(soundMutex);
                bytes += std::size_t(n);
                pending.insert(pending.end(), buf.begin(), buf.begin() + n);
                while (pending.size() >= 2) {
                    std::int16_t v;
                    std::memcpy(&v, pending.data(), 2);
                    pending.erase(pending.begin(), pending.begin() + 2);
                    samples.push_back(v);
                }
                // The samples just read were at the monitor no later than now.
                const i64 origin = t - i64(double(samples.size()) / 44100 * 1e9);
                if (!soundOrigin || origin < *soundOrigin)
                    soundOrigin = origin;
            }
        });
    }
    void stopRecorder()
    {
        if (recorder.pid <= 0)
            return;
        recorderStop = true;
        kill(recorder.pid, SIGTERM);
        recorderThread.join();
        waitExit(recorder, 3000 * kMs);
    }
    void cueOnsets()
    {
        std::lock_guard lock(soundMutex);
        if (!soundOrigin)
            return;
        DEBUG("recorded %.3f s of sound up to %.4f\n", double(samples.size()) / 44100,
              double(*soundOrigin) / 1e9 + double(samples.size()) / 44100);
        std::sort(cueCalls.begin(), cueCalls.end());
        for (std::size_t k = 0; k < cueCalls.size(); ++k) {
            const i64 call = cueCalls[k];
            // A cue started while another still sounds (the click right
            // after the set cue) has no onset of its own to find.
            if (k > 0 && call - cueCalls[k - 1] < 400 * kMs) {
                ++cueOverlapping;
                continue;
            }
            const i64 firstIndex = std::max<i64>(0, i64(double(call - *soundOrigin) / 1e9 * 44100));
            std::optional<i64> onset;
            for (i64 i = firstIndex; i < i64(samples.size()) && i < firstIndex + 44100 / 5; ++i)
                if (std::abs(samples[std::size_t(i)]) > 256) {
                    onset = *soundOrigin + i64(double(i) / 44100 * 1e9);
                    break;
                }
            DEBUG("cue call %.4f onset %.4f\n", double(call) / 1e9, onset ? double(*onset) / 1e9 : 0.0);
            if (onset)
                cueFig.add(double(*onset - call) / kMs, call, *onset);
            else
                ++cueSilent;
        }
    }

    // --- the table -------------------------------------------------------------------
    static std::string num(std::optional<double> v, const char *unit, int digits = 2)
    {
        if (!v)
            return "n/a";
        char b[64];
        std::snprintf(b, sizeof b, "%.*f %s", digits, *v, unit);
        return b;
    }
    static std::string ratio(std::optional<double> a, std::optional<double> b)
    {
        if (!a || !b || *b == 0)
            return "n/a";
        char s[64];
        std::snprintf(s, sizeof s, "%.2f x", *a / *b);
        return s;
    }
    static std::string diff(std::optional<double> a, std::optional<double> b, const char *unit)
    {
        if (!a || !b)
            return "n/a";
        char s[64];
        std::snprintf(s, sizeof s, "%+.2f %s", *a - *b, unit);
        return s;
    }
    static std::string counted(const Figure &g, const Figure &f)
    {
        return std::to_string(g.values.size()) + "+" + std::to_string(f.values.size()) + " (" +
               std::to_string(g.dropped + f.dropped) + " dropped)";
    }

    void table()
    {
        const StartupFigures &g = startup[GameProgram], &c = startup[ContentProgram], &f = startup[FloorProgram];
        // Each row: the program named first, the one it is held against, and the two compared.
        std::printf("| Figure | Measured | Against | Measured vs against | Goal | Samples (measured+against) |\n");
        std::printf("|---|---|---|---|---|---|\n");
        // The first two figures beside both floors; the ratio in brackets is
        // the median of the rounds' own ratios.
        const auto twoRatios = [](const Figure &a, const Figure &b, const std::map<int, double> &ar,
                                  const std::map<int, double> &br) {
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
                    num(returning.paint.median(), "ms").c_str(), num(c.paint.median(), "ms").c_str(),
                    twoRatios(returning.paint, c.paint, returning.paintByRound, c.paintByRound).c_str(),
                    counted(returning.paint, c.paint).c_str());
        std::printf("| peak resident memory, start to exit, median: game vs content floor | %s | %s | %s | at most 1.05 x | %s |\n",
                    num(g.rss.median(), "MiB", 1).c_str(), num(c.rss.median(), "MiB", 1).c_str(),
                    twoRatios(g.rss, c.rss, g.rssByRound, c.rssByRound).c_str(), counted(g.rss, c.rss).c_str());
        std::printf("| peak resident memory, start to exit, median: content floor vs empty floor | %s | %s | %s | report | %s |\n",
                    num(c.rss.median(), "MiB", 1).c_str(), num(f.rss.median(), "MiB", 1).c_str(),
                    twoRatios(c.rss, f.rss, c.rssByRound, f.rssByRound).c_str(), counted(c.rss, f.rss).c_str());
        if (idleMeasured) {
            char g[128], f[128];
            std::snprintf(g, sizeof g, "%.3f ms CPU, %ld wake-ups (%d threads)", double(idleGame.cpuNs) / kMs,
                          idleGame.voluntary, idleGame.threads);
            std::snprintf(f, sizeof f, "%.3f ms CPU, %ld wake-ups (%d threads)", double(idleFloor.cpuNs) / kMs,
                          idleFloor.voluntary, idleFloor.threads);
            std::printf("| idle 10 s on the title screen, all threads: game vs empty floor | %s | %s | %+ld wake-ups | 0 (at most 2 wake-ups) | 1+1 |\n",
                        g, f, idleGame.voluntary - idleFloor.voluntary);
        } else {
            std::printf("| idle 10 s on the title screen, all threads: game vs empty floor | n/a | n/a | n/a | 0 (at most 2 wake-ups) | 0 |\n");
        }
        std::printf("| start tick read to the target's pixels at the X server, median: game vs floor game | %s | %s | %s | floor game + 0.1 ms at most | %s |\n",
                    num(toPixelsGame.median(), "ms", 3).c_str(), num(toPixelsFloor.median(), "ms", 3).c_str(),
                    diff(toPixelsGame.median(), toPixelsFloor.median(), "ms").c_str(),
                    counted(toPixelsGame, toPixelsFloor).c_str());
        std::printf("| X press sent to the press handler's tick read, median: game vs floor game | %s | %s | %s | floor game + 0.1 ms at most | %s |\n",
                    num(toHandlerGame.median(), "ms", 3).c_str(), num(toHandlerFloor.median(), "ms", 3).c_str(),
                    diff(toHandlerGame.median(), toHandlerFloor.median(), "ms").c_str(),
                    counted(toHandlerGame, toHandlerFloor).c_str());
        std::printf("| stored time minus true time, median: game vs floor game | %s | %s | %s | report | %s |\n",
                    num(storedGameFig.median(), "ms", 2).c_str(), num(storedFloorFig.median(), "ms", 2).c_str(),
                    diff(storedGameFig.median(), storedFloorFig.median(), "ms").c_str(),
                    counted(storedGameFig, storedFloorFig).c_str());
        std::printf("| a cue's call to its first sample at the sink, median | %s | (no sound) | | under 30 ms | %zu (%d dropped; %d never sounded; %d started over another) |\n",
                    num(cueFig.median(), "ms", 1).c_str(), cueFig.values.size(), cueFig.dropped, cueSilent,
                    cueOverlapping);
        std::printf("| Ctrl+X to exit, median: game vs content floor | %s | %s | %s | report | %s |\n",
                    num(g.exit.median(), "ms").c_str(), num(c.exit.median(), "ms").c_str(),
                    ratio(g.exit.median(), c.exit.median()).c_str(), counted(g.exit, c.exit).c_str());
        std::printf("| Ctrl+X to exit, median: game's later run, nothing new to keep, vs content floor | %s | %s | %s | report | %s |\n",
                    num(returning.exit.median(), "ms").c_str(), num(c.exit.median(), "ms").c_str(),
                    (ratio(returning.exit.median(), c.exit.median()) + " (rounds " +
                     ratio(roundRatio(returning.exitByRound, c.exitByRound), 1.0) + ")").c_str(),
                    counted(returning.exit, c.exit).c_str());
        std::printf("| Ctrl+X to exit, median: content floor vs empty floor | %s | %s | %s | report | %s |\n",
                    num(c.exit.median(), "ms").c_str(), num(f.exit.median(), "ms").c_str(),
                    ratio(c.exit.median(), f.exit.median()).c_str(), counted(c.exit, f.exit).c_str());
        if (opt.buildSeconds >= 0)
            std::printf("| clean build of the game alone | %.0f s | | | report | 1 |\n", opt.buildSeconds);
        std::printf("\nPauses of the machine seen during the run: %zu; targets not found: %d; targets hidden in the label's repaint: %d.\n",
                    g_pauses->count(), targetMissed, targetHidden);
        if (!probeNote.empty())
            std::printf("Tick reads: %s\n", probeNote.c_str());
    }

    // The probed symbols, checked before anything runs: a renamed function
    // must stop the benchmark, not quietly leave its rows empty.
    static void checkProbeSymbols(const Options &opt)
    {
        std::vector<std::string> missing;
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

    void run()
    {
        startRecorder();
        startupRounds();
        idle();
        std::fprintf(stderr, "stored times: %d rounds\n", opt.storedRounds);
        for (int round = 0; round < opt.storedRounds; ++round) {
            if (round % 2) {
                storedFloor();
                storedGame();
            } else {
                storedGame();
                storedFloor();
            }
        }
        std::string why;
        const bool probing = probes.open(why) && probes.add("tick", opt.game, kGameTick, why) &&
                             probes.add("tick", opt.floorGame, kFloorTick, why);
        if (probing) {
            std::string cueWhy;
            if (!probes.add("cue", opt.game, Probes::hasSymbol(opt.game, kGameCue) ? kGameCue : kGameCueFallback, cueWhy))
                probeNote = "no cue probe: " + cueWhy;
            std::fprintf(stderr, "tick reads through uprobes: %d rounds\n", opt.probeRounds);
            for (int round = 0; round < opt.probeRounds; ++round) {
                if (round % 2) {
                    probedFloor();
                    probedGame();
                } else {
                    probedGame();
                    probedFloor();
                }
            }
        } else {
            probeNote = "uprobes unavailable: " + why;
        }
        probes.closeAll();
        stopRecorder();
        cueOnsets();
        table();
    }

    Options opt;
    X x;
    Probes probes;
    std::mt19937_64 rng;
    int configCount = 0;
    int targetMissed = 0;
    int targetHidden = 0;
    StartupFigures startup[kPrograms];
    StartupFigures returning; // the game's later runs, on the store of its first
    Figure toPixelsGame, toPixelsFloor, toHandlerGame, toHandlerFloor, storedGameFig, storedFloorFig, cueFig;
    int cueSilent = 0;
    int cueOverlapping = 0;
    Usage idleGame, idleFloor;
    bool idleMeasured = false;
    std::string probeNote;
    std::vector<i64> cueCalls;

    Child recorder;
    std::thread recorderThread;
    std::atomic<bool> recorderStop{false};
    std::mutex soundMutex;
    std::vector<char> pending;
    std::vector<std::int16_t> samples;
    std::optional<i64> soundOrigin;
};

} // namespace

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
    // Probes left behind would stay in the kernel and children on the X
    // server. The handler only writes a byte; the clean-up runs on a thread of
    // its own, where taking locks and building strings is safe.
    if (pipe2(g_interruptPipe, O_CLOEXEC) != 0)
        die("pipe");
    std::thread([] {
        char byte = 0;
        while (read(g_interruptPipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
        std::fprintf(stderr, "moxabench: interrupted, cleaning up\n");
        cleanUpAndExit(3);
    }).detach();
    struct sigaction action{};
    action.sa_handler = [](int) {
        const int saved = errno;
        const char byte = 1;
        [[maybe_unused]] const auto written = write(g_interruptPipe[1], &byte, 1);
        errno = saved;
    };
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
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
