#pragma once

#include "benchsupport.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace moxabench {

// The machine's pauses: one thread per core sleeps 1 ms at a time; a sleep
// that took much longer was a pause, and a sample it touches is left out.
class PauseLog
{
public:
    void start();
    ~PauseLog();
    bool touched(i64 from, i64 to) const;
    std::size_t count() const;

private:
    void run(unsigned cpu);
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<std::pair<i64, i64>> m_pauses;
};

// The run's pause log, while it runs.
extern PauseLog *g_pauses;

} // namespace moxabench
