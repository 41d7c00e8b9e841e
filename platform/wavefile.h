#pragma once

#include <QByteArray>

namespace platform {

// The samples of a PCM wave image and the format they are in: what a sound server needs to play
// it as it is. Read without any sound library, which need not be loaded yet.
struct WaveFile {
    int bitsPerSample = 0; // 8 (unsigned) or 16 (signed, little-endian)
    int channels = 0;      // 1 or 2
    quint32 rate = 0;      // frames a second, 1 to kMaxSampleRate
    QByteArray samples;    // empty if the image is not one a sound server can take as it is
};

// The highest rate a sound server takes (PulseAudio's and PipeWire-Pulse's limit).
inline constexpr quint32 kMaxSampleRate = 384000;

// Reads the first PCM format and the data chunk after it; anything else gives empty samples.
WaveFile readWaveFile(const QByteArray &image);

} // namespace platform
