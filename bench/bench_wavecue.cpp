// What the cue player costs and how soon a cue is heard, on a PulseAudio server
// of its own with a null sink:
//   - making the player, and the time from prepare() until the server holds the samples;
//   - how long a play() call keeps the game waiting;
//   - onset: from the play() call to the cue's first sample reaching the sink;
//   - wake-ups of the whole program while no cue sounds (10 s of idle event loop).
// Run by hand: build/bench/bench_wavecue [--pipewire]

#include "soundcheck.h"
#include "pulsecueplayer.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTemporaryDir>

#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Reads the sink's monitor on a thread of its own and notes when each recorded sample reached
// the sink: the time of the read, less what was still buffered between the sink and us.
class OnsetWatch
{
public:
    static constexpr int kRate = 44100;
    static constexpr double kLevel = 0.05 * 32768;

    bool start()
    {
        const pa_sample_spec recordFormat{PA_SAMPLE_S16LE, kRate, 1};
        const pa_buffer_attr attr{uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1), 2 * kRate / 200};
        m_stream = pa_simple_new(nullptr, "bench_wavecue", PA_STREAM_RECORD, "cues.monitor", "onset", &recordFormat, nullptr,
                                 &attr, nullptr);
        if (!m_stream)
            return false;
        m_thread = std::thread([this] { run(); });
        return true;
    }
    ~OnsetWatch()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_stream)
            pa_simple_free(m_stream);
    }

    // The first moment after `from` at which the sink carried sound, if any.
    std::optional<Clock::time_point> firstSoundAfter(Clock::time_point from)
    {
        std::lock_guard lock(m_mutex);
        for (const Clock::time_point at : m_loud)
            if (at >= from)
                return at;
        return std::nullopt;
    }

private:
    void run()
    {
        std::vector<qint16> chunk(kRate / 200);
        bool wasLoud = false;
        while (!m_stop) {
            if (pa_simple_read(m_stream, chunk.data(), chunk.size() * 2, nullptr) < 0)
                return;
            const Clock::time_point now = Clock::now();
            const pa_usec_t buffered = pa_simple_get_latency(m_stream, nullptr);
            for (size_t i = 0; i < chunk.size(); ++i) {
                const bool loud = std::abs(int(chunk[i])) > kLevel;
                if (loud && !wasLoud) {
                    const double ago = double(buffered) / 1000 + double(chunk.size() - i) * 1000 / kRate;
                    std::lock_guard lock(m_mutex);
                    m_loud.push_back(now - std::chrono::microseconds(qint64(ago * 1000)));
                }
                wasLoud = loud;
            }
        }
    }

    pa_simple *m_stream = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<Clock::time_point> m_loud;
};

// How long the wave runs before its first sample as loud as OnsetWatch listens for.
double leadInMs(const QString &name)
{
    QFile file(":/sounds/" + name);
    file.open(QIODevice::ReadOnly);
    const QByteArray wave = file.readAll();
    for (int i = 44; i < wave.size(); ++i)
        if (std::abs(int(quint8(wave[i])) - 128) * 256 > OnsetWatch::kLevel)
            return (i - 44) * 1000.0 / 11025;
    return 0;
}

// Voluntary context switches of every thread of this process: each is a wake-up.
long wakeUps(int *threads)
{
    long total = 0;
    *threads = 0;
    QDirIterator tasks("/proc/self/task", QDir::Dirs | QDir::NoDotAndDotDot);
    while (tasks.hasNext()) {
        QFile status(tasks.next() + "/status");
        if (!status.open(QIODevice::ReadOnly))
            continue;
        ++*threads;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(24).trimmed().toLong();
    }
    return total;
}

void report(const char *what, std::vector<double> values, const char *unit)
{
    if (values.empty()) {
        std::printf("%-44s none\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    std::printf("%-44s median %6.2f %s, min %6.2f, max %6.2f (n=%zu)\n", what, values[values.size() / 2], unit,
                values.front(), values.back(), values.size());
}

// Runs the event loop until `done`, looking every millisecond: QTest::qWait sleeps 10 ms at a
// time, which would stretch every round trip to the server.
template<typename Done>
bool waitUntil(Done done, int timeoutMs)
{
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    look.start(1);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

void waitFor(int ms)
{
    waitUntil([] { return false; }, ms);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const bool onPipeWire = app.arguments().contains("--pipewire");
    QTemporaryDir dir;
    PulseServer server(dir.path(), onPipeWire ? PulseServer::Kind::PipeWire : PulseServer::Kind::PulseAudio);
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.failure()));
        return 1;
    }
    auto recorder = std::make_unique<OnsetWatch>();
    OnsetWatch &watch = *recorder;
    if (!watch.start()) {
        std::fprintf(stderr, "cannot record the sink's monitor\n");
        return 1;
    }
    QTest::qWait(1500);

    Clock::time_point begin = Clock::now();
    auto player = platform::makeWaveCuePlayer({"ID_WAVECLICK", "ID_WAVEREADY", "ID_WAVESET"});
    std::printf("%-44s %8.2f ms\n", "making the player", msSince(begin, Clock::now()));

    // The first cue right after prepare(): it waits for the connection and the upload.
    begin = Clock::now();
    player->prepare();
    player->play("ID_WAVECLICK");
    const double clickLead = leadInMs("ID_WAVECLICK");
    waitUntil([&] { return watch.firstSoundAfter(begin).has_value(); }, 3000);
    if (const auto heard = watch.firstSoundAfter(begin))
        std::printf("%-44s %8.2f ms\n", "first cue, connecting first: call to sink", msSince(begin, *heard) - clickLead);
    QTest::qWait(500);

    std::vector<double> calls, onsets;
    const char *const cues[] = {"ID_WAVEREADY", "ID_WAVESET", "ID_WAVECLICK"};
    for (int i = 0; i < 30; ++i) {
        const char *cue = cues[i % 3];
        const Clock::time_point at = Clock::now();
        player->play(cue);
        calls.push_back(msSince(at, Clock::now()) * 1000);
        waitFor(400);
        if (const auto heard = watch.firstSoundAfter(at))
            onsets.push_back(msSince(at, *heard) - leadInMs(cue));
    }
    report("play() call", calls, "us");
    report("onset: call to first sample at the sink", onsets, "ms");

    QTest::qWait(500);
    recorder.reset(); // its threads wake every 5 ms
    int threads = 0;
    const long before = wakeUps(&threads);
    QElapsedTimer idle;
    idle.start();
    QEventLoop loop; // not qWait, which wakes every few milliseconds
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    const long after = wakeUps(&threads);
    std::printf("%-44s %8ld in %.1f s (%d threads)\n", "wake-ups of the program while idle", after - before,
                idle.elapsed() / 1000.0, threads);
    return 0;
}
