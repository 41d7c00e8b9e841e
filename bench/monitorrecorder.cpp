#include "monitorrecorder.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace moxabench {

namespace {
constexpr int kRate = 44100;
// A cue is heard once a sample passes this.
constexpr int kOnsetLevel = 256;
// How far after its call a cue's onset is looked for.
constexpr int kOnsetWindowSamples = kRate / 5;
// A call this soon after another starts while that one still sounds.
constexpr i64 kCueLength = 400 * kMs;
} // namespace

void MonitorRecorder::start(const std::string &monitor, const std::string &errLog)
{
    m_recorder = spawnChild({"/usr/bin/parecord", "--raw", "--format=s16le", "--rate=" + std::to_string(kRate),
                             "--channels=1", "--latency-msec=10", "--device=" + monitor},
                            {}, true, errLog);
    m_thread = std::thread([this] { readLoop(); });
}

void MonitorRecorder::readLoop()
{
    std::vector<char> buf(8192);
    while (!m_stop) {
        pollfd p{m_recorder.out, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = read(m_recorder.out, buf.data(), buf.size());
        if (n <= 0) {
            if (n == 0)
                break;
            continue;
        }
        const i64 t = nowNs();
        std::lock_guard lock(m_mutex);
        m_pending.insert(m_pending.end(), buf.begin(), buf.begin() + n);
        const std::size_t whole = m_pending.size() / 2;
        for (std::size_t i = 0; i < whole; ++i) {
            std::int16_t v;
            std::memcpy(&v, m_pending.data() + 2 * i, 2);
            m_samples.push_back(v);
        }
        m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(2 * whole));
        // The samples just read were at the monitor no later than now.
        const i64 origin = t - i64(double(m_samples.size()) / kRate * 1e9);
        if (!m_origin || origin < *m_origin)
            m_origin = origin;
    }
}

void MonitorRecorder::stop()
{
    if (m_recorder.pid <= 0)
        return;
    m_stop = true;
    kill(m_recorder.pid, SIGTERM);
    m_thread.join();
    waitExit(m_recorder, 3000 * kMs);
    m_recorder.pid = -1;
}

MonitorRecorder::Onsets MonitorRecorder::onsets(std::vector<i64> calls)
{
    Onsets found;
    std::lock_guard lock(m_mutex);
    if (!m_origin)
        return found;
    DEBUG("recorded %.3f s of sound up to %.4f\n", double(m_samples.size()) / kRate,
          double(*m_origin) / 1e9 + double(m_samples.size()) / kRate);
    std::sort(calls.begin(), calls.end());
    for (std::size_t k = 0; k < calls.size(); ++k) {
        const i64 call = calls[k];
        // A cue started while another still sounds (the click right after
        // the set cue) has no onset of its own to find.
        if (k > 0 && call - calls[k - 1] < kCueLength) {
            ++found.overlapping;
            continue;
        }
        const i64 first = std::max<i64>(0, i64(double(call - *m_origin) / 1e9 * kRate));
        const i64 last = std::min<i64>(i64(m_samples.size()), first + kOnsetWindowSamples);
        std::optional<i64> onset;
        for (i64 i = first; i < last; ++i)
            if (std::abs(m_samples[std::size_t(i)]) > kOnsetLevel) {
                onset = *m_origin + i64(double(i) / kRate * 1e9);
                break;
            }
        DEBUG("cue call %.4f onset %.4f\n", double(call) / 1e9, onset ? double(*onset) / 1e9 : 0.0);
        if (onset)
            found.delay.add(double(*onset - call) / kMs, call, *onset);
        else
            ++found.silent;
    }
    return found;
}

} // namespace moxabench
