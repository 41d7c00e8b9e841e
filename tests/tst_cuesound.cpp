// The cues as a player hears them: a PulseAudio server (or with --pipewire,
// PipeWire's) of the test's own with a null sink, its monitor recorded, and the
// real player and the real main window making the sounds.

#include "gamefixture.h"
#include "soundcheck.h"
#include "timer.h"
#include "pulsecueplayer.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <string_view>
#include <memory>

namespace {

// What the player asked for, and when, passed on to the real player.
class TimedCues : public platform::SoundBackend
{
public:
    struct Call {
        QString name;
        double atMs;
    };

    explicit TimedCues(std::unique_ptr<platform::SoundBackend> real) : m_real(std::move(real)) { m_clock.start(); }
    void play(const QString &name) override
    {
        calls.push_back({name, m_clock.nsecsElapsed() / 1e6});
        m_real->play(name);
    }
    void prepare() override { m_real->prepare(); }

    std::vector<Call> calls;

private:
    std::unique_ptr<platform::SoundBackend> m_real;
    QElapsedTimer m_clock;
};

// A timing that one of the machine's pauses can spoil gets another go.
QString tryAgain(int attempts, const std::function<QString()> &attempt)
{
    QString failure;
    for (int i = 0; i < attempts; ++i) {
        failure = attempt();
        if (failure.isEmpty())
            break;
        qInfo("attempt %d: %s", i + 1, qPrintable(failure));
    }
    return failure;
}

QString describe(const std::vector<Heard> &sounds)
{
    QStringList parts;
    for (const Heard &sound : sounds)
        parts << QString("%1 ms for %2 ms").arg(sound.startMs, 0, 'f', 0).arg(sound.lengthMs, 0, 'f', 0);
    return QString("heard %1 sound(s): %2").arg(sounds.size()).arg(parts.join(", "));
}

const char *const kCues[] = {"ID_WAVECLICK", "ID_WAVEREADY", "ID_WAVESET"};

QStringList cueNames()
{
    QStringList names;
    for (const char *name : kCues)
        names << QString::fromLatin1(name);
    return names;
}

} // namespace

class TestCueSound : public QObject
{
    Q_OBJECT
public:
    // PipeWire's graph skips the cycles that a paused machine misses, so its recordings lose those
    // stretches of time: there the reference is the longer of two takes. Either server gets one
    // more go for a timing a pause has spoilt.
    explicit TestCueSound(PulseServer::Kind kind)
        : m_kind(kind), m_referenceTakes(kind == PulseServer::Kind::PipeWire ? 2 : 1)
    {
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void challengeSoundsEveryCueWhole();
    void newCueCutsOffTheOneSounding();
    void soundOffRecordsSilence();
    void noServerIsSilentWithOneLine();
    void serverBackAfterGoingAway();

private:
    void installPlayer();
    void waitForSamples();

    PulseServer::Kind m_kind;
    int m_referenceTakes;
    static constexpr int kAttempts = 2;
    QTemporaryDir m_dir;
    std::unique_ptr<PulseServer> m_server;
    std::map<QString, double> m_reference; // how long paplay's playing of each wave is heard, in ms
    std::unique_ptr<GameFixture> m_game;
    TimedCues *m_cues = nullptr;
};

void TestCueSound::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_server = std::make_unique<PulseServer>(m_dir.path(), m_kind);
    QVERIFY2(m_server->start(), qPrintable(m_server->failure()));

    // paplay plays each wave file as it is; that is what a cue must sound like. On PipeWire the
    // longer of two takes counts, as a pause may shorten one.
    QStringList files;
    for (const char *name : kCues) {
        files << m_dir.filePath(QString(name) + ".wav");
        QVERIFY(QFile::copy(QString(":/sounds/") + name, files.back()));
    }
    for (int take = 0; take < m_referenceTakes; ++take) {
        MonitorRecorder recorder(m_kind);
        QVERIFY2(recorder.start(), qPrintable(recorder.failure()));
        for (const QString &file : files) {
            QCOMPARE(QProcess::execute("paplay", {file}), 0);
            QTest::qWait(300);
        }
        const std::vector<Heard> heard = soundsIn(recorder.stop());
        QVERIFY2(heard.size() == 3, qPrintable("paplay: " + describe(heard)));
        for (int i = 0; i < 3; ++i)
            m_reference[kCues[i]] = std::max(m_reference[kCues[i]], heard[size_t(i)].lengthMs);
    }
    for (const auto &[name, ms] : m_reference)
        qInfo("paplay %s: heard for %.0f ms", qPrintable(name), ms);
}

void TestCueSound::init()
{
    m_game = std::make_unique<GameFixture>();
    m_game->keepGamesOutOfTables();
    installPlayer();
}

void TestCueSound::cleanup()
{
    m_game.reset();
    platform::setSoundBackend(nullptr);
    m_cues = nullptr;
}

void TestCueSound::installPlayer()
{
    auto cues = std::make_unique<TimedCues>(platform::makeWaveCuePlayer(cueNames()));
    m_cues = cues.get();
    platform::setSoundBackend(std::move(cues));
}

// The player is ready once the server holds its three samples.
void TestCueSound::waitForSamples()
{
    m_cues->prepare();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->sampleCount(QCoreApplication::applicationName() + "."), 3, 5000);
}

// Ready, ready, ready a second apart, then set as the target shows, and a hit a second later.
void TestCueSound::challengeSoundsEveryCueWhole()
{
    TfrmMBMain &w = *m_game->w;
    QVERIFY(w.soundEnabled());
    waitForSamples();
    const QStringList expected{"ID_WAVEREADY", "ID_WAVEREADY", "ID_WAVEREADY", "ID_WAVESET", "ID_WAVECLICK"};

    const QString failure = tryAgain(kAttempts, [&]() -> QString {
        m_cues->calls.clear();
        MonitorRecorder recorder(m_kind);
        if (!recorder.start())
            return recorder.failure();
        w.mnuStartClick();
        if (!QTest::qWaitFor([&] { return part<ImageBox>(w, "imgClickable")->isVisible(); }, 5000))
            return "the target never showed";
        QTest::qWait(1000);
        QTest::mousePress(part<ImageBox>(w, "imgClickable"), Qt::LeftButton);
        part<platform::Timer>(w, "tmrMain")->setEnabled(false); // the next challenge is not part of this
        waitForSounds(recorder, expected.size());
        const std::vector<qint16> samples = recorder.stop();
        const std::vector<Heard> heard = soundsIn(samples);
        const QString shortened = recorder.shortfallMs(samples) > 30
            ? QString("(the recording lost %1 ms) ").arg(recorder.shortfallMs(samples)) : QString();

        QStringList called;
        for (const auto &call : m_cues->calls)
            called << call.name;
        if (called != expected)
            return "the game asked for " + called.join(", ");
        if (heard.size() != 5)
            return shortened + describe(heard);
        for (int i = 0; i < 5; ++i) {
            const double want = m_reference.at(expected[i]);
            if (qAbs(heard[i].lengthMs - want) > 20)
                return shortened + QString("cue %1 (%2) lasts %3 ms, paplay %4 ms; %5")
                    .arg(i + 1).arg(expected[i]).arg(heard[i].lengthMs).arg(want).arg(describe(heard));
            // Measured from when the game asked for each cue, so that a pause of the machine's
            // between two beats is not laid at the player's door.
            if (i == 0)
                continue;
            const double asked = m_cues->calls[size_t(i)].atMs - m_cues->calls[size_t(i - 1)].atMs;
            const double heardApart = heard[i].startMs - heard[i - 1].startMs;
            if (qAbs(heardApart - asked) > 50)
                return shortened + QString("cue %1 starts %2 ms after the one before, asked for %3 ms after it; %4")
                    .arg(i + 1).arg(heardApart).arg(asked).arg(describe(heard));
        }
        return {};
    });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

// Clicking the ready picture, then 50 ms later the set picture: the ready cue stops where the set
// cue starts, so what is heard is 50 ms of ready and then the whole set cue.
void TestCueSound::newCueCutsOffTheOneSounding()
{
    TfrmMBMain &w = *m_game->w;
    waitForSamples();
    const QString failure = tryAgain(kAttempts, [&]() -> QString {
        m_cues->calls.clear();
        MonitorRecorder recorder(m_kind);
        if (!recorder.start())
            return recorder.failure();
        w.imgSyowaClick();
        QTest::qWait(50);
        w.imgSyowaColoredClick();
        waitForSounds(recorder, 1);
        const std::vector<Heard> heard = soundsIn(recorder.stop());

        if (m_cues->calls.size() != 2)
            return "the pictures did not ask for two cues";
        const double gap = m_cues->calls[1].atMs - m_cues->calls[0].atMs;
        const double want = gap + m_reference.at("ID_WAVESET");
        if (heard.size() != 1)
            return describe(heard);
        if (qAbs(heard[0].lengthMs - want) > 25)
            return QString("the cues %1 ms apart last %2 ms together, not %3 ms").arg(gap).arg(heard[0].lengthMs).arg(want);
        return {};
    });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(m_reference.at("ID_WAVESET") + 50 + 25 < m_reference.at("ID_WAVEREADY")); // else the check above proves nothing
}

void TestCueSound::soundOffRecordsSilence()
{
    TfrmMBMain &w = *m_game->w;
    waitForSamples();
    part<QAction>(w, "mnuOptionSound")->trigger();
    QVERIFY(!w.soundEnabled());

    MonitorRecorder recorder(m_kind);
    QVERIFY2(recorder.start(), qPrintable(recorder.failure()));
    w.imgSyowaClick();
    QTest::qWait(300);
    w.imgSyowaColoredClick();
    QTest::qWait(300);
    w.imgMoonYellowClick();
    w.mnuStartClick(); // the first beat's ready cue
    QTest::qWait(400);
    const std::vector<Heard> heard = soundsIn(recorder.stop());
    QVERIFY2(heard.empty(), qPrintable(describe(heard)));
    QVERIFY(m_cues->calls.empty());
}

// A program of this test's own plays cues with no server to reach.
void TestCueSound::noServerIsSilentWithOneLine()
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_SERVER", "unix:" + m_dir.filePath("nobody-here"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--cues-without-server"});
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    const QByteArray errors = child.readAllStandardError();
    QCOMPARE(errors.count('\n'), 1);
    QVERIFY2(errors.contains("no sound server"), errors.constData());
}

// The server stops in mid-game and starts again: silence meanwhile. The first cue after it is
// back has the player connect again, by itself, and every cue once it has is heard.
void TestCueSound::serverBackAfterGoingAway()
{
    TfrmMBMain &w = *m_game->w;
    waitForSamples();
    m_server->stop();
    w.imgSyowaClick(); // nobody to hear it
    QTest::qWait(100);
    w.imgSyowaClick();
    QVERIFY2(m_server->start(), qPrintable(m_server->failure()));
    // That cue is heard only if the samples are back within its grace for a
    // connection, so it is not judged; nothing but the cue asks to connect.
    QElapsedTimer sinceAsked;
    sinceAsked.start();
    w.imgSyowaClick();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->sampleCount(QCoreApplication::applicationName() + "."), 3, 5000);
    // If it is heard, it must be over before the judged cue: once its grace is
    // well past, it either sounds now or never will.
    QTRY_VERIFY_WITH_TIMEOUT(sinceAsked.elapsed() > 300 && m_server->playingCount() == 0, 5000);

    const QString failure = tryAgain(kAttempts, [&]() -> QString {
        MonitorRecorder recorder(m_kind);
        if (!recorder.start())
            return recorder.failure();
        w.imgSyowaClick();
        waitForSounds(recorder, 1);
        const std::vector<Heard> heard = soundsIn(recorder.stop());
        if (heard.size() != 1 || qAbs(heard[0].lengthMs - m_reference.at("ID_WAVEREADY")) > 20)
            return describe(heard);
        return {};
    });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

int main(int argc, char *argv[])
{
    if (argc == 2 && QByteArray(argv[1]) == "--cues-without-server") {
        QCoreApplication app(argc, argv);
        auto player = platform::makeWaveCuePlayer(cueNames());
        player->prepare();
        int left = 5;
        QTimer beat;
        QObject::connect(&beat, &QTimer::timeout, [&] {
            if (left-- == 0)
                app.quit();
            else
                player->play(kCues[left % 3]);
        });
        beat.start(50);
        return app.exec();
    }
    // --pipewire: the same tests on PipeWire's PulseAudio server.
    std::vector<char *> arguments(argv, argv + argc);
    const auto pipewire = std::find(arguments.begin(), arguments.end(), std::string_view("--pipewire"));
    const bool onPipeWire = pipewire != arguments.end();
    if (onPipeWire)
        arguments.erase(pipewire);
    int count = int(arguments.size());
    QApplication app(count, arguments.data());
    TestCueSound test(onPipeWire ? PulseServer::Kind::PipeWire : PulseServer::Kind::PulseAudio);
    return QTest::qExec(&test, count, arguments.data());
}

#include "tst_cuesound.moc"
