#pragma once

#include "benchsupport.h"
#include "child.h"
#include "figure.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace moxabench {

// Records the sound server's monitor of the sink the game plays to, so that
// each cue's call can be matched with its first sample heard there.
class MonitorRecorder
{
public:
    MonitorRecorder() = default;
    MonitorRecorder(const MonitorRecorder &) = delete;
    MonitorRecorder &operator=(const MonitorRecorder &) = delete;
    ~MonitorRecorder() { stop(); }

    // Starts parecord on `monitor`; its complaints go to `errLog`.
    void start(const std::string &monitor, const std::string &errLog);
    void stop();

    struct Onsets
    {
        Figure delay; // a cue's call to its first sample, in ms
        int silent = 0; // calls that never sounded
        int overlapping = 0; // calls made while another cue still sounded
    };
    // Matches each call (a monotonic time in ns) with its onset.
    Onsets onsets(std::vector<i64> calls);

private:
    void readLoop();

    Child m_recorder;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<char> m_pending;
    std::vector<std::int16_t> m_samples;
    std::optional<i64> m_origin; // when the first sample was at the monitor
};

} // namespace moxabench
