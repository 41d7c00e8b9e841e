#include "wavecue.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <QtEndian>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/glib-mainloop.h>
#include <pulse/introspect.h>
#include <pulse/scache.h>
#include <pulse/stream.h>

#include <cstdio>
#include <deque>
#include <utility>
#include <vector>

#include <dlfcn.h>

namespace {

std::unique_ptr<platform::SoundBackend> &installed()
{
    static std::unique_ptr<platform::SoundBackend> backend;
    return backend;
}

const char *const kCueNames[] = {"ID_WAVECLICK", "ID_WAVEREADY", "ID_WAVESET"};

// A cue asked for while connecting is played once the connection is ready, but not if it would
// come so late that it no longer marks its moment.
constexpr qint64 kStaleCueMs = 100;

// The sound server's client library is loaded when the player first connects, once the window
// has painted: mapped before main, it and the libraries it brings (sound file codecs among them)
// would hold start-up back for a sound that is wanted only later.
#define MOXA_PULSE_CALLS(X) \
    X(pa_context_connect) \
    X(pa_context_disconnect) \
    X(pa_context_errno) \
    X(pa_context_get_state) \
    X(pa_context_kill_sink_input) \
    X(pa_context_new) \
    X(pa_context_play_sample_with_proplist) \
    X(pa_context_set_state_callback) \
    X(pa_context_unref) \
    X(pa_glib_mainloop_free) \
    X(pa_glib_mainloop_get_api) \
    X(pa_glib_mainloop_new) \
    X(pa_operation_unref) \
    X(pa_stream_connect_upload) \
    X(pa_stream_finish_upload) \
    X(pa_stream_get_state) \
    X(pa_stream_new) \
    X(pa_stream_set_state_callback) \
    X(pa_stream_unref) \
    X(pa_stream_write) \
    X(pa_strerror) \

struct PulseCalls {
#define MOXA_PULSE_POINTER(name) decltype(&::name) name = nullptr;
    MOXA_PULSE_CALLS(MOXA_PULSE_POINTER)
#undef MOXA_PULSE_POINTER
};

// Fills `calls`, or says why not: the library is missing, or lacks a call. The GLib glue brings the
// client library with it; neither is unloaded, as a mapped library costs nothing while unused.
bool loadPulse(PulseCalls &calls, QByteArray &why)
{
    void *library = dlopen("libpulse-mainloop-glib.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        why = dlerror();
        return false;
    }
#define MOXA_PULSE_RESOLVE(name)                                                                                      \
    calls.name = reinterpret_cast<decltype(calls.name)>(dlsym(library, #name));                                      \
    if (!calls.name) {                                                                                                 \
        why = "no " #name " in the sound library";                                                                    \
        return false;                                                                                                  \
    }
    MOXA_PULSE_CALLS(MOXA_PULSE_RESOLVE)
#undef MOXA_PULSE_RESOLVE
    return true;
}

struct ContextUnref {
    const PulseCalls *pa = nullptr;
    void operator()(pa_context *context) const { pa->pa_context_unref(context); }
};

// The samples of a PCM wave image, with the format they are in. Empty samples if the image is
// not one the server can take as it is.
struct Wave {
    pa_sample_spec sampleFormat{PA_SAMPLE_INVALID, 0, 0};
    QByteArray samples;
};

// What the server takes, checked without its library, which is not loaded yet when the waves are read.
bool sampleFormatValid(const pa_sample_spec &format)
{
    return format.rate > 0 && format.rate <= PA_RATE_MAX && format.channels > 0 && format.channels <= PA_CHANNELS_MAX
        && (format.format == PA_SAMPLE_U8 || format.format == PA_SAMPLE_S16LE);
}

Wave readWave(const QByteArray &image)
{
    Wave wave;
    if (image.size() < 12 || !image.startsWith("RIFF") || image.mid(8, 4) != "WAVE")
        return wave;
    const auto le16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(image.constData() + at); };
    const auto le32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(image.constData() + at); };
    bool formatKnown = false;
    for (qsizetype chunk = 12; chunk + 8 <= image.size();) {
        const QByteArray id = image.mid(chunk, 4);
        const qsizetype size = le32(chunk + 4);
        const qsizetype body = chunk + 8;
        if (size > image.size() - body)
            return wave;
        if (id == "fmt " && size >= 16) {
            const quint16 format = le16(body), channels = le16(body + 2), bits = le16(body + 14);
            if (format != 1 || channels < 1 || channels > 2 || (bits != 8 && bits != 16))
                return wave;
            wave.sampleFormat.format = bits == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
            wave.sampleFormat.channels = quint8(channels);
            wave.sampleFormat.rate = le32(body + 4);
            formatKnown = sampleFormatValid(wave.sampleFormat);
        } else if (id == "data" && formatKnown) {
            wave.samples = image.mid(body, size);
            return wave;
        }
        chunk = body + size + (size & 1);
    }
    return wave;
}

// One connection to the sound server, with the program's waves in its sample cache. Everything
// happens in callbacks from the GLib main loop, on the one thread the program has.
class SampleCache
{
public:
    explicit SampleCache(std::map<QString, Wave> waves) : m_waves(std::move(waves))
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

    // Cuts off the cue started last, if it still sounds.
    void stopLatest()
    {
        m_pending.clear();
        if (m_state != State::Ready)
            return;
        if (!m_starting.empty())
            m_starting.back() = true; // its sink input is not known yet: cut it off when it is
        else if (m_latest != PA_INVALID_INDEX)
            kill(std::exchange(m_latest, PA_INVALID_INDEX));
    }

private:
    enum class State { Idle, Connecting, Uploading, Ready };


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
        m_starting.push_back(false);
    }

    // Replies come in the order of the requests, so the oldest start is the one answered.
    static void started(pa_context *, uint32_t sinkInput, void *self)
    {
        auto *cache = static_cast<SampleCache *>(self);
        if (cache->m_starting.empty())
            return;
        const bool cutOff = cache->m_starting.front();
        cache->m_starting.pop_front();
        if (sinkInput == PA_INVALID_INDEX)
            return;
        if (cutOff)
            cache->kill(sinkInput);
        else
            cache->m_latest = sinkInput;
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
        m_latest = PA_INVALID_INDEX;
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

    const std::map<QString, Wave> m_waves;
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
    std::deque<bool> m_starting; // cues asked for, oldest first, whose sink input is not known yet; true once cut off
    uint32_t m_latest = PA_INVALID_INDEX;
    bool m_complained = false;
};

class SampleVoice : public platform::CueVoice
{
public:
    SampleVoice(SampleCache *cache, QString name) : m_cache(cache), m_name(std::move(name)) {}
    void play() override { m_cache->play(m_name); }
    void stop() override { m_cache->stopLatest(); }

private:
    SampleCache *m_cache;
    QString m_name;
};

// The cache comes first so that it is made before the voices and outlives them.
struct CacheHolder {
    std::unique_ptr<SampleCache> cache;
};

class PulseCuePlayer : private CacheHolder, public platform::CuePlayer
{
public:
    explicit PulseCuePlayer(std::map<QString, Wave> waves)
        : CacheHolder{std::make_unique<SampleCache>(std::move(waves))}, CuePlayer(voices(cache.get()))
    {
    }
    void prepare() override { cache->connect(); }

private:
    static std::map<QString, std::unique_ptr<platform::CueVoice>> voices(SampleCache *cache)
    {
        std::map<QString, std::unique_ptr<platform::CueVoice>> voices;
        for (const char *name : kCueNames)
            voices.emplace(QString::fromLatin1(name), std::make_unique<SampleVoice>(cache, QString::fromLatin1(name)));
        return voices;
    }
};

// Watches a window until it has painted once, then lets the sound backend prepare.
class FirstPaintWatch : public QObject
{
public:
    explicit FirstPaintWatch(QWidget *window) : QObject(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            // Queued: the paint finishes and reaches the screen first.
            QTimer::singleShot(0, this, [this] {
                if (installed())
                    installed()->prepare();
                deleteLater();
            });
        }
        return false;
    }

private:
    bool m_seen = false;
};

} // namespace

namespace platform {

void PlaySound(const QString &resourceName)
{
    if (installed())
        installed()->play(resourceName);
}

std::unique_ptr<SoundBackend> setSoundBackend(std::unique_ptr<SoundBackend> backend)
{
    return std::exchange(installed(), std::move(backend));
}

std::unique_ptr<SoundBackend> makeWaveCuePlayer()
{
    std::map<QString, Wave> waves;
    for (const char *name : kCueNames) {
        QFile file(QStringLiteral(":/sounds/") + QLatin1String(name));
        Wave wave = file.open(QIODevice::ReadOnly) ? readWave(file.readAll()) : Wave{};
        if (!wave.samples.isEmpty()) // a wave that cannot be read leaves its cue silent
            waves.emplace(QString::fromLatin1(name), std::move(wave));
    }
    return std::make_unique<PulseCuePlayer>(std::move(waves));
}

void prepareSoundAfterFirstPaint(QWidget *window)
{
    new FirstPaintWatch(window);
}

CuePlayer::CuePlayer(std::map<QString, std::unique_ptr<CueVoice>> voices) : m_voices(std::move(voices)) {}

void CuePlayer::play(const QString &resourceName)
{
    if (m_sounding)
        m_sounding->stop();
    const auto voice = m_voices.find(resourceName);
    m_sounding = voice == m_voices.end() ? nullptr : voice->second.get();
    if (m_sounding)
        m_sounding->play();
}

} // namespace platform
