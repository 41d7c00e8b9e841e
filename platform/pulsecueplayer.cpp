#include "pulsecueplayer.h"

#include "cueplayer.h"
#include "pulselibrary.h"
#include "wavefile.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <deque>
#include <map>
#include <utility>
#include <vector>

namespace platform {

namespace {

static_assert(kMaxSampleRate == PA_RATE_MAX, "the wave reader's rate limit is the server's");

// A cue asked for while connecting is played once the connection is ready, but not if it would
// come so late that it no longer marks its moment.
constexpr qint64 kStaleCueMs = 100;

struct ContextUnref {
    const PulseCalls *pa = nullptr;
    void operator()(pa_context *context) const { pa->pa_context_unref(context); }
};

// A wave in the form the server takes it.
struct Wave {
    pa_sample_spec sampleFormat{PA_SAMPLE_INVALID, 0, 0};
    QByteArray samples;
};

Wave serverWave(const WaveFile &file)
{
    Wave wave;
    wave.sampleFormat.format = file.bitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    wave.sampleFormat.channels = quint8(file.channels);
    wave.sampleFormat.rate = file.rate;
    wave.samples = file.samples;
    return wave;
}

// One connection to the sound server, with the program's waves in its sample cache. Everything
// happens in callbacks from the GLib main loop, on the one thread the program has.
class SampleCache
{
public:
    SampleCache(QStringList names, std::map<QString, Wave> waves) : m_names(std::move(names)), m_waves(std::move(waves))
    {
        m_prefix = QCoreApplication::applicationName().toUtf8() + '.';
    }
    ~SampleCache()
    {
        drop();
        if (m_loop)
            m_pa->pa_glib_mainloop_free(m_loop);
    }
    SampleCache(const SampleCache &) = delete;
    SampleCache &operator=(const SampleCache &) = delete;

    // Every cue's name, its wave readable or not.
    const QStringList &names() const { return m_names; }

    void connect()
    {
        if (m_state != State::Idle)
            return;
        // The connection's callbacks come from GLib's main context, which Qt runs only when its
        // event dispatcher is GLib's (the default on Linux, unless QT_NO_GLIB is set).
        const QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib")) {
            complainOnce("the event loop is not GLib's");
            return;
        }
        if (!m_pa) {
            QByteArray why;
            if (!loadPulse(m_calls, why)) {
                complainOnce(why.constData());
                return;
            }
            m_pa = &m_calls;
        }
        if (!m_loop)
            m_loop = m_pa->pa_glib_mainloop_new(nullptr);
        const QByteArray client = QCoreApplication::applicationName().toUtf8();
        m_context = {m_pa->pa_context_new(m_pa->pa_glib_mainloop_get_api(m_loop), client.constData()), ContextUnref{m_pa}};
        if (!m_context)
            return;
        m_state = State::Connecting;
        m_pa->pa_context_set_state_callback(m_context.get(), &SampleCache::contextChanged, this);
        // No autospawn: a game that finds no sound server stays silent, it does not start one.
        if (m_pa->pa_context_connect(m_context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            fail();
    }

    void play(const QString &name)
    {
        if (m_state == State::Ready) {
            start(name);
            return;
        }
        m_pending = name;
        m_pendingSince.start();
        connect();
    }

    // Cuts off the named cue's latest sound, if it still sounds.
    void stop(const QString &name)
    {
        if (m_pending == name)
            m_pending.clear();
        if (m_state != State::Ready)
            return;
        for (auto starting = m_starting.rbegin(); starting != m_starting.rend(); ++starting) {
            if (starting->name == name) {
                starting->cutOff = true; // its sink input is not known yet: cut it off when it is
                return;
            }
        }
        const auto latest = m_latest.find(name);
        if (latest != m_latest.end()) {
            kill(latest->second);
            m_latest.erase(latest);
        }
    }

private:
    enum class State { Idle, Connecting, Uploading, Ready };


    // A cue asked for whose sink input is not known yet.
    struct Starting {
        QString name;
        bool cutOff = false;
    };

    struct Upload {
        SampleCache *cache;
        pa_stream *stream;
        const Wave *wave;
    };

    QByteArray sampleName(const QString &name) const { return m_prefix + name.toUtf8(); }

    static void contextChanged(pa_context *context, void *self)
    {
        auto *cache = static_cast<SampleCache *>(self);
        switch (cache->m_pa->pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            cache->upload();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            cache->fail();
            break;
        default:
            break;
        }
    }

    // Each wave goes up in its own format; the server converts, if at all, when it plays it.
    void upload()
    {
        m_state = State::Uploading;
        for (const auto &[name, wave] : m_waves) {
            pa_stream *stream = m_pa->pa_stream_new(m_context.get(), sampleName(name).constData(), &wave.sampleFormat, nullptr);
            if (!stream) {
                fail();
                return;
            }
            m_uploads.push_back(std::make_unique<Upload>(Upload{this, stream, &wave}));
            m_pa->pa_stream_set_state_callback(stream, &SampleCache::uploadChanged, m_uploads.back().get());
            if (m_pa->pa_stream_connect_upload(stream, size_t(wave.samples.size())) < 0) {
                fail();
                return;
            }
        }
        if (m_uploads.empty())
            ready();
    }

    static void uploadChanged(pa_stream *stream, void *data)
    {
        const auto *upload = static_cast<const Upload *>(data);
        SampleCache *cache = upload->cache;
        switch (cache->m_pa->pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            cache->m_pa->pa_stream_write(stream, upload->wave->samples.constData(), size_t(upload->wave->samples.size()), nullptr, 0,
                            PA_SEEK_RELATIVE);
            cache->m_pa->pa_stream_finish_upload(stream);
            break;
        case PA_STREAM_TERMINATED: // the server has the sample
            if (++cache->m_uploaded == cache->m_uploads.size())
                cache->ready();
            break;
        case PA_STREAM_FAILED:
            cache->fail();
            break;
        default:
            break;
        }
    }

    void ready()
    {
        releaseUploads();
        m_state = State::Ready;
        const QString pending = std::exchange(m_pending, QString());
        if (!pending.isEmpty() && m_pendingSince.elapsed() <= kStaleCueMs)
            start(pending);
    }

    void start(const QString &name)
    {
        pa_operation *operation = m_pa->pa_context_play_sample_with_proplist(
            m_context.get(), sampleName(name).constData(), nullptr, PA_VOLUME_INVALID, nullptr,
            &SampleCache::started, this);
        if (!operation) {
            fail();
            return;
        }
        m_pa->pa_operation_unref(operation);
        m_starting.push_back({name});
    }

    // Replies come in the order of the requests, so the oldest start is the one answered.
    static void started(pa_context *, uint32_t sinkInput, void *self)
    {
        auto *cache = static_cast<SampleCache *>(self);
        if (cache->m_starting.empty())
            return;
        const Starting start = cache->m_starting.front();
        cache->m_starting.pop_front();
        if (sinkInput == PA_INVALID_INDEX)
            return;
        if (start.cutOff)
            cache->kill(sinkInput);
        else
            cache->m_latest[start.name] = sinkInput;
    }

    // A cue that has ended already makes the server answer "no such entity", which is no matter.
    void kill(uint32_t sinkInput)
    {
        if (pa_operation *operation = m_pa->pa_context_kill_sink_input(m_context.get(), sinkInput, nullptr, nullptr))
            m_pa->pa_operation_unref(operation);
    }

    // No server, or it went away: silent until a later cue finds one. Said once, the first time.
    void fail()
    {
        if (!m_context)
            return;
        complainOnce(m_pa->pa_strerror(m_pa->pa_context_errno(m_context.get())));
        drop();
    }

    void complainOnce(const char *why)
    {
        if (std::exchange(m_complained, true))
            return;
        std::fprintf(stderr, "%s: no sound server (%s); the cues stay silent\n",
                     qPrintable(QCoreApplication::applicationName()), why);
    }

    void drop()
    {
        releaseUploads();
        if (m_context) {
            m_pa->pa_context_set_state_callback(m_context.get(), nullptr, nullptr);
            m_pa->pa_context_disconnect(m_context.get());
            m_context.reset();
        }
        m_state = State::Idle;
        m_pending.clear();
        m_starting.clear();
        m_latest.clear();
    }

    void releaseUploads()
    {
        for (const auto &upload : m_uploads) {
            m_pa->pa_stream_set_state_callback(upload->stream, nullptr, nullptr);
            m_pa->pa_stream_unref(upload->stream);
        }
        m_uploads.clear();
        m_uploaded = 0;
    }

    const QStringList m_names;
    const std::map<QString, Wave> m_waves; // those of the names whose wave could be read
    QByteArray m_prefix;
    PulseCalls m_calls;
    const PulseCalls *m_pa = nullptr; // once the library is loaded
    pa_glib_mainloop *m_loop = nullptr;
    std::unique_ptr<pa_context, ContextUnref> m_context;
    std::vector<std::unique_ptr<Upload>> m_uploads;
    size_t m_uploaded = 0;
    State m_state = State::Idle;
    QString m_pending;
    QElapsedTimer m_pendingSince;
    std::deque<Starting> m_starting; // oldest first
    std::map<QString, uint32_t> m_latest; // each cue's sink input started last

    bool m_complained = false;
};

class SampleVoice : public CueVoice
{
public:
    SampleVoice(SampleCache *cache, QString name) : m_cache(cache), m_name(std::move(name)) {}
    void play() override { m_cache->play(m_name); }
    void stop() override { m_cache->stop(m_name); }

private:
    SampleCache *m_cache;
    QString m_name;
};

// The cache comes first so that it is made before the voices and outlives them.
struct CacheHolder {
    std::unique_ptr<SampleCache> cache;
};

class PulseCuePlayer : private CacheHolder, public CuePlayer
{
public:
    PulseCuePlayer(const QStringList &names, std::map<QString, Wave> waves)
        : CacheHolder{std::make_unique<SampleCache>(names, std::move(waves))}, CuePlayer(voices(cache.get()))
    {
    }
    void prepare() override { cache->connect(); }

private:
    static std::map<QString, std::unique_ptr<CueVoice>> voices(SampleCache *cache)
    {
        std::map<QString, std::unique_ptr<CueVoice>> voices;
        for (const QString &name : cache->names())
            voices.emplace(name, std::make_unique<SampleVoice>(cache, name));
        return voices;
    }
};

} // namespace

std::unique_ptr<SoundBackend> makeWaveCuePlayer(const QStringList &cueNames)
{
    std::map<QString, Wave> waves;
    for (const QString &name : cueNames) {
        QFile file(QStringLiteral(":/sounds/") + name);
        const WaveFile wave = file.open(QIODevice::ReadOnly) ? readWaveFile(file.readAll()) : WaveFile{};
        if (!wave.samples.isEmpty()) // a wave that cannot be read leaves its cue silent
            waves.emplace(name, serverWave(wave));
    }
    return std::make_unique<PulseCuePlayer>(cueNames, std::move(waves));
}

} // namespace platform
