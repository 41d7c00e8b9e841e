/*
 * Finds the machine's pauses: start pins one thread to each core, each sleeping 1 ms and logging
 * any gap over 8 ms as a (from, to) interval; touched and count read that list under the mutex,
 * and the destructor stops and joins the threads.
 */
#include "pauselog.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace moxabench {

PauseLog *g_pauses = nullptr;

void PauseLog::start()
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned cpu = 0; cpu < cores; ++cpu)
        m_threads.emplace_back([this, cpu] { run(cpu); });
}

PauseLog::~PauseLog()
{
    m_stop = true;
    for (auto &t : m_threads)
        t.join();
}

bool PauseLog::touched(i64 from, i64 to) const
{
    std::lock_guard lock(m_mutex);
    // Half-open overlap test: a pause that only meets an end, such as [5, 10] against [10, 20],
    // does not count.
    for (const auto &[a, b] : m_pauses)
        if (a < to && b > from)
            return true;
    return false;
}

std::size_t PauseLog::count() const
{
    std::lock_guard lock(m_mutex);
    return m_pauses.size();
}

void PauseLog::run(unsigned cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    i64 last = nowNs();
    while (!m_stop) {
        sleepNs(kMs);
        const i64 now = nowNs();
        if (now - last > 8 * kMs) {
            std::lock_guard lock(m_mutex);
            m_pauses.emplace_back(last, now);
        }
        last = now;
    }
}

} // namespace moxabench
