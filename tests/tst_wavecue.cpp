/*
 * Checks the game's sound cues: the bundled wave resources' headers and sample shape, which
 * hand-built RIFF images readWaveFile accepts or refuses, that PlaySound reaches whatever backend
 * is installed, that CuePlayer cuts the current voice off before the next plays, and that sound
 * preparation waits for a window's first paint. The helpers in the anonymous namespace build RIFF
 * images chunk by chunk, so each refused row differs from an accepted one in a single field. The
 * last test installs its own backend and puts the one it replaced back at the end.
 */
#include "testsupport.h"
#include "cueplayer.h"
#include "firstpaint.h"
#include "wavefile.h"

#include <QFile>
#include <QWidget>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <memory>

class tst_WaveCue : public QObject
{
    Q_OBJECT

private slots:
    void waveResource_data();
    void waveResource();
    void readWaveFile_data();
    void readWaveFile();
    void playSoundReachesTheInstalledBackend();
    void cuePlayer_data();
    void cuePlayer();
    void preparesOnlyOnceTheWindowHasPainted();
};

namespace {

// No bounds check: at plus the field's width (4 or 2 bytes) must lie within bytes.
quint32 le32(const QByteArray &bytes, int at) { return qFromLittleEndian<quint32>(bytes.constData() + at); }
quint16 le16(const QByteArray &bytes, int at) { return qFromLittleEndian<quint16>(bytes.constData() + at); }

// Appends "play NAME" or "stop NAME" to a log shared by all voices, so the order of calls across
// voices can be compared; the log is not owned and must outlive the voice.
class LoggingVoice : public platform::CueVoice
{
public:
    LoggingVoice(QString name, QStringList *log) : m_name(std::move(name)), m_log(log) {}
    void play() override { m_log->append("play " + m_name); }
    void stop() override { m_log->append("stop " + m_name); }

private:
    QString m_name;
    QStringList *m_log;
};

// An eight-byte header (the four-byte id, then the body size, little-endian), the body, and one
// zero pad byte when the body size is odd; the pad is not counted in the size. Example: "LIST"
// with "abc" gives 12 bytes whose size field is 3.
QByteArray chunk(const QByteArray &id, const QByteArray &body)
{
    QByteArray bytes = id;
    bytes.resize(8);
    qToLittleEndian<quint32>(quint32(body.size()), bytes.data() + 4);
    return bytes + body + (body.size() % 2 ? QByteArray(1, '\0') : QByteArray());
}

// Only the format tag, channels, rate and bits are set, at offsets 0, 2, 4 and 14; the byte rate
// and block align stay zero, and the accepted rows show readWaveFile takes them so.
QByteArray formatChunk(int format, int channels, quint32 rate, int bits)
{
    QByteArray body(16, '\0');
    qToLittleEndian<quint16>(quint16(format), body.data());
    qToLittleEndian<quint16>(quint16(channels), body.data() + 2);
    qToLittleEndian<quint32>(rate, body.data() + 4);
    qToLittleEndian<quint16>(quint16(bits), body.data() + 14);
    return chunk("fmt ", body);
}

QByteArray riff(const QByteArray &chunks)
{
    // The four spaces hold the size until it is known: the whole image less the eight bytes of the
    // id and the size field.
    QByteArray bytes = "RIFF    WAVE" + chunks;
    qToLittleEndian<quint32>(quint32(bytes.size() - 8), bytes.data() + 4);
    return bytes;
}

} // namespace

void tst_WaveCue::waveResource_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("samples");

    QTest::newRow("click") << "ID_WAVECLICK" << 1100;
    QTest::newRow("ready") << "ID_WAVEREADY" << 3100;
    QTest::newRow("set") << "ID_WAVESET" << 1100;
}

void tst_WaveCue::waveResource()
{
    QFETCH(QString, name);
    QFETCH(int, samples);

    QFile file(":/sounds/" + name);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray wave = file.readAll();
    // A 44-byte header, the samples, then four more bytes that lie past the RIFF size declared at
    // offset 4 (36 plus samples, that is, the image less those four bytes and the first eight).
    QCOMPARE(wave.size(), 44 + samples + 4);

    QCOMPARE(wave.left(4), QByteArray("RIFF"));
    QCOMPARE(le32(wave, 4), quint32(36 + samples));
    QCOMPARE(wave.mid(8, 8), QByteArray("WAVEfmt "));
    QCOMPARE(le32(wave, 16), 16u);
    QCOMPARE(le16(wave, 20), 1);     // PCM
    QCOMPARE(le16(wave, 22), 1);     // mono
    // One channel of one byte per sample, so the byte rate equals the 11025 Hz sample rate and the
    // block align is 1.
    QCOMPARE(le32(wave, 24), 11025u);
    QCOMPARE(le32(wave, 28), 11025u);
    QCOMPARE(le16(wave, 32), 1);
    QCOMPARE(le16(wave, 34), 8);
    QCOMPARE(wave.mid(36, 4), QByteArray("data"));
    QCOMPARE(le32(wave, 40), quint32(samples));
    QCOMPARE(wave.right(4), QByteArray(4, char(128)));

    // Unsigned samples: never clipped, silent at both ends so the cue
    // neither starts nor stops with a crack, and loud enough to hear.
    const QByteArray data = wave.mid(44, samples);
    int peak = 0;
    for (int i = 0; i < samples; ++i) {
        const int value = quint8(data[i]);
        QVERIFY2(value > 0 && value < 255, qPrintable(QString("sample %1 clips").arg(i)));
        // The peak is the largest distance from 128, the unsigned 8-bit midpoint.
        peak = std::max(peak, std::abs(value - 128));
    }
    // The first two and the last two samples are each within 2 of the midpoint.
    for (const int edge : {0, 1, samples - 2, samples - 1})
        QVERIFY2(std::abs(quint8(data[edge]) - 128) <= 2, qPrintable(QString("sample %1 is not near silence").arg(edge)));
    QVERIFY2(peak >= 40, qPrintable(QString("peak only %1").arg(peak)));
}

void tst_WaveCue::readWaveFile_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QByteArray>("samples"); // empty: the image is refused
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("channels");
    QTest::addColumn<quint32>("rate");

    // Rows the format is refused on (24-bit, compressed, not RIFF) report zeros; rows refused
    // later still report the format fields as read, and only the samples stay empty.
    const QByteArray pcm("\x01\x02\x03\x04", 4);
    const QByteArray fmt16 = formatChunk(1, 2, 44100, 16);
    QTest::newRow("16-bit stereo") << riff(fmt16 + chunk("data", pcm)) << pcm << 16 << 2 << 44100u;
    // The three-byte body takes a pad byte, which the reader has to skip to find the data chunk.
    QTest::newRow("odd chunk before the data is padded")
        << riff(formatChunk(1, 1, 8000, 8) + chunk("LIST", "abc") + chunk("data", pcm)) << pcm << 8 << 1 << 8000u;
    QTest::newRow("24-bit") << riff(formatChunk(1, 1, 8000, 24) + chunk("data", pcm)) << QByteArray() << 0 << 0 << 0u;
    QTest::newRow("compressed") << riff(formatChunk(2, 1, 8000, 16) + chunk("data", pcm)) << QByteArray() << 0 << 0 << 0u;
    QTest::newRow("no rate") << riff(formatChunk(1, 1, 0, 16) + chunk("data", pcm)) << QByteArray() << 16 << 1 << 0u;
    QTest::newRow("rate above the servers'")
        << riff(formatChunk(1, 1, platform::kMaxSampleRate + 1, 16) + chunk("data", pcm)) << QByteArray() << 16 << 1
        << platform::kMaxSampleRate + 1;
    QTest::newRow("data before the format") << riff(chunk("data", pcm) + fmt16) << QByteArray() << 16 << 2 << 44100u;
    // The data chunk keeps its declared size of 4 but has only 3 bytes left.
    QTest::newRow("data cut short") << riff(fmt16 + chunk("data", pcm)).chopped(1) << QByteArray() << 16 << 2 << 44100u;
    QTest::newRow("not RIFF") << QByteArray("RIFX    WAVE") + fmt16 + chunk("data", pcm) << QByteArray() << 0 << 0 << 0u;
}

// What a sound server is handed: the samples of a PCM image as they are, or nothing.
void tst_WaveCue::readWaveFile()
{
    QFETCH(QByteArray, image);
    QFETCH(QByteArray, samples);
    QFETCH(int, bits);
    QFETCH(int, channels);
    QFETCH(quint32, rate);

    const platform::WaveFile wave = platform::readWaveFile(image);
    QCOMPARE(wave.samples, samples);
    QCOMPARE(wave.bitsPerSample, bits);
    QCOMPARE(wave.channels, channels);
    QCOMPARE(wave.rate, rate);
}

void tst_WaveCue::playSoundReachesTheInstalledBackend()
{
    QStringList log;
    {
        SoundRecorder recorder(&log);
        // The backend receives the resource name as given.
        platform::PlaySound("ID_WAVESET");
        QCOMPARE(log, QStringList{"ID_WAVESET"});
    }
    platform::PlaySound("ID_WAVECLICK"); // no backend: nothing, and no crash
    QCOMPARE(log, QStringList{"ID_WAVESET"});
}

void tst_WaveCue::cuePlayer_data()
{
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("first cue just plays") << QStringList{"ID_WAVEREADY"} << QStringList{"play ID_WAVEREADY"};
    // Any known name stops the current voice first, even when it is the same one.
    QTest::newRow("new cue cuts the last off")
        << QStringList{"ID_WAVESET", "ID_WAVECLICK"}
        << QStringList{"play ID_WAVESET", "stop ID_WAVESET", "play ID_WAVECLICK"};
    QTest::newRow("same cue restarts")
        << QStringList{"ID_WAVEREADY", "ID_WAVEREADY"}
        << QStringList{"play ID_WAVEREADY", "stop ID_WAVEREADY", "play ID_WAVEREADY"};
    // An unknown name neither stops nor plays, and leaves the current voice as it was, so the next
    // cue still stops it.
    QTest::newRow("unknown name plays nothing")
        << QStringList{"ID_WAVEREADY", "ID_NOSUCH", "ID_WAVESET"}
        << QStringList{"play ID_WAVEREADY", "stop ID_WAVEREADY", "play ID_WAVESET"};
}

void tst_WaveCue::cuePlayer()
{
    QFETCH(QStringList, calls);
    QFETCH(QStringList, expected);

    // Declared before the player, so the log outlives the voices that write to it.
    QStringList log;
    std::map<QString, std::unique_ptr<platform::CueVoice>> voices;
    for (const QString name : {"ID_WAVECLICK", "ID_WAVEREADY", "ID_WAVESET"})
        voices.emplace(name, std::make_unique<LoggingVoice>(name, &log));
    // The player takes ownership of the voices, keyed by name.
    platform::CuePlayer player(std::move(voices));
    for (const QString &call : calls)
        player.play(call);
    QCOMPARE(log, expected);
}

void tst_WaveCue::preparesOnlyOnceTheWindowHasPainted()
{
    // Counts prepare calls; play does nothing.
    class PrepareLog : public platform::SoundBackend
    {
    public:
        explicit PrepareLog(int *count) : count(count) {}
        void play(const QString &) override {}
        void prepare() override { ++*count; }

    private:
        int *count;
    };
    int prepared = 0;
    // setSoundBackend hands back the backend it replaces.
    auto previous = platform::setSoundBackend(std::make_unique<PrepareLog>(&prepared));

    QWidget window;
    platform::prepareSoundAfterFirstPaint(&window);
    // Processing events without showing the window proves that registering alone does not prepare.
    QCoreApplication::processEvents();
    QCOMPARE(prepared, 0); // not shown, not painted
    window.show();
    QTRY_COMPARE(prepared, 1);
    // Later paints, queued and immediate, must leave the count at one.
    window.update();
    QTest::qWait(50);
    window.repaint();
    QCoreApplication::processEvents();
    QCOMPARE(prepared, 1); // the first paint only

    platform::setSoundBackend(std::move(previous));
}

QTEST_MAIN(tst_WaveCue)
#include "tst_wavecue.moc"
