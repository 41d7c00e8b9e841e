#pragma once

// A PulseAudio server of a test's own, with one null sink whose monitor can be
// recorded, and the finding of sounds in what was recorded. The server lives in
// a temporary folder and the test's clients reach it by its socket alone, so a
// user's own sound server is never touched.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <memory>
#include <vector>

class PulseServer
{
public:
    explicit PulseServer(const QString &folder) : m_folder(folder)
    {
        QDir(m_folder).mkpath("home/.config/pulse");
        QDir(m_folder).mkpath("run/pulse");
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
    QString socket() const { return path("run/native"); }
    QString failure() const { return m_failure; }

    bool start()
    {
        m_process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", path("home/.config"));
        env.remove("DISPLAY");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        m_process->setProcessEnvironment(env);
        m_process->setStandardOutputFile(path("pulseaudio.log"), QIODevice::Append);
        m_process->setStandardErrorFile(path("pulseaudio.log"), QIODevice::Append);
        m_process->start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                        "--disable-shm=yes", "-L", "module-null-sink sink_name=cues norewinds=1",
                                        "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket()});
        if (!m_process->waitForStarted()) {
            m_failure = "pulseaudio does not start: " + m_process->errorString();
            return false;
        }
        const bool up = QTest::qWaitFor([this] {
            return m_process->state() != QProcess::Running || run("pactl", {"info"}).first == 0;
        }, 10000);
        if (!up || m_process->state() != QProcess::Running) {
            QFile log(path("pulseaudio.log"));
            log.open(QIODevice::ReadOnly);
            m_failure = "pulseaudio did not come up: " + QString::fromLocal8Bit(log.readAll());
            return false;
        }
        return true;
    }

    void stop()
    {
        if (!m_process)
            return;
        m_process->terminate();
        if (!m_process->waitForFinished(5000))
            m_process->kill();
        m_process->waitForFinished();
        m_process.reset();
    }

    // How many samples in the server's cache have names starting with `prefix`.
    int sampleCount(const QString &prefix) const
    {
        int count = 0;
        for (const QByteArray &line : run("pactl", {"list", "samples", "short"}).second.split('\n'))
            count += line.split('\t').value(1).startsWith(prefix.toUtf8());
        return count;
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
    std::unique_ptr<QProcess> m_process;
    QString m_failure;
};

// The null sink runs without rewinds: a rewind lets the sink mix a new sound into what it has
// rendered already, but its monitor has passed that on and so records a timeline with holes.

// Records the null sink's monitor as 16-bit mono at 44100 Hz. With a 10 ms latency, and started
// well ahead of the first sound, the monitor loses nothing at a sound's start.
class MonitorRecorder
{
public:
    static constexpr int kRate = 44100;
    static constexpr int kLeadMs = 1500;

    MonitorRecorder() { m_file = QDir::temp().filePath(QString("monitor-%1-%2.raw").arg(QCoreApplication::applicationPid()).arg(quintptr(this))); }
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
        m_process.start("parecord", {"--raw", "--latency-msec=10", "--format=s16le", QString("--rate=%1").arg(kRate),
                                     "--channels=1", "--device=cues.monitor", m_file});
        if (!m_process.waitForStarted()) {
            m_failure = "parecord does not start";
            return false;
        }
        const bool recording = QTest::qWaitFor([] {
            return !PulseServer::run("pactl", {"list", "source-outputs", "short"}).second.trimmed().isEmpty();
        }, 5000);
        if (!recording) {
            m_failure = "parecord never started recording";
            return false;
        }
        QTest::qWait(kLeadMs);
        return true;
    }

    // The samples recorded so far; the recording ends.
    std::vector<qint16> stop()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
        QFile file(m_file);
        std::vector<qint16> samples;
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            samples.resize(size_t(bytes.size() / 2));
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = qFromLittleEndian<qint16>(bytes.constData() + 2 * i);
        }
        return samples;
    }

private:
    QProcess m_process;
    QString m_file;
    QString m_failure;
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
