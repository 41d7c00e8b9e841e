/*
 * Parses a RIFF WAVE image in memory: after the header it walks the chunks from offset 12, records
 * the PCM format from a "fmt " chunk, and returns the samples of the first "data" chunk found once
 * a usable format is known. A malformed or unsupported image gives empty samples.
 */
#include "wavefile.h"

#include <QtEndian>

namespace platform {

WaveFile readWaveFile(const QByteArray &image)
{
    WaveFile wave;
    if (image.size() < 12 || !image.startsWith("RIFF") || image.mid(8, 4) != "WAVE")
        return wave;
    const auto le16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(image.constData() + at); };
    const auto le32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(image.constData() + at); };
    bool formatKnown = false;
    for (qsizetype chunk = 12; chunk + 8 <= image.size();) {
        const QByteArray id = image.mid(chunk, 4);
        const qsizetype size = le32(chunk + 4);
        const qsizetype body = chunk + 8;
        // Comparing against the bytes left, rather than adding to the offset, keeps an oversized
        // length from overflowing.
        if (size > image.size() - body)
            return wave;
        if (id == "fmt " && size >= 16) {
            const quint16 format = le16(body), channels = le16(body + 2), bits = le16(body + 14);
            if (format != 1 || channels < 1 || channels > 2 || (bits != 8 && bits != 16))
                return wave;
            wave.bitsPerSample = bits;
            wave.channels = channels;
            wave.rate = le32(body + 4);
            formatKnown = wave.rate > 0 && wave.rate <= kMaxSampleRate;
        } else if (id == "data" && formatKnown) {
            wave.samples = image.mid(body, size);
            return wave;
        }
        // Chunk bodies are padded to even length: a 7-byte chunk at 12 puts the next at 12 + 8 + 7
        // + 1 = 28.
        chunk = body + size + (size & 1);
    }
    return wave;
}

} // namespace platform
