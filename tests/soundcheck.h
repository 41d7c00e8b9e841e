#pragma once

// A sound server of a test's own, PulseAudio or PipeWire's PulseAudio server,
// with one null sink whose monitor can be recorded, and the finding of sounds in
// what was recorded. The server lives in a temporary folder and the test's
// clients reach it by its socket alone, so a user's own server is never touched.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#include <memory>
#include <vector>

class PulseServer
{
public:
    enum class Kind { PulseAudio, PipeWire };

    PulseServer(const QString &folder, Kind kind = Kind::PulseAudio) : m_folder(folder), m_kind(kind)
    {
        QDir(m_folder).mkpath("home/.config/pulse");
        QDir(m_folder).mkpath("run/pulse");
        QFile::setPermissions(path("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile conf(path("home/.config/pulse/client.conf"));
        if (conf.open(QIODevice::WriteOnly))
            conf.write("autospawn = no\n");
        // Every client of this process, and every tool it starts, goes to this server only.
        qputenv("HOME", path("home").toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", path("run").toLocal8Bit());
        qputenv("PULSE_RUNTIME_PATH", path("run/pulse").toLocal8Bit());
        qputenv("PULSE_CLIENTCONFIG", path("home/.config/pulse/client.conf").toLocal8Bit());
        qputenv("PULSE_SERVER", ("unix:" + socket()).toLocal8Bit());
        qunsetenv("PULSE_SINK");
        qunsetenv("PULSE_SOURCE");
    }
    ~PulseServer() { stop(); }
    PulseServer(const PulseServer &) = delete;
    PulseServer &operator=(const PulseServer &) = delete;

    QString path(const QString &name) const { return QDir(m_folder).filePath(name); }
    QString socket() const { return path("run/pulse/native"); }
    QString failure() const { return m_failure; }

    bool start()
    {
        m_process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", path("home/.config"));
        env.insert("PIPEWIRE_RUNTIME_DIR", path("run"));
        env.remove("DISPLAY");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        m_process->setProcessEnvironment(env);
        m_process->setStandardOutputFile(path("server.log"), QIODevice::Append);
        m_process->setStandardErrorFile(path("server.log"), QIODevice::Append);
        // A process group of its own, so that stop() ends every daemon of the server; and it goes
        // when this process dies, even if it crashes.
        m_process->setChildProcessModifier([] {
            ::setsid();
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        });
        if (m_kind == Kind::PulseAudio)
            m_process->start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                            "--disable-shm=yes", "-L", "module-null-sink sink_name=cues norewinds=1",
                                            "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket()});
        else // PipeWire, its session manager (which wants a session bus) and its PulseAudio server
            m_process->start("dbus-run-session", {"--", "sh", "-c",
                "pipewire & "
                "while [ ! -S \"$PIPEWIRE_RUNTIME_DIR/pipewire-0\" ]; do sleep 0.02; done; "
                "wireplumber & pipewire-pulse & wait"});
        if (!m_process->waitForStarted()) {
            m_failure = "the sound server does not start: " + m_process->errorString();
            m_process.reset(); // nothing runs, so there is nothing to stop
            return false;
        }
        m_group = pid_t(m_process->processId());
        const auto running = [this] { return m_process->state() == QProcess::Running; };
        bool up = QTest::qWaitFor([&] { return !running() || run("pactl", {"info"}).first == 0; }, 10000);
        if (up && running() && m_kind == Kind::PipeWire) {
            run("pactl", {"load-module", "module-null-sink", "sink_name=cues"});
            // The sound goes to the default sink: wait until the session manager has made it that.
            up = QTest::qWaitFor([&] { return !running() || run("pactl", {"get-default-sink"}).second.trimmed() == "cues"; }, 10000);
        }
        if (!up || !running()) {
            QFile log(path("server.log"));
            log.open(QIODevice::ReadOnly);
            m_failure = "the sound server did not come up: " + QString::fromLocal8Bit(log.readAll().right(3000));
            stop();
            return false;
        }
        return true;
    }

    // Ends every daemon of the server: its process group, which is the
    // server's own. A group of 0 (or below 2) would be this process's own
    // group, with ctest, make or dpkg-buildpackage in it, so a server that
    // never started is never signalled. The group is signalled even when its
    // first process has ended, as the daemons it started may live on.
    void stop()
    {
        if (!m_process)
            return;
        if (m_group > 1) {
            ::kill(-m_group, SIGTERM);
            if (m_process->state() != QProcess::NotRunning && !m_process->waitForFinished(5000))
                ::kill(-m_group, SIGKILL);
        }
        m_process->waitForFinished();
        m_process.reset();
        m_group = 0;
    }

    // How many samples in the server's cache have names starting with `prefix`.
    int sampleCount(const QString &prefix) const
    {
        int count = 0;
        for (const QByteArray &line : run("pactl", {"list", "samples", "short"}).second.split('\n'))
            count += line.split('\t').value(1).startsWith(prefix.toUtf8());
        return count;
    }

    // How many sounds the server is playing now (a cached sample played is one too).
    int playingCount() const
    {
        const QByteArray listed = run("pactl", {"list", "sink-inputs", "short"}).second.trimmed();
        return listed.isEmpty() ? 0 : int(listed.count('\n')) + 1;
    }

    static std::pair<int, QByteArray> run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(10000))
            return {-1, {}};
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput()};
    }

private:
    QString m_folder;
    Kind m_kind;
    std::unique_ptr<QProcess> m_process;
    pid_t m_group = 0; // the server's process group, once it has started
    QString m_failure;
};

// The null sink runs without rewinds: a rewind lets the sink mix a new sound into what it has
// rendered already, but its monitor has passed that on and so records a timeline with holes.

// Records the null sink's monitor as 16-bit mono at 44100 Hz. With a 10 ms latency, and started
// well ahead of the first sound, the monitor loses nothing at a sound's start. On PipeWire,
// parecord's recording of the monitor drops stretches of time (some 50 to 500 ms in 6 s), so
// PipeWire's own recorder takes the sink's output there.
class MonitorRecorder
{
public:
    static constexpr int kRate = 44100;
    static constexpr int kLeadMs = 1500;

    explicit MonitorRecorder(PulseServer::Kind kind = PulseServer::Kind::PulseAudio) : m_kind(kind)
    { m_file = QDir::temp().filePath(QString("monitor-%1-%2.raw").arg(QCoreApplication::applicationPid()).arg(quintptr(this))); }
    ~MonitorRecorder()
    {
        m_process.kill();
        m_process.waitForFinished();
        QFile::remove(m_file);
    }
    MonitorRecorder(const MonitorRecorder &) = delete;
    MonitorRecorder &operator=(const MonitorRecorder &) = delete;

    QString failure() const { return m_failure; }

    bool start()
    {
        if (m_kind == PulseServer::Kind::PulseAudio)
            m_process.start("parecord", {"--raw", "--latency-msec=10", "--format=s16le", QString("--rate=%1").arg(kRate),
                                         "--channels=1", "--device=cues.monitor", m_file});
        else
            m_process.start("pw-record", {"--target=cues", "-P", "{ stream.capture.sink = true }", "--format=s16",
                                          QString("--rate=%1").arg(kRate), "--channels=1", m_file});
        if (!m_process.waitForStarted()) {
            m_failure = "the recorder does not start";
            return false;
        }
        const bool recording = QTest::qWaitFor([] {
            return !PulseServer::run("pactl", {"list", "source-outputs", "short"}).second.trimmed().isEmpty();
        }, 5000);
        if (!recording) {
            m_failure = "the recorder never started recording";
            return false;
        }
        m_since.start();
        QTest::qWait(kLeadMs);
        return true;
    }

    // How much shorter the recording is than the time it has been running, in ms: PipeWire drops
    // the stretches a paused machine misses. Its start is found by polling, so a few ms either way.
    double shortfallMs(const std::vector<qint16> &samples) const
    {
        return double(m_stoppedAfterMs) - samples.size() * 1000.0 / kRate;
    }

    // The samples recorded so far; the recording ends.
    std::vector<qint16> stop()
    {
        m_stoppedAfterMs = m_since.elapsed();
        // Both recorders finish their file on SIGINT. A recorder that never
        // started has no process: kill(0) would signal this test's own group.
        if (const pid_t recorder = pid_t(m_process.processId()); recorder > 1) {
            ::kill(recorder, SIGINT);
            m_process.waitForFinished(5000);
        }
        return recorded();
    }

    // The samples recorded so far, while the recording goes on: both recorders write raw samples
    // as they come.
    std::vector<qint16> recorded() const
    {
        QFile file(m_file);
        std::vector<qint16> samples;
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll(); // raw samples: pw-record too goes by the name's ending
            samples.resize(size_t(bytes.size() / 2));
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = qFromLittleEndian<qint16>(bytes.constData() + 2 * i);
        }
        return samples;
    }

private:
    PulseServer::Kind m_kind;
    QProcess m_process;
    QString m_file;
    QString m_failure;
    QElapsedTimer m_since; // from when the recorder was seen recording
    qint64 m_stoppedAfterMs = 0;
};

struct Heard {
    double startMs;
    double lengthMs;
};

// A sound is a run of 5-ms windows whose RMS is above 2 % of full scale; quiet stretches of up
// to 20 ms inside it (a decaying cue dips now and then) do not split it.
inline std::vector<Heard> soundsIn(const std::vector<qint16> &samples, int rate = MonitorRecorder::kRate)
{
    const size_t window = size_t(rate / 200);
    const double threshold = 0.02 * 32768;
    const int kMaxQuietWindows = 4;
    std::vector<Heard> sounds;
    long first = -1, last = -1;
    const auto close = [&] {
        if (first >= 0)
            sounds.push_back({first * 5.0, (last - first + 1) * 5.0});
        first = last = -1;
    };
    for (size_t at = 0, index = 0; at + window <= samples.size(); at += window, ++index) {
        double sum = 0;
        for (size_t i = at; i < at + window; ++i)
            sum += double(samples[i]) * samples[i];
        if (std::sqrt(sum / double(window)) <= threshold)
            continue;
        if (first >= 0 && long(index) - last > kMaxQuietWindows + 1)
            close();
        if (first < 0)
            first = long(index);
        last = long(index);
    }
    close();
    return sounds;
}

// Waits until `count` sounds have been heard and the last one has ended (100 ms of quiet after
// it, more than a dip inside a cue), rather than for a fixed time.
inline bool waitForSounds(const MonitorRecorder &recorder, size_t count, int timeoutMs = 5000)
{
    return QTest::qWaitFor([&] {
        const std::vector<qint16> samples = recorder.recorded();
        const std::vector<Heard> sounds = soundsIn(samples);
        return sounds.size() >= count
            && samples.size() * 1000.0 / MonitorRecorder::kRate - (sounds.back().startMs + sounds.back().lengthMs) >= 100;
    }, timeoutMs);
}
