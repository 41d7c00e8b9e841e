#pragma once

#include "benchsupport.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <sys/types.h>

namespace moxabench {

// A program the benchmark started.
struct Child
{
    pid_t pid = -1;
    int pidfd = -1;
    int out = -1; // its stdout, when captured
    i64 started = 0;
    std::string outBuffer;
};

Child spawnChild(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
                 bool captureOut, const std::string &errLog);
// Waits for the child's exit; returns the time it ended and its peak memory in KiB.
std::optional<std::pair<i64, long>> waitExit(Child &child, i64 timeoutNs);
void killChild(Child &child);

} // namespace moxabench
