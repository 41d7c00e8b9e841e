/*
 * Implements the shared helpers: a monotonic nanosecond clock, a sleep that survives signals,
 * whole-file reading and writing, and the fatal exit through cleanUpAndExit.
 */
#include "benchsupport.h"
#include "cleanup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace moxabench {

i64 nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The seconds are widened to i64 before multiplying, so the product cannot overflow a narrower
    // time type.
    return i64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

const bool g_debug = std::getenv("MOXABENCH_DEBUG") != nullptr;

[[noreturn]] void die(const std::string &what)
{
    std::fprintf(stderr, "moxabench: %s\n", what.c_str());
    cleanUpAndExit(2);
}

void sleepNs(i64 ns)
{
    timespec ts{time_t(ns / 1000000000), long(ns % 1000000000)};
    // Passing ts as the remainder makes each retry after EINTR sleep only the time still left.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool writeFile(const std::string &path, const std::string &text, bool append)
{
    // Without O_CREAT the file must already exist; a missing file returns false.
    const int fd = open(path.c_str(), O_WRONLY | (append ? O_APPEND : O_TRUNC));
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return ok;
}

} // namespace moxabench
